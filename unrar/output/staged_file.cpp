#include "output/staged_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <vellumox/rar_interface.h>

#include "output/file_metadata.hpp"

namespace vellumox::engine::output {
namespace {

// Small writes are gathered to this size; larger ones go straight to the kernel.
constexpr size_t kBufferSize = 64 * 1024;

std::atomic<bool> unnamedAllowed{true};

// An unnamed file is named from its descriptor (AT_EMPTY_PATH: allowed to
// its creator on newer kernels, else only with CAP_DAC_READ_SEARCH), or else
// through its /proc link, which needs no privilege but costs a path walk.
// Without either the temporary way is taken.
std::atomic<bool> emptyPathLinks{true};

bool procFdUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

[[nodiscard]] int linkDescriptor(int fd, int dir, const char* name) {
  if (emptyPathLinks.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
    emptyPathLinks.store(false, std::memory_order_relaxed);
  }
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// What an entry's file may replace: an earlier file, or a symlink (replaced, never followed).
bool mayBeReplaced(int dir, const std::string& name, OutputProblem& problem) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  problem = {OutputProblem::Kind::InTheWay, S_ISDIR(st.st_mode) ? EISDIR : EEXIST, {}};
  return false;
}

uint64_t randomSeed() {
  uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
    seed = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(::time(nullptr));
  }
  return seed;
}

[[nodiscard]] int writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

std::string temporaryName() {
  static const uint64_t seed = randomSeed();
  static std::atomic<uint64_t> counter{0};
  const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  // splitmix64 of seed+n: distinct for every call in this process, unpredictable across processes.
  uint64_t z = seed + n * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  char name[40];
  std::snprintf(name, sizeof name, ".vellumox-%016llx.part", static_cast<unsigned long long>(z));
  return name;
}

int replaceWith(int dir, const std::string& from, const std::string& to) {
  if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dir, from.c_str(), 0);
    return error;
  }
  return 0;
}

void allowUnnamedFiles(bool allowed) { unnamedAllowed.store(allowed, std::memory_order_relaxed); }

int StagedFile::create(SharedDir dir, std::string finalName, std::optional<mode_t> mode,
                       std::unique_ptr<StagedFile>& out, OutputProblem& problem) {
  out.reset();
  problem = {};
  // The kernel masks the creation mode with the umask, as fileMode() does.
  const mode_t initial = mode ? *mode : 0600;
  const mode_t created = initial & ~processUmask();
  if (unnamedFilesUsable()) {
    const int fd = ::openat(dir->get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, initial);
    if (fd >= 0) {
      out.reset(new StagedFile(std::move(dir), std::move(finalName), {}, UniqueFd(fd), created));
      return ERAR_SUCCESS;
    }
    // File systems without unnamed files say so in several ways (EISDIR: kernels that predate them).
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
      problem = OutputProblem::system(errno);
      return ERAR_ECREATE;
    }
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = temporaryName();
    const int fd = ::openat(dir->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, initial);
    if (fd >= 0) {
      out.reset(new StagedFile(std::move(dir), std::move(finalName), std::move(temp), UniqueFd(fd), created));
      return ERAR_SUCCESS;
    }
    if (errno != EEXIST) break;
  }
  problem = OutputProblem::system(errno);
  return ERAR_ECREATE;
}

std::unique_ptr<StagedFile> StagedFile::fromUnnamed(SharedDir dir, std::string finalName, UniqueFd unnamed, mode_t mode,
                                                    bool complete) {
  std::unique_ptr<StagedFile> file(
      new StagedFile(std::move(dir), std::move(finalName), {}, std::move(unnamed), mode & ~processUmask()));
  file->complete_ = complete;
  return file;
}

UniqueFd StagedFile::writtenAhead(int dir, const EntryMetadata& metadata, const uint8_t* data, size_t size) {
  UniqueFd fd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, fileMode(metadata)));
  if (!fd.valid() || writeAll(fd.get(), data, size) != 0) return {};
  const FileTimes times = fileTimes(metadata);
  if (times.any && ::futimens(fd.get(), times.times) != 0) return {};
  return fd;
}

bool StagedFile::unnamedFilesUsable() { return unnamedAllowed.load(std::memory_order_relaxed) && procFdUsable(); }

StagedFile::StagedFile(SharedDir dir, std::string finalName, std::string temporary, UniqueFd fd, mode_t createdMode)
    : dir_(std::move(dir)),
      finalName_(std::move(finalName)),
      temporary_(std::move(temporary)),
      fd_(std::move(fd)),
      createdMode_(createdMode) {}

StagedFile::~StagedFile() {
  if (!done_) discard();
}

void StagedFile::discard() {
  fd_.reset();  // an unnamed file goes with its last descriptor
  if (!temporary_.empty()) ::unlinkat(dir_->get(), temporary_.c_str(), 0);
  done_ = true;
}

int StagedFile::fail(int code, OutputProblem problem) {
  problem_ = std::move(problem);
  discard();
  return code;
}

int StagedFile::flush() {
  if (buffered_ == 0) return 0;
  const int error = writeAll(fd_.get(), buffer_.get(), buffered_);
  buffered_ = 0;
  return error;
}

int StagedFile::fd() {
  if (const int error = flush(); error != 0 && !failed_) {
    failed_ = true;
    problem_ = OutputProblem::system(error);
  }
  return fd_.get();
}

int StagedFile::write(const uint8_t* data, size_t size) {
  if (done_ || failed_ || complete_) return ERAR_EWRITE;
  if (size == 0) return ERAR_SUCCESS;
  int error = 0;
  if (buffered_ + size > kBufferSize) error = flush();
  if (error == 0 && size >= kBufferSize) {
    error = writeAll(fd_.get(), data, size);
  } else if (error == 0) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
    std::memcpy(buffer_.get() + buffered_, data, size);
    buffered_ += size;
  }
  if (error != 0) {
    failed_ = true;
    problem_ = OutputProblem::system(error);
    return ERAR_EWRITE;
  }
  return ERAR_SUCCESS;
}

int StagedFile::linkUnnamed() {
  const int error = linkDescriptor(fd_.get(), dir_->get(), finalName_.c_str());
  if (error != EEXIST) return error;
  if (!mayBeReplaced(dir_->get(), finalName_, problem_)) return EEXIST;
  // The complete file takes a temporary name beside the old one, then its place.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temp = temporaryName();
    const int linked = linkDescriptor(fd_.get(), dir_->get(), temp.c_str());
    if (linked == 0) return replaceWith(dir_->get(), temp, finalName_);
    if (linked != EEXIST) return linked;
  }
  return EEXIST;
}

int StagedFile::renameTemporary() {
  if (!mayBeReplaced(dir_->get(), finalName_, problem_)) return EEXIST;
  const int error = replaceWith(dir_->get(), temporary_, finalName_);
  temporary_.clear();  // renamed, or removed by replaceWith
  return error;
}

int StagedFile::commit(const EntryMetadata& metadata) {
  if (done_) return ERAR_ECLOSE;
  if (failed_) {
    discard();
    return ERAR_EWRITE;
  }
  if (const int error = flush(); error != 0) return fail(ERAR_EWRITE, OutputProblem::system(error));
  // Permissions and times go on through the open descriptor, before the file
  // has its name, and a read-only mode does not stop us. Only a mode other
  // than the one given at creation needs a chmod.
  const mode_t mode = fileMode(metadata);
  const FileTimes times = fileTimes(metadata);
  if (createdMode_ != mode) {
    if (const int error = applyMode(fd_.get(), mode); error != 0)
      return fail(ERAR_ECLOSE, OutputProblem::system(error));
  }
  if (times.any && !complete_ && ::futimens(fd_.get(), times.times) != 0)
    return fail(ERAR_ECLOSE, OutputProblem::system(errno));

  if (temporary_.empty()) {
    if (const int error = linkUnnamed(); error != 0) {
      if (problem_.kind == OutputProblem::Kind::None) problem_ = OutputProblem::system(error);
      return fail(ERAR_ECREATE, problem_);
    }
    // close() is where some file systems report write errors.
    if (fd_.closeChecked() != 0) {
      const int error = errno;
      ::unlinkat(dir_->get(), finalName_.c_str(), 0);
      return fail(ERAR_EWRITE, OutputProblem::system(error));
    }
  } else {
    if (fd_.closeChecked() != 0) return fail(ERAR_EWRITE, OutputProblem::system(errno));
    if (const int error = renameTemporary(); error != 0) {
      if (problem_.kind == OutputProblem::Kind::None) problem_ = OutputProblem::system(error);
      return fail(ERAR_ECREATE, problem_);
    }
  }
  done_ = true;
  return ERAR_SUCCESS;
}

}  // namespace vellumox::engine::output
