// The PPMd model (variant H) with the range decoder that RAR 2.9 streams use
// for their PPM blocks. The 2.9 decoder owns block parsing (flags, memory
// size, order, escape character) and drives this model symbol by symbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/bit_input.hpp"
#include "codec/decompressor.hpp"

namespace vellumox::engine {

class PpmdDecoder {
 public:
  PpmdDecoder();
  ~PpmdDecoder();
  PpmdDecoder(const PpmdDecoder&) = delete;
  PpmdDecoder& operator=(const PpmdDecoder&) = delete;

  // Makes `bytes` of model memory available, reusing what is already held.
  // False when above the limit or the memory cannot be had.
  [[nodiscard]] bool allocate(size_t bytes, const MemoryLimit& limit);
  // Clears the model and starts afresh with this maximum order.
  void restart(unsigned maxOrder);
  // True once a model has been started (a block without reset continues it).
  bool started() const;

  // (Re)starts the range decoder from the next bytes of `in` (byte-aligned).
  void startRangeDecoder(BitInput& in);
  // The next decoded byte, or -1 when the data is corrupt.
  int decodeSymbol(BitInput& in);

 private:
  struct Model;
  std::unique_ptr<Model> model_;
};

}  // namespace vellumox::engine
