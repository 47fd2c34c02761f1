/*
 * Reads a regular file by position, using one buffer for small reads and going straight to the
 * descriptor for large ones. open() checks the file and takes its size once; read() then advances
 * position_ and calls fill() when that lies outside the buffer, while readAt() touches neither. A
 * short count means the end of the file or a failure. Failures are noted with the path, and those
 * in read() and fill() also set failed_.
 */
#include "io/buffered_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "failure/failure.hpp"
#include "vellumox/rar_interface.h"

namespace vellumox::engine {

namespace {
void noteReadFailure(const std::filesystem::path& path, int error) {
  (void)fail(ERAR_EREAD, RAR_REASON_READ_FAILED, "cannot read " + path.filename().string() + ": " + systemText(error),
             error, path.string());
}
}  // namespace

std::unique_ptr<BufferedFile> BufferedFile::open(const std::filesystem::path& path) {
  // Only regular files: opening a FIFO waits for a writer, a device may act
  // on being opened. Checked by name first, then opened without blocking in
  // case the name changed meanwhile, and checked again on the descriptor.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  // The fcntl call clears O_NONBLOCK again, which was wanted only for the opening itself.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, O_RDONLY) != 0) {
    ::close(fd);
    return nullptr;
  }
  // Device and inode number together identify the file whatever path led to it.
  const std::pair<uint64_t, uint64_t> identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return std::unique_ptr<BufferedFile>(new BufferedFile(fd, static_cast<uint64_t>(st.st_size), path, identity));
}

BufferedFile::BufferedFile(int fd, uint64_t size, std::filesystem::path path, std::pair<uint64_t, uint64_t> identity)
    : fd_(fd), size_(size), path_(std::move(path)), identity_(identity) {}

BufferedFile::~BufferedFile() { ::close(fd_); }

// Positions past the end are clamped to it, so a later read returns 0.
void BufferedFile::seek(uint64_t position) { position_ = std::min(position, size_); }

// Loads the buffer from position_ onwards, repeating short reads until it is full or the file
// ends. The length is reset first, so a failure cannot leave old bytes looking valid for the new
// start. False means nothing can be read.
bool BufferedFile::fill() {
  if (!buffer_) buffer_ = LargeMemory(kBufferSize);
  if (!buffer_) throw std::bad_alloc();
  bufferStart_ = position_;
  bufferLength_ = 0;
  while (bufferLength_ < buffer_.size()) {
    const ssize_t got = ::pread(fd_, buffer_.data() + bufferLength_, buffer_.size() - bufferLength_,
                                static_cast<off_t>(bufferStart_ + bufferLength_));
    if (got < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      noteReadFailure(path_, errno);
      return false;
    }
    if (got == 0) break;
    bufferLength_ += static_cast<size_t>(got);
  }
  return bufferLength_ > 0;
}

size_t BufferedFile::readAt(uint64_t offset, uint8_t* dst, size_t n) const {
  size_t done = 0;
  while (done < n && offset + done < size_) {
    const ssize_t got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      noteReadFailure(path_, errno);
      break;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t BufferedFile::read(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (done < n && position_ < size_) {
    if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferLength_) {
      // Large reads bypass the buffer.
      if (n - done >= kBufferSize) {
        const ssize_t got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(position_));
        if (got < 0) {
          if (errno == EINTR) continue;
          failed_ = true;
          noteReadFailure(path_, errno);
          break;
        }
        // The file may have shrunk since its size was taken; stopping here avoids looping forever.
        if (got == 0) break;
        position_ += static_cast<uint64_t>(got);
        done += static_cast<size_t>(got);
        continue;
      }
      if (!fill()) break;
    }
    const size_t offset = static_cast<size_t>(position_ - bufferStart_);
    // Takes what the buffer still holds; the loop refills for the rest.
    const size_t step = std::min(n - done, bufferLength_ - offset);
    std::memcpy(dst + done, buffer_.data() + offset, step);
    done += step;
    position_ += step;
  }
  return done;
}

}  // namespace vellumox::engine
