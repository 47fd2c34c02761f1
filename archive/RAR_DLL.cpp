#include "RAR_DLL.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#ifndef VELLUMOX_ENGINE_FILE
#error "VELLUMOX_ENGINE_FILE must name the engine's file"
#endif

const char* const DefaultDllName = VELLUMOX_ENGINE_FILE;

RAROpenArchiveFn RAROpenArchive = nullptr;
RAROpenArchiveExFn RAROpenArchiveEx = nullptr;
RARCloseArchiveFn RARCloseArchive = nullptr;
RARReadHeaderFn RARReadHeader = nullptr;
RARReadHeaderExFn RARReadHeaderEx = nullptr;
RARProcessFileFn RARProcessFile = nullptr;
RARSetCallbackFn RARSetCallback = nullptr;
RARSetChangeVolProcFn RARSetChangeVolProc = nullptr;
RARSetProcessDataProcFn RARSetProcessDataProc = nullptr;
RARSetPasswordFn RARSetPassword = nullptr;
RARGetDllVersionFn RARGetDllVersion = nullptr;

bool DllLoaded = false;

RARGetLastReasonFn RARGetLastReason = nullptr;
RARGetOpenReasonFn RARGetOpenReason = nullptr;
RARGetNoticeFn RARGetNotice = nullptr;
RARGetEntryDetailsFn RARGetEntryDetails = nullptr;
RARGetDetailsVersionFn RARGetDetailsVersion = nullptr;

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t daysFromCivil(int64_t Year, unsigned Month, unsigned Day) {
  Year -= Month <= 2;
  const int64_t era = (Year >= 0 ? Year : Year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(Year - era * 400);
  const unsigned doy = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsLeapYear(unsigned Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

unsigned DaysInMonth(unsigned Year, unsigned Month) {
  static constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeapYear(Year) ? 29 : days[Month - 1];
}

// Closes a descriptor on every path.
struct FileDescriptor {
  int fd;
  explicit FileDescriptor(int Fd) : fd(Fd) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
};

// Opens a regular file for reading and nothing else: a FIFO, socket or
// device would block the open or a read, or act on the device. The type is
// checked before opening, and again on the descriptor, which is opened
// without blocking in case the name changed in between.
int OpenRegularFile(const std::string& Name) {
  struct stat info {};
  if (::stat(Name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  const int fd = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t le16(const unsigned char* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }
uint32_t Le32(const unsigned char* P) {
  return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) | (static_cast<uint32_t>(P[2]) << 16) |
         (static_cast<uint32_t>(P[3]) << 24);
}

// Reads up to Size bytes at Offset; returns how many arrived.
size_t ReadAt(int Fd, uint64_t Offset, unsigned char* Out, size_t Size) {
  size_t done = 0;
  while (done < Size) {
    const ssize_t got = ::pread(Fd, Out + done, Size - done, static_cast<off_t>(Offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

constexpr uint16_t kMachineI386 = 0x014C;

}  // namespace

TDateTime DosDateTimeToDateTime(uint32_t DosDateTime) {
  const uint32_t date = DosDateTime >> 16;
  const uint32_t time = DosDateTime & 0xFFFF;
  const unsigned year = 1980 + (date >> 9);
  const unsigned month = (date >> 5) & 0x0F;
  const unsigned day = date & 0x1F;
  const unsigned hour = time >> 11;
  const unsigned minute = (time >> 5) & 0x3F;
  const unsigned second = (time & 0x1F) * 2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
    return 0;
  // TDateTime day 0 is 1899-12-30.
  const int64_t days = daysFromCivil(year, month, day) - daysFromCivil(1899, 12, 30);
  return static_cast<double>(days) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

namespace {

// A last-write time as a local DOS date-time, as a TDateTime; 0 when it has no DOS form.
TDateTime LocalDosDateOf(time_t Mtime) {
  std::tm local{};
  if (::localtime_r(&Mtime, &local) == nullptr) return 0;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0;
  // The DOS form keeps even seconds only.
  const uint32_t dos = (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
                       (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
                       (static_cast<uint32_t>(local.tm_min) << 5) | (static_cast<uint32_t>(local.tm_sec / 2) & 0x1F);
  return DosDateTimeToDateTime(dos);
}

}  // namespace

TDateTime FileDateOf(const std::string& FileName) {
  const FileDescriptor file(OpenRegularFile(FileName));
  if (file.fd < 0) return 0;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return 0;
  return LocalDosDateOf(info.st_mtime);
}

int64_t FileSizeOf(const std::string& FileName) {
  struct stat info {};
  if (::stat(FileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<int64_t>(info.st_size);
}

ExistingFile LookUpExistingFile(const std::string& FileName) {
  ExistingFile existing;
  struct stat info {};
  if (::stat(FileName.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return existing;
  existing.Present = true;
  if (!S_ISREG(info.st_mode)) return existing;
  existing.Size = static_cast<int64_t>(info.st_size);
  // FileDateOf's rule without opening the file: a time only for a file that could be read.
  if (::faccessat(AT_FDCWD, FileName.c_str(), R_OK, AT_EACCESS) == 0) existing.Time = LocalDosDateOf(info.st_mtime);
  return existing;
}

bool IsExecutableFile(const std::string& Path) {
  const FileDescriptor file(OpenRegularFile(Path));
  if (file.fd < 0) return false;
  unsigned char dos[0x40];
  const size_t dosSize = ReadAt(file.fd, 0, dos, sizeof dos);
  if (dosSize < 2 || dos[0] != 'M' || dos[1] != 'Z') return false;
  // Too short to point at a newer header: a plain DOS program.
  if (dosSize < sizeof dos) return true;
  unsigned char next[6];
  const size_t nextSize = ReadAt(file.fd, Le32(dos + 0x3C), next, sizeof next);
  if (nextSize == sizeof next && next[0] == 'P' && next[1] == 'E' && next[2] == 0 && next[3] == 0)
    return le16(next + 4) == kMachineI386;  // x86-64, ARM64 and the rest are not accepted
  // NE (16-bit Windows), LE/LX (OS/2) and a plain DOS program are all accepted kinds.
  return true;
}
