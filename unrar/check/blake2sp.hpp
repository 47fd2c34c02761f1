// Incremental BLAKE2sp (32-byte digest), the hash of RAR 5 entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vellumox::engine {

class Blake2sp {
 public:
  Blake2sp();
  ~Blake2sp();
  Blake2sp(const Blake2sp&) = delete;
  Blake2sp& operator=(const Blake2sp&) = delete;

  void reset();
  void update(const uint8_t* data, size_t size);
  std::array<uint8_t, 32> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vellumox::engine
