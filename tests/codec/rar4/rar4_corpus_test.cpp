// Real RAR 4 archives through the engine's C entry points: every compressed
// entry with known content extracts to it, and damaged packed data ends in an
// error code, never a crash or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "support/corpus.hpp"
#include "support/engine_client.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {

namespace fs = std::filesystem;

// Tests (or, given a destination, extracts) every entry; `endCode` gets the
// code that ended the walk (10 at the end of the archive).
std::vector<EntryOutcome> walk(const fs::path& archive, int& endCode, const fs::path& dest = {}) {
  RunOptions options;
  options.operation = dest.empty() ? RAR_TEST : RAR_EXTRACT;
  options.dest = dest;
  EngineRun run = runEngine(archive, options);
  // A failed open takes the place of the walk's own code, so callers check one value whichever
  // stage stopped.
  endCode = run.openResult != ERAR_SUCCESS ? run.openResult : run.endCode;
  // Backslashes become slashes so that the names compare equal to the manifest's paths, which
  // CompressedEntriesDecodeExactly looks up.
  for (auto& e : run.entries) std::replace(e.name.begin(), e.name.end(), '\\', '/');
  return run.entries;
}

bool encrypted(const CorpusCase& c) { return c.feature("encrypted_data") || c.feature("encrypted_headers"); }

// One method other than "stored" is enough. A case without a methods array counts as not
// compressed and so stays out of both suites.
bool compressed(const CorpusCase& c) {
  const auto& methods = c.raw["features"]["methods"];
  return methods.is_array() && std::any_of(methods.begin(), methods.end(), [](const auto& m) { return m != "stored"; });
}

std::vector<CorpusCase> rar4Cases(const std::set<std::string>& outcomes) {
  std::vector<CorpusCase> out;
  for (const CorpusCase& c : corpusCases())
    if (c.format == "rar4" && outcomes.count(c.expectedOutcome) && compressed(c)) out.push_back(c);
  return out;
}

class Rar4Corpus : public ::testing::TestWithParam<CorpusCase> {};

// Passing a destination makes walk() extract instead of test. Each expected entry is then looked
// up by name, so neither the order of the results nor extra entries matter.
TEST_P(Rar4Corpus, CompressedEntriesDecodeExactly) {
  const CorpusCase& c = GetParam();
  TempDir dir;
  int endCode = 0;
  const fs::path dest = dir.path() / "out";
  const auto tested = walk(archivePathFor(c, dir.path()), endCode, dest);
  EXPECT_EQ(endCode, ERAR_END_ARCHIVE);
  size_t checked = 0;
  for (const CorpusEntry& expected : c.entries) {
    // Entries without a known hash, and encrypted ones, have nothing to be compared with.
    if (expected.type != "file" || !expected.sha256 || expected.encrypted) continue;
    SCOPED_TRACE(expected.path);
    auto it =
        std::find_if(tested.begin(), tested.end(), [&](const EntryOutcome& t) { return t.name == expected.path; });
    // This must be an ASSERT, because the iterator is dereferenced on the next line.
    ASSERT_NE(it, tested.end());
    EXPECT_EQ(it->code, 0);
    const fs::path file = dest / expected.path;
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), expected.size);
    EXPECT_EQ(sha256OfFile(file), *expected.sha256);
    fs::remove(file);  // the largest members are 241 MB
    ++checked;
  }
  // Without this, a case whose entries were all skipped would pass with nothing compared.
  EXPECT_GT(checked, 0u);
}

std::vector<CorpusCase> readableCases() {
  std::vector<CorpusCase> out;
  for (const CorpusCase& c : rar4Cases({"ok", "partially-known"}))
    if (!encrypted(c)) out.push_back(c);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Readable, Rar4Corpus, ::testing::ValuesIn(readableCases()),
                         [](const auto& info) { return testNameFor(info.param.id); });

class Rar4Damaged : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Rar4Damaged, EndsWithAnInterfaceCode) {
  const CorpusCase& c = GetParam();
  TempDir dir;
  int endCode = 0;
  const auto tested = walk(archivePathFor(c, dir.path()), endCode);
  EXPECT_TRUE(isInterfaceCode(endCode)) << endCode;
  // Damage may show in the code that ended the walk or in the code of a single entry; either
  // counts.
  bool failed = endCode != ERAR_END_ARCHIVE;
  for (const auto& t : tested) {
    EXPECT_TRUE(isInterfaceCode(t.code)) << t.name << ": " << t.code;
    failed = failed || t.code != 0;
  }
  // An "invalid" case may finish without a failure, as long as its codes belong to the interface.
  if (c.expectedOutcome == "data_error") {
    EXPECT_TRUE(failed);
  }
}

INSTANTIATE_TEST_SUITE_P(Manifest, Rar4Damaged, ::testing::ValuesIn(rar4Cases({"data_error", "invalid"})),
                         [](const auto& info) { return testNameFor(info.param.id); });

// Where each file entry's packed data lies in a single-volume RAR 4 archive.
std::vector<std::pair<size_t, size_t>> packedRanges(const std::vector<uint8_t>& a) {
  std::vector<std::pair<size_t, size_t>> ranges;
  auto u16 = [&](size_t p) { return size_t{a[p]} | size_t{a[p + 1]} << 8; };
  auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
  // The first block header follows the 7-byte archive signature.
  size_t pos = 7;
  // Eleven bytes must remain so that the 32-bit read at pos + 7 stays inside the buffer.
  while (pos + 11 <= a.size()) {
    unsigned type = a[pos + 2], flags = static_cast<unsigned>(u16(pos + 3));
    size_t headSize = u16(pos + 5);
    // Bit 0x8000 says that a 32-bit size of data after the header is present; without it the block
    // is its header alone.
    size_t extra = (flags & 0x8000) ? u32(pos + 7) : 0;
    // A header cannot be shorter than its 7 fixed bytes. Stopping here also keeps a zero size from
    // looping forever.
    if (headSize < 7) break;
    // A header of 40 bytes at 20 with 100 data bytes gives the range (60, 100), and the next
    // header is read at 160.
    if (type == 0x74 && extra > 0) ranges.emplace_back(pos + headSize, extra);
    if (type == 0x7B) break;
    pos += headSize + extra;
  }
  return ranges;
}

struct FlipCase {
  const char* id;
  const char* what;
};

class Rar4BitFlips : public ::testing::TestWithParam<FlipCase> {};

// Flipped bits in the packed data: the entry fails (12, or 14 when a filter
// program no longer matches a known one), the walk goes on, nothing crashes.
TEST_P(Rar4BitFlips, FailTheEntryCleanly) {
  const CorpusCase& c = corpusCase(GetParam().id);
  std::ifstream f(c.openWith, std::ios::binary);
  std::vector<uint8_t> original((std::istreambuf_iterator<char>(f)), {});
  const auto ranges = packedRanges(original);
  ASSERT_FALSE(ranges.empty());
  TempDir dir;
  const fs::path damaged = dir.path() / "damaged.rar";
  size_t failures = 0, runs = 0;
  for (const auto& [start, size] : ranges) {
    // With 16 bytes or more, the second changed byte stays inside the range: for size 16 and k =
    // 7, the offsets are 14 and 15.
    if (size < 16) continue;
    for (unsigned k = 1; k <= 7; ++k) {
      std::vector<uint8_t> bytes = original;
      size_t at = start + size * k / 8;
      // The seven runs damage points one eighth of the data apart, each with another bit of the
      // first byte. XOR with non-zero masks makes sure that both bytes really change.
      bytes[at] ^= static_cast<uint8_t>(1u << (k % 8));
      bytes[at + 1] ^= 0x5A;
      // The temporary stream is closed at the end of this statement, so the whole file is on disk
      // before walk() opens it.
      std::ofstream(damaged, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      int endCode = 0;
      const auto tested = walk(damaged, endCode);
      EXPECT_EQ(endCode, ERAR_END_ARCHIVE);
      ++runs;
      for (const auto& t : tested) {
        EXPECT_TRUE(t.code == 0 || t.code == ERAR_BAD_DATA || t.code == ERAR_UNKNOWN_FORMAT || t.code == ERAR_NO_MEMORY)
            << t.name << ": " << t.code;
        // This counts entries while runs counts walks, so one flip that spoils several entries
        // adds more than one.
        if (t.code != 0) ++failures;
      }
    }
  }
  // If every range were too short, no damage would have been tried at all.
  ASSERT_GT(runs, 0u);
  // A flip may land in bits the stream never reads, but not most of the time.
  EXPECT_GT(failures, runs / 2);
}

INSTANTIATE_TEST_SUITE_P(PackedData, Rar4BitFlips,
                         ::testing::Values(FlipCase{"test_read_format_rar_compress_normal", "Lz"},
                                           FlipCase{"test_read_format_rar_compress_best", "Ppmd"},
                                           FlipCase{"test_read_format_rar_filter", "Filters"},
                                           FlipCase{"test_read_format_rar_binary_data", "LzBinary"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace vellumox::testing
