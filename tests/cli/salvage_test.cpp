// Salvage: extraction and test go on after a failed entry, name every failed
// entry with its reason, and end with the exit code of the worst failure;
// --stop-on-error stops at the first one. Damaged copies are made here: a few
// bytes flipped in the data of one entry.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_process.hpp"
#include "support/corpus.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {
namespace fs = std::filesystem;

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"a.txt", "alpha alpha alpha"}, {"dir/b.txt", "bravo bravo bravo"}, {"c.txt", "charlie charlie"},
    {"d.txt", "delta delta delta"}, {"e.txt", "echo echo echo echo"},
};

// Five stored files; the data of c.txt has a byte flipped, so only its checksum fails.
fs::path damagedArchive(RarFormat format, const fs::path& dir) {
  RarWriter w(format);
  for (const auto& [name, data] : kFiles) w.file(name, data);
  Bytes bytes = w.bytes();
  const std::string& victim = kFiles[2].second;
  const auto at = std::search(bytes.begin(), bytes.end(), victim.begin(), victim.end());
  EXPECT_NE(at, bytes.end());
  at[3] ^= 0x20;
  const fs::path file = dir / "damaged.rar";
  writeBytes(file, bytes);
  return file;
}

// The same five files, cut off in the middle of c.txt's data.
fs::path truncatedArchive(RarFormat format, const fs::path& dir) {
  RarWriter w(format);
  for (const auto& [name, data] : kFiles) w.file(name, data);
  Bytes bytes = w.bytes();
  const std::string& victim = kFiles[2].second;
  const auto at = std::search(bytes.begin(), bytes.end(), victim.begin(), victim.end());
  EXPECT_NE(at, bytes.end());
  bytes.erase(at + 4, bytes.end());
  const fs::path file = dir / "truncated.rar";
  writeBytes(file, bytes);
  return file;
}

// The same five files, the header of c.txt damaged (a byte of its stored name changed).
fs::path damagedHeaderArchive(RarFormat format, const fs::path& dir) {
  RarWriter w(format);
  for (const auto& [name, data] : kFiles) w.file(name, data);
  Bytes bytes = w.bytes();
  const std::string name = kFiles[2].first;
  const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  EXPECT_NE(at, bytes.end());
  at[0] ^= 0x01;
  const fs::path file = dir / "header.rar";
  writeBytes(file, bytes);
  return file;
}

class CliSalvage : public ::testing::TestWithParam<RarFormat> {};

TEST_P(CliSalvage, ExtractionGoesOnAfterADamagedEntry) {
  TempDir dir;
  const fs::path archive = damagedArchive(GetParam(), dir.path());
  const fs::path out = dir.path() / "out";
  const CliResult r = runCli({"extract", "-o", out.string(), archive.string()});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  for (size_t i = 0; i < kFiles.size(); ++i) {
    SCOPED_TRACE(kFiles[i].first);
    if (i == 2)
      EXPECT_FALSE(fs::exists(out / kFiles[i].first)) << "a file that fails its check is removed";
    else
      EXPECT_EQ(readFile(out / kFiles[i].first), kFiles[i].second);
  }
  EXPECT_NE(r.err.find("entry \"c.txt\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("4 of 5 files extracted; 1 failed"), std::string::npos) << r.err;
}

TEST_P(CliSalvage, StopOnErrorStopsAtTheFirstFailure) {
  TempDir dir;
  const fs::path archive = damagedArchive(GetParam(), dir.path());
  const fs::path out = dir.path() / "out";
  const CliResult r = runCli({"extract", "--stop-on-error", "-o", out.string(), archive.string()});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(readFile(out / "a.txt"), kFiles[0].second);
  EXPECT_EQ(readFile(out / "dir/b.txt"), kFiles[1].second);
  for (const char* later : {"c.txt", "d.txt", "e.txt"}) EXPECT_FALSE(fs::exists(out / later)) << later;
  EXPECT_NE(r.err.find("2 of 5 files extracted; 1 failed; the run stopped before the end"), std::string::npos) << r.err;
}

TEST_P(CliSalvage, TestReportsEveryDamagedEntry) {
  TempDir dir;
  const fs::path archive = damagedArchive(GetParam(), dir.path());
  const CliResult r = runCli({"test", archive.string()}, {{{"TMPDIR", dir.path().string()}}, dir.path()});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(r.out, "") << "no claim of intact files";
  EXPECT_NE(r.err.find("entry \"c.txt\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("4 of 5 files intact; 1 failed"), std::string::npos) << r.err;
}

TEST_P(CliSalvage, ATruncatedArchiveEndsEarlyAlsoInTheListing) {
  TempDir dir;
  const fs::path archive = truncatedArchive(GetParam(), dir.path());
  const fs::path out = dir.path() / "out";
  const CliResult r = runCli({"extract", "-o", out.string(), archive.string()});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("ends early"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("checksum"), std::string::npos) << "the data is missing, not wrong: " << r.err;
  EXPECT_EQ(readFile(out / "a.txt"), kFiles[0].second);
  EXPECT_EQ(readFile(out / "dir/b.txt"), kFiles[1].second);
  EXPECT_FALSE(fs::exists(out / "c.txt"));

  const CliResult listed = runCli({"list", archive.string()});
  EXPECT_EQ(listed.exitCode, 5) << listed.err;
  EXPECT_NE(listed.err.find("ends early"), std::string::npos) << "the listing warns too: " << listed.err;
  EXPECT_NE(listed.out.find("  a.txt\n"), std::string::npos) << listed.out;
}

TEST_P(CliSalvage, ADamagedHeaderCostsOnlyItsEntry) {
  TempDir dir;
  const fs::path archive = damagedHeaderArchive(GetParam(), dir.path());
  const fs::path out = dir.path() / "out";
  const CliResult r = runCli({"extract", "-o", out.string(), archive.string()});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("header"), std::string::npos) << r.err;
  for (size_t i = 0; i < kFiles.size(); ++i) {
    SCOPED_TRACE(kFiles[i].first);
    if (i == 2) {
      EXPECT_FALSE(fs::exists(out / kFiles[i].first));
      continue;
    }
    EXPECT_EQ(readFile(out / kFiles[i].first), kFiles[i].second);
    EXPECT_EQ(r.err.find("entry \"" + kFiles[i].first + "\""), std::string::npos) << "an intact entry is blamed";
  }
  EXPECT_NE(r.err.find("4 of 4 files extracted; parts of the archive could not be read"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("replaced"), std::string::npos) << r.err;
}

TEST(CliSalvageBench, ADamagedEntryCostsOnlyItself) {
  // The middle of a real archive of 106 compressed files (not solid).
  TempDir dir;
  const fs::path intact = benchDir() / "r4_normal_src_unicode.rar";
  Bytes bytes = readBytes(intact);
  for (size_t i = 0; i < 4; ++i) bytes[bytes.size() / 2 + i] ^= 0xFF;
  const fs::path damaged = dir.path() / "damaged.rar";
  writeBytes(damaged, bytes);

  ASSERT_EQ(runCli({"extract", "-o", (dir.path() / "reference").string(), intact.string()}).exitCode, 0);
  const CliResult r = runCli({"extract", "-o", (dir.path() / "salvaged").string(), damaged.string()});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  size_t files = 0;
  size_t recovered = 0;
  for (const auto& item : fs::recursive_directory_iterator(dir.path() / "reference")) {
    if (!item.is_regular_file()) continue;
    ++files;
    const fs::path copy = dir.path() / "salvaged" / fs::relative(item.path(), dir.path() / "reference");
    if (fs::is_regular_file(copy) && sha256OfFile(copy) == sha256OfFile(item.path())) ++recovered;
  }
  EXPECT_EQ(files, 106u);
  EXPECT_EQ(recovered, 105u) << r.err;
  EXPECT_NE(r.err.find("105 of 106 files extracted; 1 failed"), std::string::npos) << r.err;
}

TEST(CliTest, WritesNothingAndNeedsNoSpace) {
  // Files of 4 KiB under a limit of 1 KiB a file: a test that extracted
  // somewhere would fail (the limit leaves room for the captured output).
  const CorpusCase& c = corpusCase("test_read_format_rar5_multiple_files");
  TempDir dir;
  const CliResult r =
      runCli({"test", c.openWith.string()}, {{{"TMPDIR", dir.path().string()}}, dir.path(), /*fileSizeLimit=*/1024});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("all intact"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Formats, CliSalvage, ::testing::Values(RarFormat::Rar4, RarFormat::Rar5),
                         [](const auto& info) { return info.param == RarFormat::Rar4 ? "Rar4" : "Rar5"; });

}  // namespace
}  // namespace vellumox::testing
