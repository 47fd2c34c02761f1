// list, list --json and list --comment: names in archive order, sizes and
// header checksums against the corpus manifest, for both generations, volume
// sets and names outside ASCII; what the listing shows beyond the component's
// record (self-extracting, times with their zone); failures as JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "cli_process.hpp"
#include "support/corpus.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {
namespace fs = std::filesystem;

const char* const kRepresentative[] = {
    "test_read_format_rar",                      // RAR 4, stored
    "test_read_format_rar_compress_best",        // RAR 4, compressed
    "test_read_format_rar5_multiple_files",      // RAR 5, compressed
    "test_read_format_rar_multivolume",          // RAR 4 volume set, an entry across all volumes
    "test_read_format_rar5_multiarchive_solid",  // RAR 5 volume set, solid
    "test_read_format_rar_unicode",              // RAR 4 Unicode names
    "test_read_format_rar5_unicode",             // RAR 5 names outside the BMP
};

class CliListing : public ::testing::TestWithParam<const char*> {};

TEST_P(CliListing, JsonMatchesManifest) {
  const CorpusCase& c = corpusCase(GetParam());
  const CliResult r = runCli({"list", "--json", c.openWith.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  const nlohmann::json& entries = doc.at("entries");
  ASSERT_EQ(entries.size(), c.entries.size()) << r.out;

  uint64_t total = 0;
  int files = 0;
  for (size_t i = 0; i < c.entries.size(); ++i) {
    const CorpusEntry& want = c.entries[i];
    const nlohmann::json& got = entries[i];
    SCOPED_TRACE(want.path);
    EXPECT_EQ(got.at("FileNameW").get<std::string>(), want.path);
    EXPECT_EQ(got.at("FileName").get<std::string>(), want.path);
    if (want.type == "file") {
      EXPECT_EQ(got.at("UnCompressedSize").get<uint64_t>(), want.size);
      EXPECT_EQ(got.at("Kind").get<std::string>(), "file");
      ++files;
    }
    if (want.type == "dir") {
      EXPECT_EQ(got.at("Kind").get<std::string>(), "folder");
    }
    if (want.crc32) {
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08X", *want.crc32);
      EXPECT_EQ(got.at("CRC32").get<std::string>(), crc) << "always eight digits";
    }
    total += got.at("UnCompressedSize").get<uint64_t>();
  }
  const nlohmann::json& archive = doc.at("archive");
  EXPECT_TRUE(archive.at("Opened").get<bool>());
  EXPECT_EQ(archive.at("FileName").get<std::string>(), c.openWith.string());
  EXPECT_EQ(archive.at("UnCompressedSize").get<uint64_t>(), total);
  EXPECT_EQ(archive.at("MultiVolume").get<bool>(), c.layout == "multi-volume");
  EXPECT_EQ(archive.at("Solid").get<bool>(), c.feature("solid"));
  EXPECT_FALSE(archive.at("SFX").get<bool>());
  EXPECT_GE(archive.at("TotalFiles").get<int>(), files);
  EXPECT_EQ(archive.at("ArchiverMajorVersion").get<int>(), c.format == "rar5" ? 5 : 2);
  EXPECT_EQ(doc.at("exitCode").get<int>(), 0);
  EXPECT_TRUE(doc.at("failures").empty());
}

TEST_P(CliListing, TableShowsEveryEntryAndTheTotals) {
  const CorpusCase& c = corpusCase(GetParam());
  const CliResult r = runCli({"list", c.openWith.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const CorpusEntry& e : c.entries) EXPECT_NE(r.out.find("  " + e.path + "\n"), std::string::npos) << e.path;
  char entries[32];
  std::snprintf(entries, sizeof entries, ", %zu entries\n", c.entries.size());
  EXPECT_NE(r.out.find(entries), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CliListing, ::testing::ValuesIn(kRepresentative),
                         [](const auto& info) { return testNameFor(info.param); });

TEST(CliListingEncrypted, HeaderEncryptedArchiveListsWithThePasswordFromAFile) {
  const CorpusCase& c = corpusCase("test_read_format_rar5_encrypted_filenames");
  TempDir dir;
  const auto passwordFile = writeFile(dir.path() / "pw", *c.password + "\n");
  const CliResult r = runCli({"list", "--json", "--password-file", passwordFile.string(), c.openWith.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_TRUE(doc.at("archive").at("HeaderEncrypted").get<bool>());
  ASSERT_EQ(doc.at("entries").size(), c.entries.size());
  for (size_t i = 0; i < c.entries.size(); ++i)
    EXPECT_EQ(doc.at("entries")[i].at("FileName").get<std::string>(), c.entries[i].path);
  EXPECT_EQ(r.out.find(*c.password), std::string::npos) << "the password must never be printed";
}

TEST(CliListingDetails, TimesAreIso8601WithTheLocalZone) {
  // A DOS time is the local time of the machine that made the archive: the
  // clock reads the same in every zone, the offset says which zone.
  const std::string archive = corpusCase("test_read_format_rar").openWith.string();
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
  struct Zone {
    const char* tz;
    const char* offset;
  };
  std::string clock;
  for (const Zone& zone : {Zone{"UTC0", "+00:00"}, Zone{"EST5", "-05:00"}, Zone{"IST-5:30", "+05:30"}}) {
    SCOPED_TRACE(zone.tz);
    const CliResult r = runCli({"list", "--json", archive}, {{{"TZ", zone.tz}}, {}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = nlohmann::json::parse(r.out).at("entries")[0].at("TimeText").get<std::string>();
    EXPECT_TRUE(std::regex_match(text, iso)) << text;
    EXPECT_EQ(text.substr(19), zone.offset);
    if (clock.empty()) clock = text.substr(0, 19);
    EXPECT_EQ(text.substr(0, 19), clock);
  }
}

TEST(CliListingDetails, CommentAloneOrInTheSummary) {
  const std::string archive = corpusCase("rarfile/rar3-comment-plain").openWith.string();
  const CliResult alone = runCli({"list", "--comment", archive});
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_EQ(alone.out, "RARcomment\n");
  const CliResult table = runCli({"list", archive});
  EXPECT_NE(table.out.find("Comment:\nRARcomment\n"), std::string::npos) << table.out;

  const CliResult none = runCli({"list", "--comment", corpusCase("test_read_format_rar").openWith.string()});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "");
}

TEST(CliListingDetails, ProgramInFrontOfTheArchiveMakesItSelfExtracting) {
  // A 64-bit Windows stub and a Linux one: both are self-extracting archives,
  // though the component recognises only 32-bit Windows programs.
  const std::vector<char> rar = [] {
    std::ifstream in(corpusCase("test_read_format_rar").openWith, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }();
  std::string pe64(4096, '\0');
  pe64.replace(0, 2, "MZ");
  pe64[0x3C] = static_cast<char>(0x80);
  pe64.replace(0x80, 4, std::string("PE\0\0", 4));
  pe64[0x84] = static_cast<char>(0x64);
  pe64[0x85] = static_cast<char>(0x86);
  std::string elf(4096, '\0');
  elf.replace(0, 4, "\177ELF");
  TempDir dir;
  for (const auto& [name, stub] : {std::pair<std::string, std::string>{"photos.exe", pe64}, {"photos.sfx", elf}}) {
    SCOPED_TRACE(name);
    const fs::path file = writeFile(dir.path() / name, stub + std::string(rar.begin(), rar.end()));
    const CliResult json = runCli({"list", "--json", file.string()});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(nlohmann::json::parse(json.out).at("archive").at("SFX").get<bool>());
    EXPECT_NE(runCli({"list", file.string()}).out.find("self-extracting"), std::string::npos);
  }
}

TEST(CliListingDetails, CountsAreSingularForOne) {
  TempDir dir;
  RarWriter w(RarFormat::Rar5);
  w.file("only.txt", "one");
  const fs::path archive = w.writeTo(dir.path() / "one.rar");
  const CliResult r = runCli({"list", archive.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  1 file, 1 entry\n"), std::string::npos) << r.out;
}

TEST(CliListingDetails, PatternsNarrowTheListing) {
  const std::string archive = corpusCase("test_read_format_rar").openWith.string();
  const CliResult r = runCli({"list", "--json", archive, "*.txt", "--exclude", "testdir"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json entries = nlohmann::json::parse(r.out).at("entries");
  ASSERT_EQ(entries.size(), 1u) << r.out;
  EXPECT_EQ(entries[0].at("FileName").get<std::string>(), "test.txt");
}

TEST(CliListingFailures, JsonReportsTheFailureToo) {
  TempDir dir;
  const fs::path notes = writeFile(dir.path() / "notes.rar", "just some text, no archive\n");
  const fs::path empty = writeFile(dir.path() / "empty.rar", "");
  for (const fs::path& file : {notes, empty, dir.path()}) {
    SCOPED_TRACE(file);
    const CliResult r = runCli({"list", "--json", file.string()});
    EXPECT_EQ(r.exitCode, 2);
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc.at("exitCode").get<int>(), 2);
    ASSERT_EQ(doc.at("failures").size(), 1u);
    EXPECT_NE(doc.at("failures")[0].at("message").get<std::string>().find("not a RAR archive"), std::string::npos);
    EXPECT_TRUE(doc.at("entries").empty());
  }
}

}  // namespace
}  // namespace vellumox::testing
