// Permission bits and times applied to what extraction creates.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "output/output_tree.hpp"

namespace vellumox::engine::output {

// The process umask, read once. Extracted modes are masked with it, as for
// any file the user creates: the archive proposes permissions, the user's
// umask limits them.
mode_t processUmask();

// Final permission bits of a file: the stored Unix bits without set-uid,
// set-gid and sticky; 0644 for Windows entries (0444 when read-only); masked by the umask.
mode_t fileMode(const EntryMetadata& metadata);
// Final permission bits of a folder: the stored Unix bits, else 0755; masked by the umask.
mode_t directoryMode(const EntryMetadata& metadata);

// fchmod, where a file system that cannot store Unix permissions (FAT,
// some network shares: EPERM, ENOTSUP) keeps its own without failing the
// entry. Returns 0 or an errno value.
[[nodiscard]] int applyMode(int fd, mode_t mode);

// The two timespecs for futimens/utimensat: access time, then modification time.
// Fields the archive does not carry are left untouched (UTIME_OMIT).
struct FileTimes {
  timespec times[2];
  bool any = false;
};
FileTimes fileTimes(const EntryMetadata& metadata);

}  // namespace vellumox::engine::output
