// The callback protocol, checksums, limits and damage, on small archives
// written for the purpose (stored data only).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>

#include "support/corpus.hpp"
#include "support/engine_client.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {

namespace fs = std::filesystem;

// Drives the engine's read-header and process calls over archives that are mostly built in memory
// with RarWriter, then judges the run by return codes, callback records and what lies on disk. The
// shared fixture gives a test its own temporary folder, where the archive and the "out"
// destination sit side by side. Order matters with a handle: callbacks are set before the call
// that triggers them, and a successful readHeader comes before the process call for that entry.
// Writer entries are adjusted before the archive is written.
constexpr uint64_t kMiB = uint64_t{1} << 20;

// A byte depends on its index alone, so the content is the same on each run: index 7 gives 7 * 131
// + 1 = 918, masked to 150. The i / 7 term shifts the sequence slowly, so misplaced or repeated
// pieces show up in a comparison.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// A missing folder counts as holding no file, and so does a tree of empty folders: an aborted
// extraction may leave folders, but no content.
bool holdsNoFile(const fs::path& dir) {
  if (!fs::exists(dir)) return true;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) return false;
  return true;
}

// Extracts every entry; returns the codes in order.
std::vector<int> extractEach(EngineHandle& handle, const fs::path& dest, int operation = RAR_EXTRACT) {
  // A failing process call does not end the loop; its code is stored and the next header is read.
  // The loop ends on any nonzero header code, which is dropped, so a caller notices an early stop
  // only by the length of the list.
  std::vector<int> codes;
  ListedEntry entry;
  while (handle.readHeader(entry) == 0) codes.push_back(handle.process(operation, dest.c_str()));
  return codes;
}

// GoogleTest builds a new fixture object for each test, so tmp_ is never shared between tests.
// out() only names a path; nothing creates that folder until a test or the engine does.
class Fixture : public ::testing::Test {
 protected:
  fs::path write(const RarWriter& w, const std::string& name = "t.rar") { return w.writeTo(tmp_.path() / name); }
  fs::path out() const { return tmp_.path() / "out"; }
  TempDir tmp_;
};

using Progress = Fixture;

// Each report points at the bytes it counts, still there while the callback
// runs: a caller may read them (to hash them, say) instead of the file.
TEST_F(Progress, EachReportHoldsItsBytesInLargePiecesAndOncePerSmallEntry) {
  for (RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
    RarWriter w(format);
    // The size is 100 bytes past a multiple of 1 MiB, so the final piece may be short. That is why
    // the size check below leaves out the last report.
    const std::string big = pattern(3 * kMiB + 100);
    w.file("big.bin", big);
    w.file("a.txt", "small");
    w.file("b.txt", "tiny");
    EngineHandle handle(write(w), RAR_OM_EXTRACT);
    ASSERT_TRUE(handle.opened());
    std::string seen;
    // The bytes are copied during the callback, because the pointer is only relied on while it
    // runs.
    handle.onData = [&](const uint8_t* data, size_t size) { seen.append(reinterpret_cast<const char*>(data), size); };
    ListedEntry entry;
    ASSERT_EQ(handle.readHeader(entry), 0);
    ASSERT_EQ(handle.process(RAR_EXTRACT, out().c_str()), 0);
    const auto& reports = handle.progressReports;
    ASSERT_GE(reports.size(), 2u);
    for (size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_GE(reports[i], 64 * 1024) << "report " << i;
    EXPECT_EQ(std::accumulate(reports.begin(), reports.end(), uint64_t{0}), big.size());
    // A plain bool comparison keeps a failure from printing two strings of 3 MiB.
    EXPECT_TRUE(seen == big) << "the reports' data differs from the entry's";
    for (const char* name : {"a.txt", "b.txt"}) {
      // This empties the same vector that reports refers to, so the large entry's checks have to
      // come first.
      handle.progressReports.clear();
      seen.clear();
      ASSERT_EQ(handle.readHeader(entry), 0);
      EXPECT_EQ(entry.name, name);
      ASSERT_EQ(handle.process(RAR_TEST), 0);
      // One report with the whole size is required: 5 for a.txt, then 4 for b.txt.
      EXPECT_EQ(handle.progressReports, std::vector<uint64_t>{entry.unpSize});
      EXPECT_EQ(seen, name[0] == 'a' ? "small" : "tiny");
    }
    EXPECT_EQ(sha256OfFile(out() / "big.bin"), sha256OfBytes(big.data(), big.size()));
  }
}

TEST_F(Progress, AbortLeavesNoPartialFileAndTheHandleClosable) {
  RarWriter w(RarFormat::Rar5);
  w.file("big.bin", pattern(3 * kMiB));
  w.file("next.txt", "after");
  EngineHandle handle(write(w), RAR_OM_EXTRACT);
  // A negative answer cancels the entry, here at the very first report, and process turns it into
  // ERAR_UNKNOWN.
  handle.onProgress = [](uint64_t) { return -1; };
  ListedEntry entry;
  ASSERT_EQ(handle.readHeader(entry), 0);
  EXPECT_EQ(handle.process(RAR_EXTRACT, out().c_str()), ERAR_UNKNOWN);
  EXPECT_TRUE(holdsNoFile(out()));
  EXPECT_EQ(handle.close(), 0);
}

using Checksums = Fixture;

TEST_F(Checksums, AMismatchIsBadDataAndTheFileIsRemoved) {
  struct Case {
    const char* what;
    RarFormat format;
    bool blake2;
  };
  for (const Case& c : {Case{"rar4 crc", RarFormat::Rar4, false}, Case{"rar5 crc", RarFormat::Rar5, false},
                        Case{"rar5 blake2", RarFormat::Rar5, true}}) {
    SCOPED_TRACE(c.what);
    RarWriter w(c.format);
    RarEntry& bad = w.file("bad.txt", "the stored content");
    if (c.blake2) {
      bad.blake2 = true;
      // With the CRC left in, it could catch the damage by itself and the case would prove nothing
      // about BLAKE2.
      bad.withCrc = false;
    }
    w.file("good.txt", "fine");
    const fs::path archive = write(w, std::string(c.what) + ".rar");
    // Damage one data byte: the header stays valid, only the content check can tell.
    Bytes bytes = readBytes(archive);
    const std::string needle = "the stored content";
    auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    // Stored data lies in the archive as plain text, so the search finds it. The assertion must
    // precede the write through the iterator. Flipping 0x20 turns the leading "t" (0x74) into "T"
    // (0x54), and the length stays the same.
    ASSERT_NE(at, bytes.end());
    *at ^= 0x20;
    writeBytes(archive, bytes);

    const fs::path dest = out() / c.what;
    EngineHandle extract(archive, RAR_OM_EXTRACT);
    EXPECT_EQ(extractEach(extract, dest), (std::vector<int>{ERAR_BAD_DATA, 0}));
    EXPECT_FALSE(fs::exists(dest / "bad.txt"));
    EXPECT_TRUE(fs::exists(dest / "good.txt"));
    EngineHandle test(archive, RAR_OM_EXTRACT);
    // All three cases share this path, which works because testing must not create even the
    // destination folder.
    const fs::path untouched = out() / "test";
    EXPECT_EQ(extractEach(test, untouched, RAR_TEST), (std::vector<int>{ERAR_BAD_DATA, 0}));
    EXPECT_FALSE(fs::exists(untouched));
  }
}

TEST_F(Fixture, ExtractionToAnExplicitFileName) {
  RarWriter w(RarFormat::Rar4);
  w.file("deep/dir/name.txt", "content");
  EngineHandle handle(write(w), RAR_OM_EXTRACT);
  ListedEntry entry;
  ASSERT_EQ(handle.readHeader(entry), 0);
  fs::create_directories(out());
  const fs::path target = out() / "chosen.txt";
  // With no destination folder and a full target name, the entry's own path "deep/dir/name.txt"
  // plays no part in where the file goes.
  ASSERT_EQ(handle.process(RAR_EXTRACT, nullptr, target.c_str()), 0);
  EXPECT_EQ(sha256OfFile(target), sha256OfBytes("content", 7));
  EXPECT_FALSE(fs::exists(out() / "deep"));
}

TEST_F(Fixture, StoredNamesPassThroughAndNothingLandsOutsideTheDestination) {
  RarWriter w(RarFormat::Rar5);
  w.file("../escape.txt", "x");
  w.file("/abs/file.txt", "y");
  const fs::path archive = write(w);
  const EngineRun listing = listAll(archive);
  ASSERT_EQ(listing.failure(), 0);
  const auto& listed = listing.entries;
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "../escape.txt");
  EXPECT_EQ(listed[1].name, "/abs/file.txt");
  // One level below out(), so that "../escape.txt" taken literally would land in out(), still
  // within the temporary folder, where the check can see it.
  const fs::path dest = out() / "inner";
  EngineHandle handle(archive, RAR_OM_EXTRACT);
  // The codes are ignored on purpose of the check: refusing an entry or renaming it are both
  // acceptable, as long as nothing appears at the outside paths.
  extractEach(handle, dest);
  EXPECT_FALSE(fs::exists(out() / "escape.txt"));
  EXPECT_FALSE(fs::exists("/abs/file.txt"));
}

TEST_F(Fixture, ArchiveBehindAnExecutableStubIsFound) {
  RarWriter w(RarFormat::Rar5);
  w.file("inside.txt", "sfx");
  Bytes stub(300 * 1024, 0x90);
  stub[0] = 'M';
  stub[1] = 'Z';
  Bytes archive = w.bytes();
  // The archive now begins at offset 307200, so the engine has to search past the stub for the
  // signature.
  stub.insert(stub.end(), archive.begin(), archive.end());
  const fs::path path = tmp_.path() / "sfx.exe";
  writeBytes(path, stub);
  EngineHandle handle(path, RAR_OM_EXTRACT);
  ASSERT_TRUE(handle.opened());
  EXPECT_EQ(extractEach(handle, out()), std::vector<int>{0});
  EXPECT_EQ(sha256OfFile(out() / "inside.txt"), sha256OfBytes("sfx", 3));
}

TEST_F(Fixture, OpenFailsCleanlyOnWhatIsNoArchive) {
  const fs::path text = tmp_.path() / "plain.txt";
  writeBytes(text, Bytes(1000, 'a'));
  struct Case {
    fs::path path;
    unsigned code;
  };
  // A readable file without a signature is a bad archive, while a missing path and a folder both
  // count as failing to open.
  for (const Case& c :
       {Case{text, ERAR_BAD_ARCHIVE}, Case{tmp_.path() / "missing.rar", ERAR_EOPEN}, Case{tmp_.path(), ERAR_EOPEN}}) {
    EngineHandle handle(c.path, RAR_OM_LIST);
    EXPECT_FALSE(handle.opened()) << c.path;
    EXPECT_EQ(handle.openResult(), c.code) << c.path;
  }
}

using Limits = Fixture;

// A dictionary beyond the memory limit fails with 11 before anything is allocated.
TEST_F(Limits, DictionaryAboveTheMemoryLimitIsOutOfMemory) {
  RarWriter w(RarFormat::Rar5);
  RarEntry& huge = w.file("huge.bin", "data");
  // The window is 128 KiB shifted left by the field at bit 10: 15 gives 4 GiB, and 5 below gives 4
  // MiB. The four data bytes are no real packed stream, so the refusal has to come before
  // decoding.
  huge.rar5CompressionInfo = (uint64_t{3} << 7) | (uint64_t{15} << 10);  // method 3, 4 GiB window
  RarEntry& small = w.file("small.bin", "data");
  small.rar5CompressionInfo = (uint64_t{3} << 7) | (uint64_t{5} << 10);  // 4 MiB window
  const fs::path archive = write(w);
  {
    EngineHandle handle(archive, RAR_OM_EXTRACT);
    ListedEntry entry;
    ASSERT_EQ(handle.readHeader(entry), 0);
    EXPECT_EQ(handle.process(RAR_TEST), ERAR_NO_MEMORY);
  }
  ::setenv("VELLUMOX_MEMORY_LIMIT_MB", "1", 1);
  // The variable is set only while the handle is constructed, so the test relies on the limit
  // being read at opening. It is removed before any assertion can return early and leave it to
  // later tests.
  EngineHandle handle(archive, RAR_OM_EXTRACT);
  ::unsetenv("VELLUMOX_MEMORY_LIMIT_MB");
  ListedEntry entry;
  ASSERT_EQ(handle.readHeader(entry), 0);
  // The 4 GiB entry is passed over without decoding, so the 4 MiB window is what meets the 1 MiB
  // limit.
  ASSERT_EQ(handle.process(RAR_SKIP), 0);
  ASSERT_EQ(handle.readHeader(entry), 0);
  EXPECT_EQ(handle.process(RAR_TEST), ERAR_NO_MEMORY);
}

// Damaged headers and data: an error code of the interface, never a crash or a hang.
TEST_F(Limits, DamageEndsWithACodeOfTheInterface) {
  RarWriter w(RarFormat::Rar4);
  w.file("one.txt", pattern(5000));
  w.file("two.txt", pattern(7000));
  const Bytes whole = w.bytes();
  // Cut at many points, and flip a byte at many points.
  for (size_t cut = 8; cut < whole.size(); cut += 97) {
    for (bool flip : {false, true}) {
      // Each round starts from the intact bytes, so damage never adds up. Offset 8 is already past
      // the 7-byte RAR 4 marker.
      Bytes damaged = whole;
      if (flip)
        damaged[cut] ^= 0x55;
      else
        damaged.resize(cut);
      const fs::path path = tmp_.path() / "damaged.rar";
      writeBytes(path, damaged);
      EngineHandle handle(path, RAR_OM_EXTRACT);
      if (!handle.opened()) {
        EXPECT_NE(handle.openResult(), 0u);
        continue;
      }
      ListedEntry entry;
      int rc = 0;
      int steps = 0;
      // The archive has two entries, so ten successful headers mean the reader is going round in
      // circles. The tenth sets steps to 10 and ends the loop, and the check after it fails
      // instead of the test hanging.
      while ((rc = handle.readHeader(entry)) == 0 && ++steps < 10) {
        const int processed = handle.process(RAR_TEST);
        EXPECT_TRUE(processed == 0 || (processed >= ERAR_NO_MEMORY && processed <= ERAR_UNKNOWN)) << processed;
      }
      EXPECT_LT(steps, 10);
      // ERAR_END_ARCHIVE lies just below the range of error codes, so it is allowed separately,
      // and only for a header read.
      EXPECT_TRUE(rc == ERAR_END_ARCHIVE || (rc >= ERAR_NO_MEMORY && rc <= ERAR_UNKNOWN)) << rc;
    }
  }
}

using Passwords = Fixture;

TEST_F(Passwords, EncryptedHeadersAskDuringTheFirstHeaderRead) {
  const CorpusCase& c = corpusCase("test_read_format_rar5_encrypted_filenames");
  struct Case {
    const char* what;
    int answer;
    std::string password;
    int code;
  };
  for (const Case& k : {Case{"refused", -1, "", ERAR_UNKNOWN}, Case{"empty", 0, "", ERAR_BAD_DATA},
                        Case{"wrong", 0, "wrong", ERAR_BAD_DATA}, Case{"right", 0, *c.password, 0}}) {
    SCOPED_TRACE(k.what);
    EngineHandle handle(c.openWith, RAR_OM_LIST);
    ASSERT_TRUE(handle.opened());
    EXPECT_TRUE(handle.archiveFlags() & ROADF_ENCHEADERS);
    // Opening already reports the encrypted headers but asks for nothing, which is why the
    // callback can still be set after it.
    EXPECT_EQ(handle.passwordRequests, 0);
    handle.onPassword = [&](std::string& out) {
      out = k.password;
      return k.answer;
    };
    ListedEntry entry;
    EXPECT_EQ(handle.readHeader(entry), k.code);
    // Exactly one request, even for a wrong password: the engine does not ask again within the
    // read.
    EXPECT_EQ(handle.passwordRequests, 1);
    if (k.code == 0) {
      EXPECT_EQ(entry.name, c.entries.at(0).path);
    }
    EXPECT_EQ(handle.close(), 0);
  }
}

TEST_F(Passwords, AWrongPasswordWritesNothing) {
  const CorpusCase& c = corpusCase("test_read_format_rar5_encrypted");
  EngineHandle handle(c.openWith, RAR_OM_EXTRACT);
  handle.onPassword = [](std::string& out) {
    out = "wrong";
    return 0;
  };
  // The plain entries come out; the encrypted ones fail on their check value.
  EXPECT_EQ(extractEach(handle, out()), (std::vector<int>{0, ERAR_BAD_DATA, 0, ERAR_BAD_DATA}));
  EXPECT_TRUE(fs::exists(out() / "a.txt"));
  EXPECT_FALSE(fs::exists(out() / "b.txt"));
  EXPECT_FALSE(fs::exists(out() / "d.txt"));
}

using Times = Fixture;

// Windows file times span the years 1601 to 60056. One beyond what the file
// system stores lands on its nearest end (or is kept where it can be), and is
// never wrapped into another century.
TEST_F(Times, FarWindowsTimesAreClampedNotWrapped) {
  const auto fileTime = [](uint64_t ticks) {
    RarExtraRecord record{3, {0x02}};  // time record: modification time, Windows format
    // Low byte first, after the flag byte: ticks of 0x0102 append 02 01 and six zeros.
    for (int i = 0; i < 8; ++i) record.payload.push_back(static_cast<uint8_t>(ticks >> (8 * i)));
    return record;
  };
  constexpr uint64_t k1900 = 94354848000000000ULL;  // 1900-01-01, in 100 ns ticks since 1601
  RarWriter w(RarFormat::Rar5);
  w.file("1601.txt", "a").extraRecords.push_back(fileTime(0));
  // One extra tick puts the time 100 ns past a full second, so a fraction before 1970 is covered
  // too.
  w.file("1900.txt", "b").extraRecords.push_back(fileTime(k1900 + 1));
  // Read as a signed number this would be -1, just before 1601, and the check on late would fail.
  w.file("60056.txt", "c").extraRecords.push_back(fileTime(UINT64_MAX));
  EngineHandle handle(write(w), RAR_OM_EXTRACT);
  ASSERT_TRUE(handle.opened());
  EXPECT_EQ(extractEach(handle, out()), (std::vector<int>{0, 0, 0}));
  const auto mtime = [&](const char* name) {
    struct stat st {};
    // ASSERT_EQ cannot be used in a lambda that returns a value. If stat fails, the zeroed time is
    // returned and the 1900 check fails as well.
    EXPECT_EQ(::stat((out() / name).c_str(), &st), 0) << name;
    return st.st_mtim;
  };
  const timespec early = mtime("1601.txt"), nineteenHundred = mtime("1900.txt"), late = mtime("60056.txt");
  EXPECT_GE(early.tv_sec, -11644473600LL);  // 1601-01-01
  // Equality is allowed because both times may be clamped to the same earliest value.
  EXPECT_LE(early.tv_sec, nineteenHundred.tv_sec);
  // 1900 itself, or the earliest the file system stores (1901-12-13 on ext4).
  EXPECT_LE(nineteenHundred.tv_sec, INT32_MIN + 0LL);
  // A file system with signed 32-bit seconds ends at 2147483647, the lowest value accepted here; a
  // wrapped, negative time falls below it.
  EXPECT_GE(late.tv_sec, INT32_MAX) << "60056 or the latest the file system stores";
}

}  // namespace
}  // namespace vellumox::testing
