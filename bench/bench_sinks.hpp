// Sinks the decoder benchmarks write into: one that only counts (the
// decoder's own share of the time) and one that also checksums (to verify the
// output before timing, and to time decoding with a CRC32 as the engine does).
#pragma once

#include <zlib.h>

#include <cstdint>

#include "io/stream.hpp"

namespace vellumox::bench {

class CountingSink final : public engine::ByteSink {
 public:
  bool write(const uint8_t*, size_t n) override {
    bytes += n;
    return true;
  }
  uint64_t bytes = 0;
};

class CrcSink final : public engine::ByteSink {
 public:
  bool write(const uint8_t* data, size_t n) override {
    crc = ::crc32_z(crc, data, n);
    bytes += n;
    return true;
  }
  uLong crc = ::crc32_z(0, nullptr, 0);
  uint64_t bytes = 0;
};

}  // namespace vellumox::bench
