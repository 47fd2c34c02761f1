// The RAR 4 family's decoders alone on the packed data of the benchmark
// archives: the engine's own header walk collects each entry's packed bytes (joined
// across volumes) up front, then every compressed entry is decoded into a sink
// that checksums it. Each archive is verified against its CRC32s first.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "decoder_bench.hpp"
#include "codec/decompressor.hpp"
#include "format/unpack_job.hpp"
#include "volume/packed_entries.hpp"

namespace {

using namespace vellumox;
using bench::CountingSink;
using bench::CrcSink;

using engine::PackedEntry;

// File entries of a RAR 4 volume set, without folders and encrypted data.
bool readEntries(const std::filesystem::path& firstVolume, std::vector<PackedEntry>& out) {
  engine::PackedArchive archive = engine::collectPackedEntries(firstVolume);
  if (archive.code != 0 || archive.info.format != engine::ArchiveFormat::Rar4) return false;
  for (PackedEntry& e : archive.entries)
    if (!e.entry.isDirectory() && !e.entry.encrypted) out.push_back(std::move(e));
  return true;
}

bool verify(const std::string& name, const std::vector<PackedEntry>& entries) {
  auto decoder = engine::makeRar4Decompressor({});
  for (const auto& e : entries) {
    if (e.entry.isStored()) continue;
    engine::MemorySource in(e.packed);
    CrcSink sink;
    if (decoder->unpack(in, sink, engine::unpackJobFor(e.entry)) != engine::UnpackStatus::Ok ||
        sink.bytes != e.entry.unpSize || sink.crc != e.entry.crc32.value_or(0)) {
      std::fprintf(stderr, "%s: %s decodes wrongly\n", name.c_str(), e.entry.name.c_str());
      return false;
    }
  }
  return true;
}

template <class Sink>
void decodeArchive(benchmark::State& state, const std::vector<PackedEntry>* entries) {
  bench::decodeEntries<Sink>(state, *entries, [] { return engine::makeRar4Decompressor({}); });
}

}  // namespace

int main(int argc, char** argv) {
  const auto dir = std::filesystem::path(VELLUMOX_SHARED_DIR) / "bench";
  // Volume sets are grouped by the name before ".partN".
  std::map<std::string, std::vector<std::filesystem::path>> sets;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    std::string file = f.path().filename().string();
    if (!file.starts_with("r4_") || f.path().extension() != ".rar") continue;
    std::string stem = f.path().stem().string();
    sets[stem.substr(0, stem.find(".part"))].push_back(f.path());
  }
  static std::vector<std::pair<std::string, std::vector<PackedEntry>>> archives;
  for (auto& [name, volumes] : sets) {
    std::sort(volumes.begin(), volumes.end());
    std::vector<PackedEntry> entries;
    if (!readEntries(volumes.front(), entries) || !verify(name, entries)) return 1;
    archives.emplace_back(name, std::move(entries));
  }
  for (auto& [name, entries] : archives) {
    benchmark::RegisterBenchmark(("rar4_decode_crc/" + name).c_str(), decodeArchive<CrcSink>, &entries)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("rar4_decode_only/" + name).c_str(), decodeArchive<CountingSink>, &entries)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
