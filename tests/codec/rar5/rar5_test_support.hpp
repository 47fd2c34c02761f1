// Byte streams in memory for driving the decoder directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "io/stream.hpp"
#include "support/corpus.hpp"

namespace vellumox::testing {

using engine::MemorySource;

class MemorySink final : public engine::ByteSink {
 public:
  explicit MemorySink(size_t stopAfter = SIZE_MAX) : stopAfter_(stopAfter) {}
  bool write(const uint8_t* data, size_t n) override {
    if (bytes.size() + n > stopAfter_) return false;
    bytes.insert(bytes.end(), data, data + n);
    ++writes;
    return true;
  }
  std::vector<uint8_t> bytes;
  size_t writes = 0;

 private:
  size_t stopAfter_;
};

}  // namespace vellumox::testing
