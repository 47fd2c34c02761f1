// Module helpers: executable kinds, DOS date-times, file size and date, and
// the narrow/wide text conversions.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "RAR_DLL.hpp"
#include "TextCodec.hpp"
#include "support/temp_dir.hpp"

namespace archive_test {
namespace {

using Bytes = std::vector<unsigned char>;

// An MZ stub whose new-header pointer leads to Signature (+ machine for PE).
Bytes Executable(const std::string& Signature, uint16_t Machine = 0) {
  // The zeroed 128 bytes leave room for 64 from 0x40 on, which a signature must not exceed.
  Bytes file(0x80, 0);
  file[0] = 'M';
  file[1] = 'Z';
  // The pointer is a little-endian number at 0x3C; one byte is enough for 0x40, the rest staying
  // zero.
  file[0x3C] = 0x40;
  std::copy(Signature.begin(), Signature.end(), file.begin() + 0x40);
  // The machine follows the four signature bytes of a PE header, low byte first: 0x8664 is stored
  // as 64 86. For the two-letter signatures it stays 0.
  file[0x44] = static_cast<unsigned char>(Machine);
  file[0x45] = static_cast<unsigned char>(Machine >> 8);
  return file;
}

TEST(ExecutableKind, TellsAcceptedKindsFromTheHeader) {
  Bytes pointsPastEnd = Executable("");
  pointsPastEnd[0x3D] = 0x10;  // new header at 0x1040, beyond the file
  // Among PE files only machine 0x014C is accepted. Other files starting with MZ pass whatever the
  // new header holds, even if the pointer leads nowhere or the file is too short to have one. The
  // PE signature is given with its length, because the literal alone would end at the first zero
  // byte.
  const struct {
    const char* name;
    Bytes content;
    bool accepted;
  } cases[] = {
      {"32-bit Windows", Executable(std::string("PE\0\0", 4), 0x014C), true},
      {"x86-64", Executable(std::string("PE\0\0", 4), 0x8664), false},
      {"ARM64", Executable(std::string("PE\0\0", 4), 0xAA64), false},
      {"16-bit Windows", Executable("NE"), true},
      {"OS/2 LE", Executable("LE"), true},
      {"OS/2 LX", Executable("LX"), true},
      {"DOS with unknown new header", Executable("ZZ"), true},
      {"DOS pointing past the end", pointsPastEnd, true},
      {"short DOS program", Bytes{'M', 'Z', 0x90, 0x00, 0x03}, true},
      {"RAR archive", Bytes{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}, false},
      {"ELF", Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1}, false},
      {"lone M", Bytes{'M'}, false},
      {"empty", Bytes{}, false},
  };
  vellumox::testing::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = (dir.path() / "f.bin").string();
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before the check. Each case replaces the content of the one before.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.content.data()), static_cast<std::streamsize>(c.content.size()));
    EXPECT_EQ(IsExecutableFile(path), c.accepted) << c.name;
  }
  EXPECT_FALSE(IsExecutableFile((dir.path() / "missing.exe").string()));
  EXPECT_FALSE(IsExecutableFile(dir.path().string()));
}

// Seconds are given in steps of two. The invalid values used below, such as month 13, hour 24,
// minute 60 or step 30, still fit their bit fields, so they do not spill into a neighbour and turn
// into another date.
uint32_t Dos(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s2) {
  return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | s2;
}

// Results count days from 30 December 1899, so noon on 29 February 2000 is 36585.5. The largest
// case ends at step 29, which is 58 seconds, two short of midnight. An invalid date gives 0, as
// does the value 0 itself, whose month and day are both zero.
TEST(DosDateTime, ConvertsWithoutTimeZoneAndRejectsInvalidDates) {
  const struct {
    uint32_t dos;
    double expected;
  } cases[] = {
      {Dos(1980, 1, 1, 0, 0, 0), 29221},
      {Dos(2000, 2, 29, 12, 0, 0), 36585.5},
      {Dos(2021, 6, 15, 13, 45, 15), 44362 + (13 * 3600 + 45 * 60 + 30) / 86400.0},
      {Dos(2107, 12, 31, 23, 59, 29), 75971 + (86400 - 2) / 86400.0},
      {Dos(1999, 2, 29, 0, 0, 0), 0},  // not a leap year
      {Dos(2000, 13, 1, 0, 0, 0), 0},
      {Dos(2000, 0, 1, 0, 0, 0), 0},
      {Dos(2000, 4, 31, 0, 0, 0), 0},
      {Dos(2000, 1, 0, 0, 0, 0), 0},
      {Dos(2000, 1, 1, 24, 0, 0), 0},
      {Dos(2000, 1, 1, 0, 60, 0), 0},
      {Dos(2000, 1, 1, 0, 0, 30), 0},  // 60 seconds
      {0, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(DosDateTimeToDateTime(c.dos), c.expected) << std::hex << c.dos;
}

// Takes the year and month as written; struct tm counts years from 1900 and months from 0.
void SetLocalModificationTime(const std::string& Path, int Year, int Month, int Day, int Hour, int Minute, int Second) {
  std::tm local{};
  local.tm_year = Year - 1900;
  local.tm_mon = Month - 1;
  local.tm_mday = Day;
  local.tm_hour = Hour;
  local.tm_min = Minute;
  local.tm_sec = Second;
  // Lets mktime find out whether summer time applies. A fixed 0 would move the June times by an
  // hour in zones that have it.
  local.tm_isdst = -1;
  const timeval times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  ASSERT_EQ(utimes(Path.c_str(), times), 0);
}

TEST(FileDate, LocalTimeInDosResolution) {
  vellumox::testing::TempDir dir;
  const std::string path = (dir.path() / "f.txt").string();
  std::ofstream(path) << "x";
  // The odd second is cut to the two-second step, so 31 is expected back as 30.
  SetLocalModificationTime(path, 2021, 6, 15, 13, 45, 31);
  EXPECT_DOUBLE_EQ(FileDateOf(path), 44362 + (13 * 3600 + 45 * 60 + 30) / 86400.0);
  // An hour before 1980 in local time there is no DOS date and the result is 0; the first moment
  // of 1980 is the earliest that gives one.
  SetLocalModificationTime(path, 1979, 12, 31, 23, 0, 0);
  EXPECT_EQ(FileDateOf(path), 0);
  SetLocalModificationTime(path, 1980, 1, 1, 0, 0, 0);
  EXPECT_DOUBLE_EQ(FileDateOf(path), 29221);
  EXPECT_EQ(FileDateOf((dir.path() / "missing").string()), 0);
  EXPECT_EQ(FileDateOf(dir.path().string()), 0);
  // Unreadable files give 0 as well (root reads everything, so only check otherwise).
  if (geteuid() != 0) {
    std::filesystem::permissions(path, std::filesystem::perms::none);
    EXPECT_EQ(FileDateOf(path), 0);
  }
}

TEST(FileSize, WholeSizeBeyondFourGiB) {
  vellumox::testing::TempDir dir;
  const std::string path = (dir.path() / "sparse.bin").string();
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // 5,368,709,123 bytes. A size kept in 32 bits would come back as 1,073,741,827. ftruncate sets
  // the length without writing that much data.
  const int64_t size = (int64_t{5} << 30) + 3;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  EXPECT_EQ(FileSizeOf(path), size);
  EXPECT_EQ(FileSizeOf((dir.path() / "missing").string()), 0);
  EXPECT_EQ(FileSizeOf(dir.path().string()), 0);
}

// Runs Probe in a child process that gets a few seconds: a helper that
// blocks on a special file is reported, not left hanging the test program.
template <typename Fn>
bool FinishesAtOnce(Fn Probe) {
  // The result has to travel through the exit status, since the child's memory is its own. _exit
  // skips the exit handlers and buffered output inherited from the test program. A probe that
  // blocks is killed by the alarm signal, so it has not exited normally and counts as failed.
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(5);
    ::_exit(Probe() ? 0 : 1);
  }
  int status = 0;
  // child > 0 is tested first: after a failed fork it is -1, which waitpid would take as any
  // child.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Opening a FIFO for reading waits for a writer, and /dev/zero never reaches an end, so a helper
// has to find out the file type before it opens or reads.
TEST(SpecialFiles, HelpersNeverBlockAndSeeNoFile) {
  vellumox::testing::TempDir dir;
  const std::string fifo = (dir.path() / "fifo.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string socket = (dir.path() / "socket.txt").string();
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, to leave room for the terminating zero that strcpy writes.
  ASSERT_LT(socket.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket.c_str());
  // bind alone creates the socket file, so listening on it is not needed.
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  for (const std::string& path : {fifo, socket, std::string("/dev/zero")}) {
    EXPECT_TRUE(FinishesAtOnce([&] { return FileDateOf(path) == 0; })) << path;
    EXPECT_TRUE(FinishesAtOnce([&] { return FileSizeOf(path) == 0; })) << path;
    EXPECT_TRUE(FinishesAtOnce([&] { return !IsExecutableFile(path); })) << path;
    // Something other than a folder is there, but nothing of it is read.
    EXPECT_TRUE(FinishesAtOnce([&] {
      const ExistingFile found = LookUpExistingFile(path);
      return found.Present && found.Size == 0 && found.Time == 0;
    })) << path;
  }
  ::close(listening);
}

// The one look the component takes before a replace question agrees with
// FileSizeOf and FileDateOf, and sees through links as they do.
TEST(ExistingFile, OneLookGivesPresenceSizeAndTime) {
  vellumox::testing::TempDir dir;
  const std::filesystem::path base = dir.path();
  std::ofstream(base / "f.txt") << "12345";
  SetLocalModificationTime((base / "f.txt").string(), 2021, 6, 15, 13, 45, 31);
  std::ofstream(base / "old.txt") << "x";
  SetLocalModificationTime((base / "old.txt").string(), 1975, 1, 1, 0, 0, 0);
  std::filesystem::create_directory(base / "folder");
  // Link targets are relative and resolve from the folder that holds the link, not from the
  // working directory.
  std::filesystem::create_symlink("f.txt", base / "link");
  std::filesystem::create_symlink("folder", base / "folder_link");
  std::filesystem::create_symlink("missing", base / "dangling");
  // Present means something other than a folder at the end of the links, so a link to a folder and
  // a dangling link both count as absent. old.txt is present although its time is 0, which is why
  // presence has its own field.
  const struct {
    const char* name;
    bool present;
  } cases[] = {{"f.txt", true},   {"old.txt", true},      {"link", true},      {"missing", false},
               {"folder", false}, {"folder_link", false}, {"dangling", false}, {"f.txt/below", false}};
  for (const auto& c : cases) {
    const std::string path = (base / c.name).string();
    const ExistingFile found = LookUpExistingFile(path);
    EXPECT_EQ(found.Present, c.present) << c.name;
    EXPECT_EQ(found.Size, FileSizeOf(path)) << c.name;
    EXPECT_EQ(found.Time, FileDateOf(path)) << c.name;
  }
  // The loop only compares the helpers with each other and would pass if all returned 0, so real
  // values are checked here.
  EXPECT_EQ(LookUpExistingFile((base / "link").string()).Size, 5);
  EXPECT_GT(LookUpExistingFile((base / "link").string()).Time, 0);
  // Unreadable: seen, sized, but without a time, as FileDateOf gives it (root reads everything).
  if (geteuid() != 0) {
    std::filesystem::permissions(base / "f.txt", std::filesystem::perms::none);
    // Size and presence come from the folder's side and need no read permission on the file,
    // whereas the time is withheld.
    const ExistingFile found = LookUpExistingFile((base / "f.txt").string());
    EXPECT_TRUE(found.Present);
    EXPECT_EQ(found.Size, 5);
    EXPECT_EQ(found.Time, FileDateOf((base / "f.txt").string()));
  }
}

// Bytes that are not valid UTF-8 are kept as 0xDC00 plus the byte, so 0xE9 becomes 0xDCE9 and
// turns back into the same byte. Overlong forms and encoded surrogates are treated byte by byte in
// the same way, which lets file names survive the round trip.
TEST(TextCodec, RoundTrips) {
  const struct {
    std::string narrow;
    std::u16string wide;
  } cases[] = {
      {"plain.txt", u"plain.txt"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e",
       u"Gr\u00fc\u00dfe"},
      {"\xe6\x97\xa5\xe6\x9c\xac", u"\u65e5\u672c"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"caf\xe9", u"caf\xdce9"},                // a stray Latin-1 byte is kept
      {"\xc3", u"\xdcc3"},                      // truncated sequence
      {"\xed\xa0\x80", u"\xdced\xdca0\xdc80"},  // an encoded surrogate is no character
      {"\xc0\xaf", u"\xdcc0\xdcaf"},            // overlong form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vellumox::ansiToWide(c.narrow), c.wide) << c.narrow;
    EXPECT_EQ(vellumox::wideToAnsi(c.wide), c.narrow) << c.narrow;
  }
  // These work in one direction only. 0xD800 stands for no byte, and 0xDC10 would mean 0x10, which
  // is valid on its own and never kept that way. Both become U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(vellumox::wideToAnsi(u"\xd800x"), "\xef\xbf\xbdx");
  EXPECT_EQ(vellumox::wideToAnsi(u"\xdc10"), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace archive_test
