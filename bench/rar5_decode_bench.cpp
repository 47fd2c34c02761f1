// The RAR 5 decoder alone on the packed data of the benchmark archives:
// headers are read once up front, then every compressed entry is decoded into
// a sink that only counts. Each archive is verified once against its stored
// checksums (CRC32 or BLAKE2sp) before timing. Rates are of unpacked bytes
// per CPU second: the machines are shared, and wall time there measures the
// neighbours as much as the decoder.
#include <benchmark/benchmark.h>
#include <blake2.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "decoder_bench.hpp"
#include "codec/decompressor.hpp"
#include "format/unpack_job.hpp"
#include "volume/packed_entries.hpp"

namespace {

using namespace vellumox;
using bench::CountingSink;
using bench::CrcSink;

class Blake2Sink final : public engine::ByteSink {
 public:
  Blake2Sink() { blake2sp_init(&state, 32); }
  bool write(const uint8_t* data, size_t n) override { return blake2sp_update(&state, data, n) == 0; }
  blake2sp_state state;
};

std::filesystem::path benchDir() { return std::filesystem::path(VELLUMOX_SHARED_DIR) / "bench"; }

bool verify(const std::string& name, const std::vector<engine::PackedEntry>& entries) {
  auto decoder = engine::makeRar5Decompressor({});
  for (const auto& e : entries) {
    if (e.entry.isDirectory() || e.entry.isStored()) continue;
    engine::MemorySource in(e.packed);
    bool ok;
    if (e.entry.blake2) {
      Blake2Sink sink;
      ok = decoder->unpack(in, sink, engine::unpackJobFor(e.entry)) == engine::UnpackStatus::Ok;
      std::array<uint8_t, 32> got{};
      blake2sp_final(&sink.state, got.data(), got.size());
      ok = ok && got == *e.entry.blake2;
    } else {
      CrcSink sink;
      ok = decoder->unpack(in, sink, engine::unpackJobFor(e.entry)) == engine::UnpackStatus::Ok &&
           sink.bytes == e.entry.unpSize && (!e.entry.crc32 || sink.crc == *e.entry.crc32);
    }
    if (!ok) {
      std::fprintf(stderr, "%s: %s decodes wrongly\n", name.c_str(), e.entry.name.c_str());
      return false;
    }
  }
  return true;
}

void decodeArchive(benchmark::State& state, const std::vector<engine::PackedEntry>* entries) {
  bench::decodeEntries<CountingSink>(state, *entries, [] { return engine::makeRar5Decompressor({}); });
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<std::pair<std::string, std::vector<engine::PackedEntry>>> archives;
  std::vector<std::filesystem::path> files;
  for (const auto& f : std::filesystem::directory_iterator(benchDir()))
    if (f.path().filename().string().starts_with("r5_") && f.path().extension() == ".rar") files.push_back(f.path());
  std::sort(files.begin(), files.end());
  archives.reserve(files.size());
  for (const auto& f : files) {
    auto parsed = engine::collectPackedEntries(f);
    std::string name = f.stem().string();
    if (parsed.code != 0 || !verify(name, parsed.entries)) return 1;
    archives.emplace_back(name, std::move(parsed.entries));
  }
  for (auto& [name, entries] : archives)
    benchmark::RegisterBenchmark(("rar5_decode/" + name).c_str(), decodeArchive, &entries)
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
