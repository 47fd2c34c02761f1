/*
 * Maps an entry's stored attributes to the permission bits and times its output receives. The mode
 * functions only compute, masking with one umask kept for the whole process; applyMode sets a mode
 * on an open descriptor. fileTimes only fills a structure for the caller to pass on.
 */
#include "output/file_metadata.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vellumox::engine::output {
namespace {

mode_t readUmask() {
  // /proc reports it without changing it; umask() itself can only be read by setting it.
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        found = true;
        break;
      }
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(value & 0777);
  }
  const mode_t old = ::umask(022);
  ::umask(old);
  return old & 0777;
}

// The kernel clamps a time to what the file system stores (ext4: 1901 to 2446).
timespec toTimespec(const Timestamp& time) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(time.seconds);
  t.tv_nsec = static_cast<long>(time.nanoseconds);
  return t;
}

}  // namespace

mode_t processUmask() {
  // The static is initialised once even when threads arrive together; later changes of the umask
  // are not seen.
  static const mode_t mask = readUmask();
  return mask;
}

mode_t fileMode(const EntryMetadata& metadata) {
  mode_t mode = 0644;
  if (metadata.unixMode) {
    // A stored 04775 becomes 0775 here, and a umask of 022 then leaves 0755. Unix bits win over
    // Windows attributes.
    mode = static_cast<mode_t>(*metadata.unixMode & 0777);
  } else if (metadata.windowsAttributes && (*metadata.windowsAttributes & 0x01)) {
    mode = 0444;
  }
  return mode & ~processUmask();
}

mode_t directoryMode(const EntryMetadata& metadata) {
  mode_t mode = 0755;
  if (metadata.unixMode) mode = static_cast<mode_t>(*metadata.unixMode & 0777);
  return mode & ~processUmask();
}

int applyMode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0) return 0;
  const int error = errno;
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP ? 0 : error;
}

FileTimes fileTimes(const EntryMetadata& metadata) {
  FileTimes t{};
  // Setting a time below overwrites its UTIME_OMIT; when neither is set, `any` stays false and the
  // caller can skip the call.
  t.times[0].tv_nsec = UTIME_OMIT;
  t.times[1].tv_nsec = UTIME_OMIT;
  if (metadata.accessTime) {
    t.times[0] = toTimespec(*metadata.accessTime);
    t.any = true;
  }
  if (metadata.modificationTime) {
    t.times[1] = toTimespec(*metadata.modificationTime);
    t.any = true;
  }
  return t;
}

}  // namespace vellumox::engine::output
