// Writes the generated benchmark workloads with the test writer, at
// benchmark time (they are far too large to keep in the repository):
//
//   make_bench_archives large FILE MIB [ENTRY_MIB]  stored RAR 5 entries of ENTRY_MIB (default 256)
//                                                   with BLAKE2sp, MIB in all: the per-byte path
//   make_bench_archives many FILE COUNT              COUNT stored RAR 5 files of 1 to 4 KiB with
//                                                   CRC32, 100 per folder: the per-file path
//   make_bench_archives tiny FILE                    one 16-byte file: start-up
//
// The content is pseudo-random (incompressible, different in every file).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "support/rar_writer.hpp"

namespace {

using namespace vellumox::testing;

std::string pseudoRandom(size_t size, uint64_t seed) {
  std::string data(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (size_t b = 0; b < 8 && i + b < size; ++b) data[i + b] = static_cast<char>(x >> (8 * b));
  }
  return data;
}

RarEntry fileEntry(std::string name, std::string data) {
  RarEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.mtimeNs = int64_t{1'700'000'000} * 1'000'000'000;
  return e;
}

int usage() {
  std::fprintf(stderr,
               "usage: make_bench_archives large FILE MIB [ENTRY_MIB]\n"
               "       make_bench_archives many FILE COUNT\n"
               "       make_bench_archives tiny FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string kind = argv[1];
  try {
    RarFileWriter out(argv[2], RarFormat::Rar5);
    if (kind == "large" && (argc == 4 || argc == 5)) {
      const uint64_t total = std::strtoull(argv[3], nullptr, 10) << 20;
      const uint64_t entrySize = (argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 256) << 20;
      if (total == 0 || entrySize == 0) return usage();
      for (uint64_t done = 0, n = 0; done < total; done += entrySize, ++n) {
        RarEntry e = fileEntry("large-" + std::to_string(n) + ".bin",
                               pseudoRandom(static_cast<size_t>(std::min(entrySize, total - done)), n + 1));
        e.blake2 = true;
        e.withCrc = false;  // RAR 5 archives carry one checksum: here the BLAKE2sp
        out.add(e);
      }
    } else if (kind == "many" && argc == 4) {
      const unsigned long count = std::strtoul(argv[3], nullptr, 10);
      if (count == 0) return usage();
      for (unsigned long i = 0; i < count; ++i) {
        if (i % 100 == 0) {
          RarEntry folder;
          folder.name = "dir" + std::to_string(i / 100);
          folder.directory = true;
          out.add(folder);
        }
        const size_t size = 1024 + (i * 2654435761u) % 3072;
        out.add(fileEntry("dir" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt", pseudoRandom(size, i)));
      }
    } else if (kind == "tiny" && argc == 3) {
      out.add(fileEntry("tiny.txt", "sixteen bytes..\n"));
    } else {
      return usage();
    }
    out.finish();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_archives: %s\n", e.what());
    return 1;
  }
  return 0;
}
