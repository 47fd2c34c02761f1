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

uint64_t randomSeed() {
  uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
    seed = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(::time(nullptr));
  }
  return seed;
}

int writeAll(int fd, const uint8_t* data, size_t size) {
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

int StagedFile::create(SharedDir dir, std::string finalName, std::optional<mode_t> mode,
                       std::unique_ptr<StagedFile>& out) {
  out.reset();
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // The common case, a name not taken yet: one call, no stat and no rename.
  // O_EXCL fails on anything there, a dangling symlink included.
  // The kernel masks the creation mode with the umask, as fileMode() does.
  const mode_t initial = mode ? *mode : 0600;
  const int direct = ::openat(dir->get(), finalName.c_str(), kFlags, initial);
  if (direct >= 0) {
    std::string written = finalName;
    out.reset(new StagedFile(std::move(dir), std::move(finalName), std::move(written), UniqueFd(direct),
                             initial & ~processUmask()));
    return ERAR_SUCCESS;
  }
  if (errno != EEXIST) return ERAR_ECREATE;
  // A folder is never replaced by a file: refused before any data is decoded.
  struct stat st {};
  if (::fstatat(dir->get(), finalName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    return ERAR_ECREATE;
  }
  // Private until commit: the temporary sits beside the file it will replace.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = temporaryName();
    const int fd = ::openat(dir->get(), temp.c_str(), kFlags, 0600);
    if (fd >= 0) {
      out.reset(
          new StagedFile(std::move(dir), std::move(finalName), std::move(temp), UniqueFd(fd), 0600 & ~processUmask()));
      return ERAR_SUCCESS;
    }
    if (errno != EEXIST) break;
  }
  return ERAR_ECREATE;
}

StagedFile::StagedFile(SharedDir dir, std::string finalName, std::string writtenName, UniqueFd fd, mode_t createdMode)
    : dir_(std::move(dir)),
      finalName_(std::move(finalName)),
      writtenName_(std::move(writtenName)),
      fd_(std::move(fd)),
      createdMode_(createdMode) {}

StagedFile::~StagedFile() {
  if (!done_) discard();
}

void StagedFile::discard() {
  fd_.reset();
  ::unlinkat(dir_->get(), writtenName_.c_str(), 0);
  done_ = true;
}

int StagedFile::flush() {
  if (buffered_ == 0) return 0;
  const int error = writeAll(fd_.get(), buffer_.get(), buffered_);
  buffered_ = 0;
  return error;
}

int StagedFile::fd() {
  if (flush() != 0) failed_ = true;
  return fd_.get();
}

int StagedFile::write(const uint8_t* data, size_t size) {
  if (done_ || failed_) return ERAR_EWRITE;
  if (size == 0) return ERAR_SUCCESS;
  if (buffered_ + size > kBufferSize) {
    if (flush() != 0) {
      failed_ = true;
      return ERAR_EWRITE;
    }
  }
  if (size >= kBufferSize) {
    if (writeAll(fd_.get(), data, size) != 0) {
      failed_ = true;
      return ERAR_EWRITE;
    }
    return ERAR_SUCCESS;
  }
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  std::memcpy(buffer_.get() + buffered_, data, size);
  buffered_ += size;
  return ERAR_SUCCESS;
}

int StagedFile::commit(const EntryMetadata& metadata) {
  if (done_) return ERAR_ECLOSE;
  if (failed_ || flush() != 0) {
    discard();
    return ERAR_EWRITE;
  }
  // Permissions and times go on through the open descriptor, before a
  // temporary takes the final name, and a read-only mode does not stop us.
  // Only a mode other than the one given at creation needs a chmod.
  const mode_t mode = fileMode(metadata);
  const FileTimes times = fileTimes(metadata);
  if ((createdMode_ != mode && applyMode(fd_.get(), mode) != 0) ||
      (times.any && ::futimens(fd_.get(), times.times) != 0)) {
    discard();
    return ERAR_ECLOSE;
  }
  if (fd_.closeChecked() != 0) {
    discard();
    return ERAR_EWRITE;
  }
  done_ = true;
  if (writtenName_ == finalName_) return ERAR_SUCCESS;
  return replaceWith(dir_->get(), writtenName_, finalName_) == 0 ? ERAR_SUCCESS : ERAR_ECREATE;
}

}  // namespace vellumox::engine::output
