// Every archive of the reference corpus, listed and extracted through the C
// entry points and compared with its manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "codec/decompressor.hpp"
#include "support/corpus.hpp"
#include "support/engine_client.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {

namespace fs = std::filesystem;

// Names travel through a NUL-terminated field: a stored NUL ends the name there.
std::string recordForm(const std::string& path) { return path.substr(0, path.find('\0')); }

std::vector<std::string> caseIds() {
  std::vector<std::string> ids;
  for (const auto& c : corpusCases()) ids.push_back(c.id);
  return ids;
}

std::string nameOf(const ::testing::TestParamInfo<std::string>& info) { return testNameFor(info.param); }

// The password the manifest gives for an entry, else the archive's.
PasswordAnswer manifestPasswords(const CorpusCase& c) {
  return [&c](const std::string& current) {
    for (const auto& e : c.entries)
      if (e.path == current && e.password) return *e.password;
    return c.password.value_or("");
  };
}

class CorpusListing : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusListing, ListsTheManifestEntries) {
  const CorpusCase& c = corpusCase(GetParam());
  TempDir tmp;
  const fs::path archive = archivePathFor(c, tmp.path());
  const EngineRun listing = listAll(archive, RAR_OM_LIST, always(c.password.value_or("")));
  const auto& entries = listing.entries;
  const int code = listing.failure();
  EXPECT_TRUE(isInterfaceCode(code)) << code;

  const std::string& outcome = c.expectedOutcome;
  if (outcome == "invalid") return;  // only a clean end is asked for
  if (outcome == "unknown") {
    // Nothing known but the password: without it the headers cannot be read.
    EXPECT_NE(listAll(archive, RAR_OM_LIST, always("")).failure(), 0);
    EXPECT_NE(listAll(archive, RAR_OM_LIST, always("not the password")).failure(), 0);
    return;
  }
  const bool damaged = outcome == "header_error" || outcome == "data_error";
  if (outcome == "header_error") {
    EXPECT_NE(code, 0);
  }
  if (!damaged) {
    EXPECT_EQ(code, 0);
    ASSERT_EQ(entries.size(), c.entries.size());
  } else {
    ASSERT_LE(entries.size(), c.entries.size());
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const CorpusEntry& expected = c.entries[i];
    SCOPED_TRACE(expected.path);
    EXPECT_EQ(entries[i].name, recordForm(expected.path));
    EXPECT_EQ(entries[i].isDirectory(), expected.type == "dir");
    EXPECT_EQ(entries[i].unpSize, expected.size);
    // A split entry listed once shows the header of its first part.
    const bool split = entries[i].flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER);
    if (expected.crc32 && !expected.encrypted && expected.type == "file" && !split) {
      EXPECT_EQ(entries[i].crc, *expected.crc32);
    }
    if (expected.encrypted) {
      EXPECT_TRUE(entries[i].flags & RHDF_ENCRYPTED);
    }
    if (c.feature("solid") && i > 0 && !entries[i].isDirectory() && c.format == "rar4") {
      EXPECT_TRUE(entries[i].flags & RHDF_SOLID);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusListing, ::testing::ValuesIn(caseIds()), nameOf);

class CorpusExtraction : public ::testing::TestWithParam<std::string> {};

// Every entry comes out byte-exactly, but for those whose cipher the engine
// knowingly lacks: they fail with 14 and leave nothing behind.
TEST_P(CorpusExtraction, WritesTheManifestContent) {
  const CorpusCase& c = corpusCase(GetParam());
  if (c.expectedOutcome == "unknown") GTEST_SKIP() << "content unknown";
  TempDir tmp;
  const fs::path archive = archivePathFor(c, tmp.path());
  const fs::path dest = tmp.path() / "out";
  const EngineRun run = extractAll(archive, dest, manifestPasswords(c));
  const auto& results = run.entries;
  const int endCode = run.failure();
  EXPECT_TRUE(isInterfaceCode(endCode)) << endCode;
  for (const auto& r : results)
    EXPECT_TRUE(isInterfaceCode(r.code) && r.code != ERAR_END_ARCHIVE) << r.name << ": " << r.code;

  if (c.expectedOutcome == "invalid" || c.expectedOutcome == "header_error") return;
  if (c.expectedOutcome == "data_error") {
    const bool failed =
        endCode != 0 || std::any_of(results.begin(), results.end(), [](const EntryOutcome& r) { return r.code != 0; });
    EXPECT_TRUE(failed) << "a damaged archive extracted without an error";
    return;
  }

  EXPECT_EQ(endCode, 0);
  ASSERT_EQ(results.size(), c.entries.size());
  for (size_t i = 0; i < results.size(); ++i) {
    const CorpusEntry& expected = c.entries[i];
    const EntryOutcome& r = results[i];
    SCOPED_TRACE(expected.path);
    const fs::path onDisk = dest / expected.path;
    if (cipherKnowinglyMissing(c, expected)) {
      EXPECT_EQ(r.code, ERAR_UNKNOWN_FORMAT);
      EXPECT_FALSE(fs::exists(fs::symlink_status(onDisk))) << "a failed entry left a file";
      continue;
    }
    // RAR 4 has no password check value: one handle keeps the first password
    // that opened an entry, and an entry with another one fails its checksum.
    const bool otherPassword = c.format == "rar4" && expected.password && expected.password != c.password;
    if (otherPassword && r.code == ERAR_BAD_DATA) continue;
    // Content nobody could establish: any clean code will do.
    if (!expected.sha256 && !expected.crc32 && expected.type == "file") continue;
    ASSERT_EQ(r.code, 0);
    if (expected.type == "dir") {
      EXPECT_TRUE(fs::is_directory(onDisk));
    } else if (expected.type == "symlink") {
      ASSERT_TRUE(fs::is_symlink(onDisk));
      EXPECT_EQ(fs::read_symlink(onDisk).string(), expected.linkTarget.value_or(""));
    } else if (expected.sha256) {
      ASSERT_TRUE(fs::is_regular_file(onDisk));
      EXPECT_EQ(sha256OfFile(onDisk), *expected.sha256);
    } else {
      ASSERT_TRUE(fs::is_regular_file(onDisk));
      EXPECT_EQ(fs::file_size(onDisk), expected.size);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusExtraction, ::testing::ValuesIn(caseIds()), nameOf);

// Every part of a split entry is reported with its split flags, and the packed
// sizes of the parts add up to what the whole entry occupies.
TEST(CorpusVolumes, ListIncludingSplitPartsReportsEveryPart) {
  const CorpusCase& c = corpusCase("test_rar_multivolume_single_file");
  const EngineRun split = listAll(c.openWith, RAR_OM_LIST_INCSPLIT);
  const auto& parts = split.entries;
  EXPECT_EQ(split.failure(), 0);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER), unsigned{RHDF_SPLITAFTER});
  EXPECT_EQ(parts[1].flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER), unsigned{RHDF_SPLITBEFORE | RHDF_SPLITAFTER});
  EXPECT_EQ(parts[2].flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER), unsigned{RHDF_SPLITBEFORE});
  for (const auto& p : parts) EXPECT_EQ(p.name, c.entries[0].path);
  const EngineRun listed = listAll(c.openWith, RAR_OM_LIST);
  EXPECT_EQ(listed.failure(), 0);
  EXPECT_EQ(listed.entries.size(), 1u);
}

// Skipped entries of a solid archive are still unpacked, so the entries after them decode.
TEST(CorpusSolid, SkippingEarlierEntriesKeepsLaterOnesExact) {
  for (const char* id :
       {"test_read_format_rar5_multiple_files_solid", "test_read_format_rar5_solid", "rarfile/rar3-solid"}) {
    SCOPED_TRACE(id);
    const CorpusCase& c = corpusCase(id);
    TempDir tmp;
    EngineHandle handle(c.openWith, RAR_OM_EXTRACT);
    ASSERT_TRUE(handle.opened());
    EXPECT_TRUE(handle.archiveFlags() & ROADF_SOLID);
    ListedEntry entry;
    size_t index = 0;
    const size_t last = c.entries.size() - 1;
    for (; handle.readHeader(entry) == 0; ++index) {
      const int rc = handle.process(index == last ? RAR_EXTRACT : RAR_SKIP, tmp.path().c_str());
      ASSERT_EQ(rc, 0) << entry.name;
    }
    ASSERT_EQ(index, c.entries.size());
    EXPECT_EQ(sha256OfFile(tmp.path() / c.entries[last].path), *c.entries[last].sha256);
    // Nothing of the skipped entries was written.
    EXPECT_FALSE(fs::exists(tmp.path() / c.entries[0].path));
  }
}

TEST(CorpusRecords, MapsHeaderFieldsOfBothGenerations) {
  // RAR 4 made on Unix: host 3, version as stored, method byte, Unix mode as attributes.
  const EngineRun rar4Run = listAll(corpusCase("test_read_format_rar").openWith);
  ASSERT_EQ(rar4Run.failure(), 0);
  const auto& rar4 = rar4Run.entries;
  ASSERT_FALSE(rar4.empty());
  EXPECT_EQ(rar4[0].hostOs, unsigned{RAR_HOST_UNIX});
  EXPECT_EQ(rar4[0].unpVer, 20u);
  EXPECT_EQ(rar4[0].method, 0x30u);
  EXPECT_EQ(rar4[0].attributes, 0100644u);
  EXPECT_EQ(rar4[3].flags & RHDF_DICTMASK, unsigned{RHDF_DIRECTORY});
  // RAR 5 made on Windows: host 2, version 50, the wide name in UTF-16 (outside the BMP too).
  const EngineRun rar5Run = listAll(corpusCase("test_read_format_rar5_unicode").openWith);
  ASSERT_EQ(rar5Run.failure(), 0);
  const auto& rar5 = rar5Run.entries;
  ASSERT_FALSE(rar5.empty());
  EXPECT_EQ(rar5[0].hostOs, unsigned{RAR_HOST_WINDOWS});
  EXPECT_EQ(rar5[0].unpVer, 50u);
  EXPECT_EQ(rar5[0].wideName, u"\U0001F44B\U0001F30E.txt");
  // RAR 4 names in the compact Unicode form come out in both fields.
  const EngineRun unicodeRun = listAll(corpusCase("test_read_format_rar_unicode").openWith);
  ASSERT_EQ(unicodeRun.failure(), 0);
  const auto& unicode = unicodeRun.entries;
  ASSERT_FALSE(unicode.empty());
  EXPECT_EQ(unicode[1].wideName, u"表だよ/漢字長いファイル名long-filename-in-漢字.txt");
  EXPECT_EQ(unicode[1].name, "表だよ/漢字長いファイル名long-filename-in-漢字.txt");
}

TEST(CorpusComments, CommentTextReachesTheCallersBuffer) {
  const CorpusCase& c = corpusCase("rarfile/rar3-comment-plain");
  EngineHandle handle(c.openWith, RAR_OM_LIST);
  ASSERT_TRUE(handle.opened());
  EXPECT_TRUE(handle.archiveFlags() & ROADF_COMMENT);
  ASSERT_EQ(handle.commentState(), unsigned{RAR_CMT_READ});
  EXPECT_EQ(handle.comment(), c.raw.at("archive_comment").at("text").get<std::string>());
}

}  // namespace
}  // namespace vellumox::testing
