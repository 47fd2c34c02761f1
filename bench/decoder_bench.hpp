// What the decoder benchmarks share: sinks that only count (the decoder's own
// share of the time) or also checksum (to verify the output before timing,
// and to time decoding with a CRC32 as the engine does), and the timed loop.
#pragma once

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/decompressor.hpp"
#include "format/unpack_job.hpp"
#include "io/stream.hpp"
#include "volume/packed_entries.hpp"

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

// One timed iteration decodes every compressed entry in order with one
// decoder, as a solid archive needs; folders and stored entries are skipped.
template <class Sink, class MakeDecoder>
void decodeEntries(benchmark::State& state, const std::vector<engine::PackedEntry>& entries, MakeDecoder makeDecoder) {
  uint64_t total = 0;
  for (auto _ : state) {
    std::unique_ptr<engine::Decompressor> decoder = makeDecoder();
    for (const auto& e : entries) {
      if (e.entry.isDirectory() || e.entry.isStored()) continue;
      engine::MemorySource in(e.packed);
      Sink sink;
      if (decoder->unpack(in, sink, engine::unpackJobFor(e.entry)) != engine::UnpackStatus::Ok) {
        state.SkipWithError("decode failed");
        return;
      }
      total += sink.bytes;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}

}  // namespace vellumox::bench
