// list, list --json and list --comment: names in archive order, sizes and
// header checksums against the corpus manifest, for both generations, volume
// sets and names outside ASCII; what the listing shows beyond the component's
// record (self-extracting, times with their zone); failures as JSON.
#include <gtest/gtest.h>

#include <blake2.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "cli_process.hpp"
#include "support/corpus.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {
namespace fs = std::filesystem;

// Corpus ids that both parameterised tests below run on. An id added here must name a corpus case
// whose manifest lists its entries in archive order and whose entry count is not one, because the
// table test looks for the plural "entries".
const char* const kRepresentative[] = {
    "test_read_format_rar",                      // RAR 4, stored
    "test_read_format_rar_compress_best",        // RAR 4, compressed
    "test_read_format_rar5_multiple_files",      // RAR 5, compressed
    "test_read_format_rar_multivolume",          // RAR 4 volume set, an entry across all volumes
    "test_read_format_rar5_multiarchive_solid",  // RAR 5 volume set, solid
    "test_read_format_rar_unicode",              // RAR 4 Unicode names
    "test_read_format_rar5_unicode",             // RAR 5 names outside the BMP
};

// Holds no state: the parameter is a corpus id, and each test looks its case up anew.
class CliListing : public ::testing::TestWithParam<const char*> {};

// Walks the manifest and the JSON in step, by index, so a wrong order fails just as a wrong value
// does. Sums and counts gathered on the way are then held against the archive's own record.
TEST_P(CliListing, JsonMatchesManifest) {
  const CorpusCase& c = corpusCase(GetParam());
  const CliResult r = runCli({"list", "--json", c.openWith.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  const nlohmann::json& entries = doc.at("entries");
  // Has to be an ASSERT: the loop below indexes the JSON by manifest position, which is valid only
  // when both have the same length.
  ASSERT_EQ(entries.size(), c.entries.size()) << r.out;

  // Adds up the sizes the listing itself reports, for folders and links too, so the archive's
  // total is checked against its own entries rather than against the manifest.
  uint64_t total = 0;
  int files = 0;
  for (size_t i = 0; i < c.entries.size(); ++i) {
    const CorpusEntry& want = c.entries[i];
    const nlohmann::json& got = entries[i];
    SCOPED_TRACE(want.path);
    // Both name fields must give the same UTF-8 text as the manifest, also for the cases with
    // names outside ASCII.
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
    // The checksum is optional in the manifest; an entry without one is not checked for it.
    if (want.crc32) {
      char crc[16];
      // Pads with zeros to eight upper-case digits, so a checksum of 0x1A2B is expected as
      // "00001A2B". The buffer has room for the digits and the terminator.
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
  // Only a lower bound, since files counts just the manifest's "file" entries and the archive's
  // record may count other kinds as well.
  EXPECT_GE(archive.at("TotalFiles").get<int>(), files);
  // The manifest format "rar5" must give 5; every other format is expected to give 2.
  EXPECT_EQ(archive.at("ArchiverMajorVersion").get<int>(), c.format == "rar5" ? 5 : 2);
  EXPECT_EQ(doc.at("exitCode").get<int>(), 0);
  EXPECT_TRUE(doc.at("failures").empty());
}

TEST_P(CliListing, TableShowsEveryEntryAndTheTotals) {
  const CorpusCase& c = corpusCase(GetParam());
  const CliResult r = runCli({"list", c.openWith.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const CorpusEntry& e : c.entries) {
    // RAR 4 keeps a link's target in its data, which a listing does not read.
    const bool targetKnown = e.linkTarget && c.format == "rar5";
    // The two spaces in front and the line end behind pin the match to a whole last column.
    // "a.txt" is then not satisfied by a row for "dir/a.txt" or "a.txt.bak".
    const std::string shown = "  " + e.path + (targetKnown ? " -> " + *e.linkTarget : "") + "\n";
    EXPECT_NE(r.out.find(shown), std::string::npos) << shown;
  }
  char entries[32];
  // The fixed text takes 11 characters, a 64-bit count at most 20, and the terminator one, which
  // is exactly the 32 of the buffer. A longer wording needs a larger one.
  std::snprintf(entries, sizeof entries, ", %zu entries\n", c.entries.size());
  EXPECT_NE(r.out.find(entries), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CliListing, ::testing::ValuesIn(kRepresentative),
                         [](const auto& info) { return testNameFor(info.param); });

// The password file ends with a line end, as an editor would leave it; the listing succeeds only
// if that line end is not taken as part of the password. The corpus case must carry a password,
// because the optional is dereferenced unchecked.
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
  // Date and clock fill characters 0 to 18 and the offset starts at 19, which is where the substr
  // calls below split the text.
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
  struct Zone {
    const char* tz;
    const char* offset;
  };
  std::string clock;
  // POSIX zone strings count hours west of Greenwich as positive, so the signs look reversed:
  // "EST5" is -05:00 and "IST-5:30" is +05:30. None of them names a daylight zone, so the offset
  // does not depend on the entry's date.
  for (const Zone& zone : {Zone{"UTC0", "+00:00"}, Zone{"EST5", "-05:00"}, Zone{"IST-5:30", "+05:30"}}) {
    SCOPED_TRACE(zone.tz);
    const CliResult r = runCli({"list", "--json", archive}, {{{"TZ", zone.tz}}, {}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = nlohmann::json::parse(r.out).at("entries")[0].at("TimeText").get<std::string>();
    EXPECT_TRUE(std::regex_match(text, iso)) << text;
    EXPECT_EQ(text.substr(19), zone.offset);
    // The first zone sets the reference clock; the rounds for the other two zones are what
    // compares against it.
    if (clock.empty()) clock = text.substr(0, 19);
    EXPECT_EQ(text.substr(0, 19), clock);
  }
}

TEST(CliListingDetails, EntryKindsAndLinkTargets) {
  // Maps the manifest's words to the listing's; only "dir" differs. A type missing here makes at()
  // throw, which fails the test instead of skipping the entry.
  const std::map<std::string, std::string> kindOf = {
      {"file", "file"}, {"dir", "folder"}, {"symlink", "symlink"}, {"hardlink", "hardlink"}};
  for (const char* id : {"test_read_format_rar5_symlink", "test_read_format_rar5_hardlink",
                         "test_read_format_rar5_unicode", "test_read_format_rar"}) {
    SCOPED_TRACE(id);
    const CorpusCase& c = corpusCase(id);
    const CliResult r = runCli({"list", "--json", c.openWith.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json entries = nlohmann::json::parse(r.out).at("entries");
    ASSERT_EQ(entries.size(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const CorpusEntry& want = c.entries[i];
      SCOPED_TRACE(want.path);
      EXPECT_EQ(entries[i].at("Kind").get<std::string>(), kindOf.at(want.type));
      if (want.linkTarget && c.format == "rar5") {
        EXPECT_EQ(entries[i].at("LinkTarget").get<std::string>(), *want.linkTarget);
      }
    }
  }

  // Kinds the corpus lacks: a junction and a file copy.
  TempDir dir;
  RarWriter w(RarFormat::Rar5);
  // Written first so that the copy below has a source. The order of these calls is the order of
  // the entries, which the indexes 1 and 2 further down rely on.
  w.file("a.txt", "alpha");
  w.junction("j", "\\??\\C:\\Data");
  w.fileCopy("copy.txt", "a.txt");
  const fs::path archive = w.writeTo(dir.path() / "kinds.rar");
  const CliResult r = runCli({"list", "--json", archive.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json entries = nlohmann::json::parse(r.out).at("entries");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].at("Kind").get<std::string>(), "junction");
  EXPECT_EQ(entries[2].at("Kind").get<std::string>(), "copy");
  EXPECT_EQ(entries[2].at("LinkTarget").get<std::string>(), "a.txt");
  const CliResult table = runCli({"list", archive.string()});
  // The copy is shown like a link, name first and then the source, and the line end makes the
  // source the last thing in the row.
  EXPECT_NE(table.out.find(" copy.txt -> a.txt\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(" junction "), std::string::npos) << table.out;
}

// Runs each archive through both outputs: the table is searched for the dictionary in its summary,
// the JSON for the dictionary and time of each file.
TEST(CliListingDetails, WhatTheClassicRecordCannotHold) {
  struct Case {
    const char* archive;
    const char* dictionary;  // in the table's summary line
    const char* year;        // of every entry's time
  };
  const Case cases[] = {
      {"r5_normal_fasta.rar", "dictionary 32 MiB", nullptr},  // beyond the classic 4 MiB
      {"r5_solid_loc_a.rar", "dictionary 8 MiB", "2110-"},    // past the last DOS year, 2107
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.archive);
    const std::string archive = (benchDir() / k.archive).string();
    const CliResult table = runCli({"list", archive});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_NE(table.out.find(k.dictionary), std::string::npos) << table.out.substr(0, 300);
    // A fixed zone keeps the year stable; a time close to New Year could otherwise fall in another
    // year on a machine with a different local zone.
    const CliResult json = runCli({"list", "--json", archive}, {{{"TZ", "UTC0"}}, {}});
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    for (const nlohmann::json& entry : doc.at("entries")) {
      if (entry.at("Kind") != "file") continue;
      // The bound is 4 * 1024 * 1024 = 4194304 bytes and is strict, so exactly 4 MiB fails while
      // the 8 MiB and 32 MiB archives pass.
      EXPECT_GT(entry.at("DictionarySize").get<uint64_t>(), 4u << 20);
      if (k.year) {
        // rfind with position 0 can match only at the start, so this is a prefix test; a null year
        // in the table skips it.
        EXPECT_EQ(entry.at("TimeText").get<std::string>().rfind(k.year, 0), 0u) << entry.at("TimeText");
      }
    }
  }
}

// Extracts first and hashes the files on disk, so the expected value comes from the content and
// not from the field that the listing reads. Every entry of this corpus case has to be a regular
// file for that to work.
TEST(CliListingDetails, Blake2spHashOfEachEntry) {
  const CorpusCase& c = corpusCase("test_read_format_rar5_blake2");
  TempDir dir;
  ASSERT_EQ(runCli({"extract", "-o", dir.path().string(), c.openWith.string()}).exitCode, 0);
  const CliResult r = runCli({"list", "--json", c.openWith.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json entries = nlohmann::json::parse(r.out).at("entries");
  ASSERT_FALSE(entries.empty());
  for (const nlohmann::json& entry : entries) {
    const std::string content = readFile(dir.path() / entry.at("FileName").get<std::string>());
    uint8_t digest[BLAKE2S_OUTBYTES];
    // This form of the call takes output, input and key first and their lengths afterwards in the
    // same order. A null key of length 0 gives the plain, unkeyed hash.
    ASSERT_EQ(blake2sp(digest, content.data(), nullptr, sizeof digest, content.size(), 0), 0);
    std::string hex;
    for (const uint8_t byte : digest) {
      char two[3];
      // Two lower-case digits a byte, with the leading zero kept: byte 0x0A becomes "0a", and 32
      // bytes make 64 characters.
      std::snprintf(two, sizeof two, "%02x", byte);
      hex += two;
    }
    EXPECT_EQ(entry.at("BLAKE2sp").get<std::string>(), hex);
  }
}

TEST(CliListingDetails, VolumesOfTheSet) {
  const CorpusCase& c = corpusCase("test_read_format_rar_multivolume");
  const CliResult r = runCli({"list", "--json", c.openWith.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> volumes;
  for (const fs::path& v : c.volumes) volumes.push_back(v.string());
  // Comparing whole vectors checks the number of volumes, their paths and their order at once.
  EXPECT_EQ(nlohmann::json::parse(r.out).at("archive").at("Volumes").get<std::vector<std::string>>(), volumes);
  const CliResult table = runCli({"list", c.openWith.string()});
  // Needs a set of at least two volumes; the table gives them in order, separated by a space.
  EXPECT_NE(table.out.find("Volumes: " + volumes.front() + " " + volumes[1]), std::string::npos) << table.out;
}

TEST(CliListingDetails, CommentAloneOrInTheSummary) {
  const std::string archive = corpusCase("rarfile/rar3-comment-plain").openWith.string();
  const CliResult alone = runCli({"list", "--comment", archive});
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  // The whole output is the comment and one line end, so it can be piped on without a heading to
  // strip.
  EXPECT_EQ(alone.out, "RARcomment\n");
  const CliResult table = runCli({"list", archive});
  EXPECT_NE(table.out.find("Comment:\nRARcomment\n"), std::string::npos) << table.out;

  const CliResult none = runCli({"list", "--comment", corpusCase("test_read_format_rar").openWith.string()});
  // An archive without a comment is no failure: exit code 0 and not even an empty line.
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "");
}

TEST(CliListingDetails, ProgramInFrontOfTheArchiveMakesItSelfExtracting) {
  // A 64-bit Windows stub and a Linux one: both are self-extracting archives,
  // though the component recognises only 32-bit Windows programs.
  const std::vector<char> rar = [] {
    std::ifstream in(corpusCase("test_read_format_rar").openWith, std::ios::binary);
    // The empty braces are the end-of-stream iterator. The parentheses pick the vector's range
    // constructor.
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }();
  std::string pe64(4096, '\0');
  pe64.replace(0, 2, "MZ");
  // Offset 0x3C of an MZ program holds the little-endian position of its PE header. Only the low
  // byte is set, the zero fill supplies the rest, and the result is 0x80.
  pe64[0x3C] = static_cast<char>(0x80);
  // The explicit length keeps both NUL bytes. A bare literal would end after "PE", and replacing
  // four bytes with two would shift everything behind them.
  pe64.replace(0x80, 4, std::string("PE\0\0", 4));
  // The machine field follows the signature; the bytes 64 86 read little-endian as 0x8664, which
  // is x86-64.
  pe64[0x84] = static_cast<char>(0x64);
  pe64[0x85] = static_cast<char>(0x86);
  std::string elf(4096, '\0');
  // Octal on purpose: in "\x7fELF" the hex escape would swallow the E as a further digit.
  elf.replace(0, 4, "\177ELF");
  TempDir dir;
  for (const auto& [name, stub] : {std::pair<std::string, std::string>{"photos.exe", pe64}, {"photos.sfx", elf}}) {
    SCOPED_TRACE(name);
    // Both stubs are 4096 bytes long, so the archive's signature is found only by looking past the
    // start of the file.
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
  // Matches the complete end of the line, so "1 files" or "1 entries" cannot pass.
  EXPECT_NE(r.out.find("  1 file, 1 entry\n"), std::string::npos) << r.out;
}

TEST(CliListingDetails, PatternsNarrowTheListing) {
  const std::string archive = corpusCase("test_read_format_rar").openWith.string();
  // An entry has to match the pattern and escape the exclusion; the count of one below fails if
  // either filter lets more through.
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
  // Text, an empty file and a directory must all end the same way: exit code 2, one failure, and
  // output that still parses and still has an entries list.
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
