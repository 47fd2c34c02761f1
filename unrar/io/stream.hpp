// Byte streams between the archive container and the decoders.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vellumox::engine {

// Packed bytes of one entry (across volumes, already decrypted). read() returns
// fewer bytes than asked only at the end of the entry's data or on a failure
// that the source itself records for the engine to report.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual size_t read(uint8_t* dst, size_t n) = 0;
};

// An entry's packed bytes as read from the archive, which know why they ended
// early: ERAR_EREAD, ERAR_BAD_DATA (cut short), a volume that could not be
// opened ... or 0. A decoder's complaint about data that simply stopped is
// best explained by this.
class PackedInput : public ByteSource {
 public:
  virtual int error() const = 0;
};

// Unpacked bytes of one entry. write() returns false to stop the decoder: the
// caller aborted, or the data could not be stored; failure() says which.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual bool write(const uint8_t* data, size_t n) = 0;
  // Why the last write was refused, as an interface code; 0 when the sink cannot say.
  virtual int failure() const { return 0; }
};

// Bytes already in memory, handed out in reads of at most `step` bytes (small
// steps make a reader cross every one of its buffer boundaries). It does not
// own the bytes: they must outlive the source.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size, size_t step = SIZE_MAX) : data_(data), size_(size), step_(step) {}
  explicit MemorySource(const std::vector<uint8_t>& bytes, size_t step = SIZE_MAX)
      : MemorySource(bytes.data(), bytes.size(), step) {}
  explicit MemorySource(std::vector<uint8_t>&&, size_t = SIZE_MAX) = delete;  // would dangle

  size_t read(uint8_t* dst, size_t n) override {
    n = std::min({n, size_ - pos_, step_});
    if (n > 0) std::memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t step_;
  size_t pos_ = 0;
};

// Bytes kept in memory, up to `limit`: a write that would pass it is refused
// and stores nothing. For comments, link targets held as data, and tests.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(size_t limit = SIZE_MAX) : limit_(limit) {}

  bool write(const uint8_t* data, size_t n) override {
    if (n > limit_ - bytes.size()) return false;
    bytes.insert(bytes.end(), data, data + n);
    ++writes;
    return true;
  }
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }

  std::vector<uint8_t> bytes;
  size_t writes = 0;  // calls that stored something: decoders should write in large blocks

 private:
  size_t limit_;
};

}  // namespace vellumox::engine
