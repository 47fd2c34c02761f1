// The test writer against real archives: an archive written with the same
// content is listed by the engine exactly like the real one, and extracts.
#include "support/rar_writer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include <vellumox/rar_interface.h>

#include "support/engine_client.hpp"
#include "sandbox.hpp"
#include "support/corpus.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vellumox::testing;

// Nanoseconds in a second: the writer's times are nanosecond counts, while the tests give whole
// seconds.
constexpr int64_t kSecond = 1'000'000'000;

// The instant a DOS date-time names in local time, as the RAR 4 header stores it.
int64_t fromDosTime(uint32_t dos) {
  // The value packs, from the top, 7 bits of year since 1980, 4 of month, 5 of day, 5 of hour, 6
  // of minute and 5 of seconds halved. For 0x3eda76b7 the year field is 31, giving tm_year 111
  // since tm counts from 1900; month 6 becomes tm_mon 5, and the seconds field 23 becomes 46.
  tm t{};
  t.tm_year = static_cast<int>((dos >> 25) + 80);
  t.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
  t.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
  t.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
  t.tm_min = static_cast<int>((dos >> 5) & 0x3F);
  t.tm_sec = static_cast<int>((dos & 0x1F) * 2);
  // Lets mktime work out whether daylight saving applied at that local time.
  t.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&t)) * kSecond;
}

// Writes the archive to a temporary folder, lists it and the real one through the engine, and
// compares entry by entry.
void expectSameListing(const fs::path& real, const RarWriter& writer) {
  TempDir dir;
  const fs::path written = writer.writeTo(dir.path() / "written.rar");
  const EngineRun realRun = listAll(real);
  const EngineRun writtenRun = listAll(written);
  const auto& expected = realRun.entries;
  const auto& got = writtenRun.entries;
  EXPECT_EQ(realRun.endCode, ERAR_END_ARCHIVE);
  EXPECT_EQ(writtenRun.endCode, ERAR_END_ARCHIVE);
  // Must stop the test on a mismatch, because the loop indexes both lists with one counter.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, expected[i].name) << i;
    EXPECT_EQ(got[i].unpSize, expected[i].unpSize) << got[i].name;
    EXPECT_EQ(got[i].hostOs, expected[i].hostOs) << got[i].name;
    EXPECT_EQ(got[i].crc, expected[i].crc) << got[i].name;
    EXPECT_EQ(got[i].attributes, expected[i].attributes) << got[i].name;
    EXPECT_EQ(got[i].dosTime, expected[i].dosTime) << got[i].name;
    EXPECT_EQ(got[i].isDirectory(), expected[i].isDirectory()) << got[i].name;
  }
}

TEST(RarWriter, Rar5ListsLikeARealArchive) {
  // Entries are compared by position, so they are added in the real archive's order.
  RarWriter w(RarFormat::Rar5);
  w.file("file.txt", "1234\n").mtimeNs = 1555533112 * kSecond;
  RarEntry& link = w.symlink("symlink.txt", "file.txt");
  link.mtimeNs = 1555533143 * kSecond;
  // Link type bits (0120000) with permissions 0755, as a Unix mode.
  link.attributes = 0120755;
  RarEntry& dirLink = w.symlink("dirlink", "dir");
  dirLink.linkTargetIsDirectory = true;
  dirLink.mtimeNs = 1555535433 * kSecond;
  dirLink.attributes = 0120755;
  w.directory("dir").mtimeNs = 1555535430 * kSecond;
  expectSameListing(corpusCase("test_read_format_rar5_symlink").openWith, w);
}

TEST(RarWriter, Rar4ListsLikeARealArchive) {
  RarWriter w(RarFormat::Rar4);
  const std::string text = "test text document\r\n";
  // The real listing holds DOS local times; converting them with the same time zone rules keeps
  // the comparison independent of the machine's zone.
  w.file("test.txt", text).mtimeNs = fromDosTime(0x3eda76b7);
  w.symlink("testlink", "test.txt").mtimeNs = fromDosTime(0x3ed84cd1);
  w.file("testdir\\test.txt", text).mtimeNs = fromDosTime(0x3eda7763);
  w.directory("testdir").mtimeNs = fromDosTime(0x3eda7763);
  w.directory("testemptydir").mtimeNs = fromDosTime(0x3ed5ab9d);
  expectSameListing(corpusCase("test_read_format_rar").openWith, w);
}

// Volumes, BLAKE2sp, nanosecond times, Windows attributes and every RAR 5
// redirection kind, read back through extraction.
TEST(RarWriter, VolumesAndRecordsExtract) {
  for (RarFormat format : {RarFormat::Rar5, RarFormat::Rar4}) {
    SCOPED_TRACE(format == RarFormat::Rar5 ? "RAR 5" : "RAR 4");
    const bool rar5 = format == RarFormat::Rar5;
    Sandbox box;
    RarWriter w(format);
    std::string big(5000, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values before repeating, so misplaced
    // pieces show up.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    RarEntry& spread = w.file(rar5 ? "dir/big.bin" : "dir\\big.bin", big);
    spread.blake2 = rar5;
    // Only the RAR 5 pass asks for a fraction of a second; RAR 4 is checked with whole seconds.
    spread.mtimeNs = 1'600'000'000 * kSecond + (rar5 ? 123'456'789 : 0);
    w.directory("dir").mtimeNs = 1'500'000'000 * kSecond;  // after its content: applied last all the same
    RarEntry& windows = w.file("readonly.txt", "ro");
    windows.host = RarHost::Windows;
    windows.attributes = 0x21;
    w.symlink("link", "readonly.txt");
    if (rar5) {
      w.hardLink("hard", "dir/big.bin");
      w.fileCopy("copy", "dir/big.bin");
    }
    fs::create_directory(box.base() / "v");
    const auto volumes = w.writeVolumes(box.base() / "v", "set", 1500);
    // Three volumes of 1500 bytes hold 4500, less than the 5000 data bytes, so a fourth is needed.
    ASSERT_EQ(volumes.size(), 4u);
    EXPECT_EQ(volumes.front().filename(), "set.part1.rar");

    // Only the first volume is passed; the engine has to find the others itself.
    const EngineRun run = extractAll(volumes.front(), box.dest());
    ASSERT_EQ(run.openResult, ERAR_SUCCESS);
    EXPECT_EQ(run.endCode, ERAR_END_ARCHIVE);
    // A file spread over volumes counts as one entry. RAR 5 adds the hard link and the copy to the
    // four common entries.
    ASSERT_EQ(run.entries.size(), rar5 ? 6u : 4u);
    for (const auto& e : run.entries) EXPECT_EQ(e.code, ERAR_SUCCESS) << e.name;
    EXPECT_EQ(readFile(box.dest() / "dir/big.bin"), big);
    EXPECT_EQ(fs::read_symlink(box.dest() / "link"), "readonly.txt");
    // The read-only bit in 0x21 must have removed the owner's write permission.
    EXPECT_EQ(fs::status(box.dest() / "readonly.txt").permissions() & fs::perms::owner_write, fs::perms::none);
    struct stat st {};
    ASSERT_EQ(::stat((box.dest() / "dir/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, rar5 ? 123'456'789 : 0);
    ASSERT_EQ(::lstat((box.dest() / "dir").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
    if (rar5) {
      EXPECT_EQ(readFile(box.dest() / "hard"), big);
      EXPECT_EQ(readFile(box.dest() / "copy"), big);
    }
  }
}

// The streaming writer (benchmark workloads) writes the very bytes of the in-memory one.
TEST(RarWriter, StreamedArchiveIsTheSameBytes) {
  for (RarFormat format : {RarFormat::Rar5, RarFormat::Rar4}) {
    TempDir dir;
    RarWriter w(format);
    w.directory("d");
    w.file("d/a.bin", std::string(70'000, 'a')).blake2 = format == RarFormat::Rar5;
    w.file("empty", "");
    w.symlink("link", "d/a.bin");
    RarFileWriter streamed(dir.path() / "s.rar", format);
    // Feeds the very entries of the in-memory writer, so a difference can only come from how they
    // are written.
    for (const RarEntry& e : w.entries()) streamed.add(e);
    // The archive must be finished before its bytes are compared.
    streamed.finish();
    EXPECT_EQ(readBytes(dir.path() / "s.rar"), w.bytes()) << (format == RarFormat::Rar5 ? "RAR 5" : "RAR 4");
  }
}

TEST(RarWriter, WrongBlake2IsCaught) {
  Sandbox box;
  RarWriter w(RarFormat::Rar5);
  RarEntry& e = w.file("f", "content");
  e.blake2 = true;
  e.withCrc = false;
  Bytes bytes = w.bytes();
  // Without a CRC32 only the digest can tell the data was changed.
  const std::string marker = "content";
  // Finding the text shows that the content is stored as it is, and gives the place to change.
  auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  ASSERT_NE(at, bytes.end());
  *at ^= 0x01;  // the data now differs from the digest
  writeBytes(box.base() / "b.rar", bytes);
  const EngineRun run = extractAll(box.base() / "b.rar", box.dest());
  // The damaged file is still reported as an entry, with its own code.
  ASSERT_EQ(run.entries.size(), 1u);
  EXPECT_EQ(run.entries[0].code, ERAR_BAD_DATA);
  // The bytes were changed without changing their number, so only the check at the end can fail;
  // the file must then not appear at all.
  EXPECT_TRUE(fs::is_empty(box.dest()));
}

}  // namespace
