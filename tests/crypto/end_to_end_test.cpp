// Encrypted archives through the engine's C entry points: the corpus with its
// passwords, wrong and missing passwords, and writer-made fixtures for what the
// corpus lacks (encrypted volume sets, non-ASCII passwords).
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/corpus.hpp"
#include "support/engine_client.hpp"
#include "support/rar_encryption.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"
#include "volume/packed_entries.hpp"

namespace vellumox::testing {
namespace {

namespace fs = std::filesystem;

uint32_t crc32OfFile(const fs::path& p) {
  const Bytes b = readBytes(p);
  return static_cast<uint32_t>(::crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// A listing pass (headers only) that goes on after an entry fails.
EngineRun listWith(const fs::path& archive, PasswordAnswer password) {
  RunOptions options;
  options.mode = RAR_OM_LIST;
  options.operation = RAR_SKIP;
  options.password = std::move(password);
  return runEngine(archive, options);
}

const std::set<std::string> kEncryptedOutcomes = {"ok", "partially-known"};

std::vector<std::string> encryptedCorpusIds() {
  std::vector<std::string> ids;
  for (const auto& c : corpusCases()) {
    if (c.password && kEncryptedOutcomes.count(c.expectedOutcome)) ids.push_back(c.id);
  }
  return ids;
}

// The password each entry needs; empty for entries stored in the clear.
std::string passwordOf(const CorpusCase& c, const CorpusEntry& e) {
  if (e.password) return *e.password;
  if (e.encrypted || c.feature("encrypted_headers")) return *c.password;
  return {};
}

class EncryptedCorpus : public ::testing::TestWithParam<std::string> {};

// One extraction pass per password the archive uses: entries of that password
// (and plain ones) come out byte-exactly; entries of another password fail
// with the bad-data code and leave nothing behind.
TEST_P(EncryptedCorpus, ExtractsWithItsPasswordsAndRefusesOthers) {
  const CorpusCase& c = corpusCase(GetParam());
  std::set<std::string> passwords;
  for (const auto& e : c.entries)
    if (!passwordOf(c, e).empty()) passwords.insert(passwordOf(c, e));
  ASSERT_FALSE(passwords.empty());

  for (const std::string& password : passwords) {
    SCOPED_TRACE("password " + password);
    TempDir dest;
    const EngineRun run = extractAll(c.openWith, dest.path(), always(password));
    ASSERT_EQ(run.openResult, ERAR_SUCCESS);
    EXPECT_EQ(run.endCode, ERAR_END_ARCHIVE);
    ASSERT_EQ(run.entries.size(), c.entries.size());
    EXPECT_GE(run.passwordRequests, 1);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const CorpusEntry& want = c.entries[i];
      const EntryOutcome& got = run.entries[i];
      SCOPED_TRACE(want.path);
      EXPECT_EQ(got.name, want.path);
      const fs::path out = dest.path() / want.path;
      const std::string needed = passwordOf(c, want);
      if (cipherKnowinglyMissing(c, want)) {
        EXPECT_EQ(got.code, ERAR_UNKNOWN_FORMAT);
        EXPECT_FALSE(fs::exists(out));
        continue;
      }
      if (!needed.empty() && needed != password) {
        EXPECT_EQ(got.code, ERAR_BAD_DATA) << "wrong password for this entry";
        EXPECT_FALSE(fs::exists(out)) << "nothing left behind";
        continue;
      }
      ASSERT_EQ(got.code, ERAR_SUCCESS);
      ASSERT_TRUE(fs::is_regular_file(out));
      EXPECT_EQ(fs::file_size(out), want.size);
      if (want.sha256) {
        EXPECT_EQ(sha256OfFile(out), *want.sha256);
      } else {
        ASSERT_TRUE(want.crc32) << "manifest gives neither content nor checksum";
        EXPECT_EQ(crc32OfFile(out), *want.crc32);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, EncryptedCorpus, ::testing::ValuesIn(encryptedCorpusIds()),
                         [](const auto& info) { return testNameFor(info.param); });

// RAR 5 stores a check value: a wrong password is known before any data is
// unpacked, so nothing is reported as processed and nothing is written.
TEST(WrongPassword, Rar5IsKnownBeforeWriting) {
  const CorpusCase& c = corpusCase("test_read_format_rar5_encrypted");
  TempDir dest;
  const EngineRun run = extractAll(c.openWith, dest.path(), always("not the password"));
  ASSERT_EQ(run.entries.size(), 4u);
  for (const auto& e : run.entries) {
    SCOPED_TRACE(e.name);
    if (e.flags & RHDF_ENCRYPTED) {
      EXPECT_EQ(e.code, ERAR_BAD_DATA);
      EXPECT_EQ(e.dataReported, 0u);
      EXPECT_FALSE(fs::exists(dest.path() / e.name));
    } else {
      EXPECT_EQ(e.code, ERAR_SUCCESS);
    }
  }
  // Each of the two encrypted entries asks once, and once more after the
  // check value rejects the answer; an unchanged answer then fails the entry.
  EXPECT_EQ(run.passwordRequests, 4) << "a rejected password is asked for again, once per entry";
}

// No password (an empty answer) or a refused request: the encrypted entries
// fail, the plain ones still come out.
TEST(MissingPassword, EncryptedEntriesFailAndLeaveNothing) {
  const struct {
    const char* id;
    PasswordAnswer answer;
  } cases[] = {
      {"test_read_format_rar5_encrypted", always("")},
      {"test_read_format_rar4_encrypted", always("")},
      {"test_read_format_rar5_encrypted", [](const std::string&) { return std::nullopt; }},
      {"test_read_format_rar4_encrypted", [](const std::string&) { return std::nullopt; }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.id);
    const CorpusCase& c = corpusCase(tc.id);
    TempDir dest;
    const EngineRun run = extractAll(c.openWith, dest.path(), tc.answer);
    ASSERT_EQ(run.entries.size(), 4u);
    for (const auto& e : run.entries) {
      SCOPED_TRACE(e.name);
      if (e.flags & RHDF_ENCRYPTED) {
        EXPECT_NE(e.code, ERAR_SUCCESS);
        EXPECT_FALSE(fs::exists(dest.path() / e.name));
      } else {
        EXPECT_EQ(e.code, ERAR_SUCCESS);
        EXPECT_TRUE(fs::exists(dest.path() / e.name));
      }
    }
    EXPECT_GE(run.passwordRequests, 1);
  }
}

// Archives with encrypted headers list only with the right password; without
// it the listing fails with an error code before any entry.
class EncryptedHeaders : public ::testing::TestWithParam<std::string> {};

TEST_P(EncryptedHeaders, ListOnlyWithTheRightPassword) {
  const CorpusCase& c = corpusCase(GetParam());
  const EngineRun good = listWith(c.openWith, always(*c.password));
  ASSERT_EQ(good.openResult, ERAR_SUCCESS);
  EXPECT_TRUE(good.archiveFlags & ROADF_ENCHEADERS);
  EXPECT_EQ(good.endCode, ERAR_END_ARCHIVE);
  if (c.entries.empty()) {
    EXPECT_FALSE(good.entries.empty());
  } else {
    ASSERT_EQ(good.entries.size(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(good.entries[i].name, c.entries[i].path);
  }

  const struct {
    const char* what;
    PasswordAnswer answer;
  } bad[] = {{"wrong", always(*c.password + "!")}, {"empty", always("")}, {"refused", [](const std::string&) {
                                                                             return std::nullopt;
                                                                           }}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    const EngineRun run = listWith(c.openWith, b.answer);
    if (run.openResult != ERAR_SUCCESS) {
      EXPECT_GE(run.openResult, ERAR_NO_MEMORY);
      EXPECT_LE(run.openResult, ERAR_UNKNOWN);
      continue;
    }
    EXPECT_TRUE(run.entries.empty()) << "first listed: " << run.entries.front().name;
    EXPECT_GE(run.endCode, ERAR_NO_MEMORY);
    EXPECT_LE(run.endCode, ERAR_UNKNOWN);
    EXPECT_GE(run.passwordRequests, 1);
  }
}

std::vector<std::string> encryptedHeaderIds() {
  std::vector<std::string> ids;
  for (const auto& c : corpusCases())
    if (c.password && c.feature("encrypted_headers")) ids.push_back(c.id);
  return ids;
}

INSTANTIATE_TEST_SUITE_P(Corpus, EncryptedHeaders, ::testing::ValuesIn(encryptedHeaderIds()),
                         [](const auto& info) { return testNameFor(info.param); });

// ---- writer-made fixtures --------------------------------------------------------

struct FixtureCase {
  const char* name;
  RarFormat format;
  bool headers;          // encrypt the headers too
  size_t dataPerVolume;  // SIZE_MAX: one archive
  const char* password;
  bool checkValue;           // RAR 5 entries carry the password check value
  bool saltPerPart = false;  // RAR 5: each volume's part of an entry has its own salt
};

std::string content(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 7 + seed * 13 + (i >> 5)) & 0xFF);
  return s;
}

// Three stored files encrypted with the format's scheme, one of them large
// enough to be split across volumes, plus a plain directory.
RarWriter encryptedFixture(const FixtureCase& fc) {
  RarWriter w(fc.format);
  RarEncryption enc{fc.password};
  enc.checkValue = fc.checkValue;
  enc.saltPerPart = fc.saltPerPart;
  w.directory("docs");
  const std::pair<const char*, size_t> files[] = {{"docs/a.txt", 100}, {"b.bin", 5000}, {"empty", 0}};
  int seed = 0;
  for (const auto& [name, size] : files) {
    RarEntry e;
    e.name = name;
    e.data = content(size, ++seed);
    e.blake2 = fc.format == RarFormat::Rar5 && seed == 2;
    w.add(encryptedEntry(fc.format, e, enc));
  }
  return w;
}

std::vector<fs::path> writeFixture(const FixtureCase& fc, const fs::path& dir) {
  const RarWriter w = encryptedFixture(fc);
  std::vector<Bytes> volumes = w.volumes(fc.dataPerVolume);
  std::vector<fs::path> paths;
  for (size_t i = 0; i < volumes.size(); ++i) {
    if (fc.headers) volumes[i] = encryptHeaders(fc.format, volumes[i], RarEncryption{fc.password});
    paths.push_back(
        dir / (volumes.size() == 1 ? std::string("fixture.rar") : "fixture.part" + std::to_string(i + 1) + ".rar"));
    writeBytes(paths.back(), volumes[i]);
  }
  return paths;
}

class EncryptedFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(EncryptedFixture, ExtractsByteExactlyWithThePassword) {
  const FixtureCase& fc = GetParam();
  TempDir src;
  const auto paths = writeFixture(fc, src.path());
  if (fc.dataPerVolume != SIZE_MAX) {
    ASSERT_GT(paths.size(), 1u) << "the fixture spans volumes";
  }
  TempDir dest;
  const EngineRun run = extractAll(paths.front(), dest.path(), always(fc.password));
  ASSERT_EQ(run.openResult, ERAR_SUCCESS);
  EXPECT_EQ(run.endCode, ERAR_END_ARCHIVE);
  if (fc.headers) {
    EXPECT_TRUE(run.archiveFlags & ROADF_ENCHEADERS);
  }
  std::map<std::string, int> rcs;
  for (const auto& e : run.entries) rcs[e.name] = e.code;
  for (const auto& [name, size, seed] : {std::tuple{"docs/a.txt", 100, 1}, {"b.bin", 5000, 2}, {"empty", 0, 3}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(rcs.count(name));
    EXPECT_EQ(rcs[name], ERAR_SUCCESS);
    const fs::path out = dest.path() / name;
    ASSERT_TRUE(fs::is_regular_file(out));
    const Bytes got = readBytes(out);
    const std::string want = content(size_t(size), seed);
    EXPECT_EQ(got, Bytes(want.begin(), want.end()));
  }
  EXPECT_TRUE(fs::is_directory(dest.path() / "docs"));
}

// A wrong password: RAR 5 knows it from the check value before anything is
// unpacked; without one (and in RAR 4) the garbage fails the checksum. Either
// way, 12 and no file. With encrypted headers the listing itself fails.
TEST_P(EncryptedFixture, WrongPasswordLeavesNothingBehind) {
  const FixtureCase& fc = GetParam();
  TempDir src;
  const auto paths = writeFixture(fc, src.path());
  TempDir dest;
  const EngineRun run = extractAll(paths.front(), dest.path(), always(std::string(fc.password) + "x"));
  if (fc.headers) {
    EXPECT_TRUE(run.entries.empty());
    EXPECT_TRUE(run.openResult != ERAR_SUCCESS || (run.endCode >= ERAR_NO_MEMORY && run.endCode <= ERAR_UNKNOWN));
  } else {
    for (const auto& e : run.entries) {
      SCOPED_TRACE(e.name);
      if (!(e.flags & RHDF_ENCRYPTED)) continue;
      // RAR 4 keeps no check value: an empty entry has nothing that could
      // show the password wrong, and comes out empty as it should.
      if (fc.format == RarFormat::Rar4 && e.name == "empty") {
        EXPECT_EQ(e.code, ERAR_SUCCESS);
        EXPECT_EQ(fs::file_size(dest.path() / e.name), 0u);
        continue;
      }
      EXPECT_EQ(e.code, ERAR_BAD_DATA);
      EXPECT_FALSE(fs::exists(dest.path() / e.name));
      if (fc.format == RarFormat::Rar5 && fc.checkValue) {
        EXPECT_EQ(e.dataReported, 0u) << "known before unpacking";
      }
    }
    EXPECT_EQ(run.entries.size(), 4u);
  }
  for (const auto& entry : fs::recursive_directory_iterator(dest.path()))
    EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "empty") << "left behind: " << entry.path();
}

// Compressed data from a real archive, encrypted and split over three volumes
// the way real archivers write such sets: each part its own IV and, when asked,
// its own salt; the keyed checksum in the last part.
TEST(EncryptedSplitEntry, CompressedDataFromARealArchiveComesOutByteExactly) {
  const CorpusCase& c = corpusCase("test_read_format_rar5_compressed");
  const engine::PackedArchive packed = engine::collectPackedEntries(c.openWith);
  const engine::PackedEntry* source = nullptr;
  for (const auto& p : packed.entries)
    if (!p.entry.isStored() && !p.entry.solid && p.entry.crc32 && (!source || p.packed.size() > source->packed.size()))
      source = &p;
  ASSERT_NE(source, nullptr);
  ASSERT_GE(source->packed.size(), 200u);
  const engine::Entry& from = source->entry;
  std::optional<std::string> sha;
  for (const auto& e : c.entries)
    if (e.path == from.name) sha = e.sha256;
  ASSERT_TRUE(sha);

  for (const bool saltPerPart : {false, true}) {
    SCOPED_TRACE(saltPerPart ? "a salt per part" : "one salt");
    RarWriter w(RarFormat::Rar5);
    RarEntry e;
    e.name = from.name;
    e.data.assign(source->packed.begin(), source->packed.end());
    e.unpackedSize = from.unpSize;
    e.crc = *from.crc32;
    uint64_t dictionaryLog = 0;
    while ((uint64_t{128 * 1024} << dictionaryLog) < from.dictionarySize) ++dictionaryLog;
    e.rar5CompressionInfo =
        (from.unpVer == 70 ? 1u : 0u) | (uint64_t{from.method - 0x30u} << 7) | (dictionaryLog << 10);
    RarEncryption enc{"real-data"};
    enc.saltPerPart = saltPerPart;
    w.add(encryptedEntry(RarFormat::Rar5, e, enc));
    TempDir tmp;
    const auto volumes = w.writeVolumes(tmp.path(), "real", source->packed.size() / 3 + 16);
    ASSERT_EQ(volumes.size(), 3u);
    const EngineRun run = extractAll(volumes.front(), tmp.path() / "out", always("real-data"));
    ASSERT_EQ(run.entries.size(), 1u);
    EXPECT_EQ(run.entries[0].code, ERAR_SUCCESS);
    EXPECT_EQ(sha256OfFile(tmp.path() / "out" / from.name), *sha);

    const EngineRun wrong = extractAll(volumes.front(), tmp.path() / "wrong", always("not-it"));
    ASSERT_EQ(wrong.entries.size(), 1u);
    EXPECT_EQ(wrong.entries[0].code, ERAR_BAD_DATA);
    EXPECT_FALSE(fs::exists(tmp.path() / "wrong" / from.name));
  }
}

const FixtureCase kFixtures[] = {
    {"rar5_single", RarFormat::Rar5, false, SIZE_MAX, "secret", true},
    {"rar5_volumes", RarFormat::Rar5, false, 1500, "secret", true},
    {"rar5_volumes_encrypted_headers", RarFormat::Rar5, true, 1500, "secret", true},
    // Each part of a split entry is encrypted on its own: its own IV, here its own salt too.
    {"rar5_volumes_salt_per_part", RarFormat::Rar5, false, 1500, "secret", true, true},
    {"rar5_volumes_salt_per_part_without_check_value", RarFormat::Rar5, false, 1500, "secret", false, true},
    {"rar5_non_ascii_password", RarFormat::Rar5, true, SIZE_MAX, "p\xC3\xA4ss w\xC3\xB6rd \xE2\x82\xAC", true},
    {"rar4_single", RarFormat::Rar4, false, SIZE_MAX, "secret", true},
    {"rar4_volumes", RarFormat::Rar4, false, 1500, "secret", true},
    {"rar4_volumes_encrypted_headers", RarFormat::Rar4, true, 1500, "secret", true},
    {"rar4_non_ascii_password", RarFormat::Rar4, false, SIZE_MAX, "p\xC3\xA4ss w\xC3\xB6rd \xE2\x82\xAC", true},
    // Long enough that the 3.x derivation hashes whole blocks straight from the password buffer.
    {"rar4_long_password", RarFormat::Rar4, true, SIZE_MAX, "correct horse battery staple, twice: correct horse", true},
    {"rar4_very_long_password", RarFormat::Rar4, false, SIZE_MAX,
     "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstu", true},
    {"rar5_long_password", RarFormat::Rar5, true, SIZE_MAX, "correct horse battery staple, twice: correct horse", true},
    {"rar5_without_check_value", RarFormat::Rar5, false, SIZE_MAX, "secret", false},
};

INSTANTIATE_TEST_SUITE_P(Writer, EncryptedFixture, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumox::testing
