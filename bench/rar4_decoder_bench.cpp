// The RAR 4 family's decoders alone on the packed data of the benchmark
// archives: a small header walk collects each entry's packed bytes (joined
// across volumes) up front, then every compressed entry is decoded into a sink
// that checksums it. Each archive is verified against its CRC32s first.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "codec/decompressor.hpp"

namespace {

using namespace vellumox;

struct PackedEntry {
  std::string name;
  std::vector<uint8_t> packed;
  engine::UnpackJob job;
  unsigned method = 0x30;
  uint32_t crc = 0;
};

uint32_t le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// File entries of a RAR 4 volume set, without directories and encrypted data.
bool readEntries(const std::vector<std::filesystem::path>& volumes, std::vector<PackedEntry>& out) {
  PackedEntry current;
  for (const auto& v : volumes) {
    std::ifstream f(v, std::ios::binary);
    std::vector<uint8_t> a((std::istreambuf_iterator<char>(f)), {});
    if (a.size() < 7 || std::memcmp(a.data(), "Rar!\x1a\x07\x00", 7) != 0) return false;
    size_t pos = 7;
    while (pos + 7 <= a.size()) {
      const uint8_t* h = a.data() + pos;
      const unsigned type = h[2], flags = le16(h + 3), headSize = le16(h + 5);
      if (headSize < 7 || pos + headSize > a.size()) return false;
      uint64_t extra = (flags & 0x8000) ? le32(h + 7) : 0;
      if (type == 0x74) {
        uint64_t packSize = le32(h + 7), unpSize = le32(h + 11);
        if (flags & 0x100) {
          packSize |= uint64_t{le32(h + 32)} << 32;
          unpSize |= uint64_t{le32(h + 36)} << 32;
        }
        extra = packSize;
        if (pos + headSize + packSize > a.size()) return false;
        if (!(flags & 0x01)) current = PackedEntry{};
        current.packed.insert(current.packed.end(), h + headSize, h + headSize + packSize);
        const unsigned dictBits = (flags >> 5) & 7;
        if (!(flags & 0x02) && dictBits != 7 && !(flags & 0x04)) {
          current.name.assign(reinterpret_cast<const char*>(h + ((flags & 0x100) ? 40 : 32)), le16(h + 26));
          current.crc = le32(h + 16);
          current.method = h[25];
          current.job.unpackedSize = unpSize;
          current.job.solid = flags & 0x10;
          current.job.dictionarySize = uint64_t{64 << 10} << dictBits;
          current.job.version = h[24];
          out.push_back(std::move(current));
          current = PackedEntry{};
        }
      }
      if (type == 0x7B) break;
      pos += headSize + extra;
    }
  }
  return true;
}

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

// Counts only: the decoder's own share of the time.
class CountSink final : public engine::ByteSink {
 public:
  bool write(const uint8_t*, size_t n) override {
    bytes += n;
    return true;
  }
  uint64_t bytes = 0;
};

bool verify(const std::string& name, const std::vector<PackedEntry>& entries) {
  auto decoder = engine::makeRar4Decompressor({});
  for (const auto& e : entries) {
    if (e.method == 0x30) continue;
    engine::MemorySource in(e.packed);
    CrcSink sink;
    if (decoder->unpack(in, sink, e.job) != engine::UnpackStatus::Ok || sink.bytes != e.job.unpackedSize ||
        sink.crc != e.crc) {
      std::fprintf(stderr, "%s: %s decodes wrongly\n", name.c_str(), e.name.c_str());
      return false;
    }
  }
  return true;
}

template <class Sink>
void decodeArchive(benchmark::State& state, const std::vector<PackedEntry>* entries) {
  uint64_t total = 0;
  for (auto _ : state) {
    auto decoder = engine::makeRar4Decompressor({});
    for (const auto& e : *entries) {
      if (e.method == 0x30) continue;
      engine::MemorySource in(e.packed);
      Sink sink;
      if (decoder->unpack(in, sink, e.job) != engine::UnpackStatus::Ok) {
        state.SkipWithError("decode failed");
        return;
      }
      total += sink.bytes;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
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
    if (!readEntries(volumes, entries) || !verify(name, entries)) return 1;
    archives.emplace_back(name, std::move(entries));
  }
  for (auto& [name, entries] : archives) {
    benchmark::RegisterBenchmark(("rar4_decode_crc/" + name).c_str(), decodeArchive<CrcSink>, &entries)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("rar4_decode_only/" + name).c_str(), decodeArchive<CountSink>, &entries)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
