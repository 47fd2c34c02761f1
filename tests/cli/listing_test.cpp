// list and list --json against the corpus manifest: names in archive order,
// sizes and header checksums, for both generations, volume sets and names
// outside ASCII.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "cli_process.hpp"
#include "support/corpus.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {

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

uint32_t HexValue(const std::string& Text) { return static_cast<uint32_t>(std::stoul(Text, nullptr, 16)); }

TEST_P(CliListing, JsonMatchesManifest) {
  const CorpusCase& c = corpusCase(GetParam());
  const CliResult r = RunCli({"list", "--json", c.openWith.string()});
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
      ++files;
    }
    if (want.crc32) {
      EXPECT_EQ(HexValue(got.at("CRC32").get<std::string>()), *want.crc32);
    }
    total += got.at("UnCompressedSize").get<uint64_t>();
  }
  const nlohmann::json& archive = doc.at("archive");
  EXPECT_TRUE(archive.at("Opened").get<bool>());
  EXPECT_EQ(archive.at("FileName").get<std::string>(), c.openWith.string());
  EXPECT_EQ(archive.at("UnCompressedSize").get<uint64_t>(), total);
  EXPECT_EQ(archive.at("MultiVolume").get<bool>(), c.layout == "multi-volume");
  EXPECT_EQ(archive.at("Solid").get<bool>(), c.feature("solid"));
  EXPECT_GE(archive.at("TotalFiles").get<int>(), files);
  EXPECT_EQ(archive.at("ArchiverMajorVersion").get<int>(), c.format == "rar5" ? 5 : 2);
}

TEST_P(CliListing, TableShowsEveryEntryAndTheTotals) {
  const CorpusCase& c = corpusCase(GetParam());
  const CliResult r = RunCli({"list", c.openWith.string()});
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
  const auto passwordFile = WriteFile(dir.path() / "pw", *c.password + "\n");
  const CliResult r = RunCli({"list", "--json", "--password-file", passwordFile.string(), c.openWith.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_TRUE(doc.at("archive").at("HeaderEncrypted").get<bool>());
  ASSERT_EQ(doc.at("entries").size(), c.entries.size());
  for (size_t i = 0; i < c.entries.size(); ++i)
    EXPECT_EQ(doc.at("entries")[i].at("FileName").get<std::string>(), c.entries[i].path);
  EXPECT_EQ(r.out.find(*c.password), std::string::npos) << "the password must never be printed";
}

}  // namespace
}  // namespace vellumox::testing
