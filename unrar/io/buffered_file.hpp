// A read-only archive file with a large read buffer and cheap seeks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "memory/large_memory.hpp"

namespace vellumox::engine {

class BufferedFile {
 public:
  static constexpr size_t kBufferSize = size_t{1} << 20;

  // nullptr when the path cannot be opened as a regular file.
  static std::unique_ptr<BufferedFile> open(const std::filesystem::path& path);
  ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  uint64_t size() const { return size_; }
  uint64_t tell() const { return position_; }
  uint64_t remaining() const { return size_ - position_; }
  void seek(uint64_t position);
  // Returns the bytes read: fewer than asked only at the end of the file or on a read error.
  size_t read(uint8_t* dst, size_t n);
  // Reads at `offset` without the buffer and without moving the position, so
  // several threads may read at once (workers reading entries' data while the
  // calling thread walks the headers). Fewer bytes than asked only at the end
  // of the file or on a read error, which is noted on the calling thread.
  size_t readAt(uint64_t offset, uint8_t* dst, size_t n) const;
  bool failed() const { return failed_; }
  const std::filesystem::path& path() const { return path_; }
  // Identifies the file itself (device and inode), whatever name reached it.
  std::pair<uint64_t, uint64_t> identity() const { return identity_; }

 private:
  BufferedFile(int fd, uint64_t size, std::filesystem::path path, std::pair<uint64_t, uint64_t> identity);
  [[nodiscard]] bool fill();

  int fd_;
  uint64_t size_;
  std::filesystem::path path_;
  std::pair<uint64_t, uint64_t> identity_;
  uint64_t position_ = 0;  // logical read position
  LargeMemory buffer_;
  uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
  size_t bufferLength_ = 0;
  bool failed_ = false;
};

}  // namespace vellumox::engine
