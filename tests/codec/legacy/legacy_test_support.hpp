// Byte streams and helpers shared by the legacy decoder tests.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/decompressor.hpp"
#include "rar4_entries.hpp"

namespace vellumox::testing::legacy {

class CollectSink : public engine::ByteSink {
 public:
  explicit CollectSink(bool refuse = false) : refuse_(refuse) {}
  bool write(const uint8_t* data, size_t n) override {
    if (refuse_) return false;
    bytes.insert(bytes.end(), data, data + n);
    return true;
  }
  std::vector<uint8_t> bytes;

 private:
  bool refuse_;
};

inline uint32_t crcOf(const std::vector<uint8_t>& bytes) {
  return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

inline engine::UnpackJob jobFor(const Rar4PackedEntry& e) {
  engine::UnpackJob job;
  job.unpackedSize = e.unpackedSize;
  job.solid = e.solid;
  job.dictionarySize = e.dictionarySize;
  job.version = e.version;
  return job;
}

struct Decoded {
  engine::UnpackStatus status;
  std::vector<uint8_t> bytes;
};

inline Decoded decode(engine::Decompressor& d, const std::vector<uint8_t>& packed, const engine::UnpackJob& job) {
  engine::MemorySource in(packed);
  CollectSink out;
  engine::UnpackStatus status = d.unpack(in, out, job);
  return {status, std::move(out.bytes)};
}

}  // namespace vellumox::testing::legacy
