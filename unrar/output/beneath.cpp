/*
 * Turns a list of folder names into an open descriptor below `root`: one openat2 call for the
 * whole path, then a walk by component when that yields nothing. The walk alone creates folders
 * and explains a bad component, so even a plain missing folder falls through to it. The result
 * owns its descriptor; `root` stays the caller's.
 */
#include "output/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vellumox::engine::output {
namespace {

// O_NOFOLLOW guards only the last component of a path; the walk opens one name at a time, so there
// it covers each.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One syscall for a folder that already exists; the kernel refuses any
// symlink and any escape. Older kernels (or filters) lack it: walk instead.
std::atomic<bool> openat2Usable{true};

int openat2Beneath(int root, const std::string& path) {
#ifdef SYS_openat2
  if (!openat2Usable.load(std::memory_order_relaxed)) return -1;
  open_how how{};
  how.flags = kDirFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
  // These errors mean the call itself is unavailable, so the process stops trying it; others, such
  // as ENOENT, concern this path only.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) {
    openat2Usable.store(false, std::memory_order_relaxed);
  }
  return static_cast<int>(fd);
#else
  (void)root;
  (void)path;
  return -1;
#endif
}

}  // namespace

SharedDir openBeneath(int root, const DirRequest& request, int& error) {
  const auto& components = *request.components;
  error = 0;
  if (components.empty()) {
    const int fd = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    return std::make_shared<const UniqueFd>(fd);
  }

  std::string joined;
  for (const auto& c : components) {
    if (!joined.empty()) joined += '/';
    joined += c;
  }
  if (const int fd = openat2Beneath(root, joined); fd >= 0) {
    return std::make_shared<const UniqueFd>(fd);
  }

  // The walk: one component at a time, each opened without following links.
  UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) {
    error = errno;
    return nullptr;
  }
  for (size_t i = 0; i < components.size(); ++i) {
    const char* name = components[i].c_str();
    int fd = ::openat(current.get(), name, kDirFlags);
    if (fd < 0 && errno == ENOENT && request.create) {
      // With only `a` present, `a/b/c` gives `b` newDirMode and `c` newLeafMode. EEXIST means the
      // name appeared meanwhile; the open below decides whether it is a real folder.
      const mode_t mode = i + 1 == components.size() ? request.newLeafMode : request.newDirMode;
      if (::mkdirat(current.get(), name, mode) != 0 && errno != EEXIST) {
        error = errno;
        return nullptr;
      }
      fd = ::openat(current.get(), name, kDirFlags);
    }
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    current = UniqueFd(fd);
  }
  return std::make_shared<const UniqueFd>(std::move(current));
}

}  // namespace vellumox::engine::output
