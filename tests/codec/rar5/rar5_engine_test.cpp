// RAR 5 archives through the engine's C entry points: compressed entries
// extract byte-exactly (solid and multi-volume included), and test mode
// decodes and verifies the larger benchmark archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/corpus.hpp"
#include "support/engine_client.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {

namespace fs = std::filesystem;

// Runs `operation` over every entry; `endCode` gets a non-zero code that ended the listing.
std::vector<EntryOutcome> processAll(const fs::path& archive, int operation, const fs::path& dest, int& endCode) {
  RunOptions options;
  options.operation = operation;
  options.dest = dest;
  const EngineRun run = runEngine(archive, options);
  endCode = run.failure();
  return run.entries;
}

std::vector<CorpusCase> compressedRar5Cases() {
  std::vector<CorpusCase> out;
  for (const CorpusCase& c : corpusCases()) {
    if (c.format != "rar5" || c.expectedOutcome != "ok" || c.feature("encrypted_data") ||
        c.feature("encrypted_headers"))
      continue;
    const auto& methods = c.raw["features"]["methods"];
    if (std::any_of(methods.begin(), methods.end(), [](const auto& m) { return m != "stored"; })) out.push_back(c);
  }
  return out;
}

class Rar5ThroughEngine : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Rar5ThroughEngine, ExtractsByteExactly) {
  const CorpusCase& c = GetParam();
  TempDir tmp;
  const fs::path dest = tmp.path() / "out";
  int endCode = 0;
  auto results = processAll(archivePathFor(c, tmp.path()), RAR_EXTRACT, dest, endCode);
  EXPECT_EQ(endCode, 0);
  ASSERT_EQ(results.size(), c.entries.size());
  for (size_t i = 0; i < results.size(); ++i) {
    const CorpusEntry& e = c.entries[i];
    EXPECT_EQ(results[i].code, 0) << e.path;
    if (e.type == "file" && e.sha256) {
      EXPECT_EQ(sha256OfFile(dest / e.path), *e.sha256) << e.path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Rar5ThroughEngine, ::testing::ValuesIn(compressedRar5Cases()),
                         [](const auto& info) { return testNameFor(info.param.id); });

// Test mode over the larger archives: every entry's checksum (CRC32 or
// BLAKE2sp) must hold, and nothing is written.
TEST(Rar5ThroughEngine, TestModeVerifiesTheBenchmarkArchives) {
  size_t archives = 0;
  for (const auto& f : fs::directory_iterator(benchDir())) {
    if (!f.path().filename().string().starts_with("r5_")) continue;
    SCOPED_TRACE(f.path().filename().string());
    int endCode = 0;
    auto results = processAll(f.path(), RAR_TEST, {}, endCode);
    EXPECT_EQ(endCode, 0);
    EXPECT_FALSE(results.empty());
    for (const auto& r : results) EXPECT_EQ(r.code, 0) << r.name;
    ++archives;
  }
  EXPECT_GE(archives, 5u);
}

// A stream with a filter record of no known type fails with the bad-data code.
TEST(Rar5ThroughEngine, DamagedStreamFailsWithBadData) {
  const CorpusCase& c = corpusCase("test_read_format_rar5_bad_filter");
  TempDir tmp;
  int endCode = 0;
  auto results = processAll(c.openWith, RAR_EXTRACT, tmp.path(), endCode);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0].name, "bad.txt");
  EXPECT_EQ(results[0].code, ERAR_BAD_DATA);
  EXPECT_FALSE(fs::exists(tmp.path() / "bad.txt"));
}

}  // namespace
}  // namespace vellumox::testing
