// Byte streams in memory for driving the decoder directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/stream.hpp"
#include "support/corpus.hpp"

namespace vellumox::testing {

class MemorySource final : public engine::ByteSource {
 public:
  explicit MemorySource(const std::vector<uint8_t>& data, size_t step = SIZE_MAX) : data_(data), step_(step) {}
  size_t read(uint8_t* dst, size_t n) override {
    n = std::min({n, data_.size() - at_, step_});
    if (n > 0) std::memcpy(dst, data_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::vector<uint8_t>& data_;
  size_t step_;
  size_t at_ = 0;
};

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
