// Bounds-checked little-endian reading of a header held in memory. Every read
// past the end sets a sticky failure and yields zeros, so parsers check once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vellumox::engine {

// A view of bytes it does not own, so they must outlive it. pos_ never exceeds size_, which is why
// the checks compare n with size_ - pos_: that cannot wrap, while pos_ + n could for a huge n.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
  // Unchecked: compare with remaining() before reading through this pointer.
  const uint8_t* here() const { return data_ + pos_; }

  bool skip(uint64_t n) {
    if (!ok_ || n > size_ - pos_) return fail();
    pos_ += static_cast<size_t>(n);
    return true;
  }
  uint8_t u8() { return static_cast<uint8_t>(fixed(1)); }
  uint16_t u16() { return static_cast<uint16_t>(fixed(2)); }
  uint32_t u32() { return static_cast<uint32_t>(fixed(4)); }
  uint64_t u64() { return fixed(8); }

  // RAR 5 variable-length integer: 7 bits per byte, low first, at most 10 bytes.
  uint64_t vint() {
    // For example 0x96 0x01 gives 0x16 | 1 << 7 = 150. The tenth byte lands at shift 63, so only
    // its lowest bit counts; if its top bit is still set, the read fails.
    uint64_t value = 0;
    for (unsigned shift = 0; shift < 70; shift += 7) {
      if (!ok_ || pos_ >= size_) {
        fail();
        return 0;
      }
      const uint8_t b = data_[pos_++];
      if (shift < 64) value |= uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return value;
    }
    fail();
    return 0;
  }

  bool bytes(void* dst, size_t n) {
    // A failed read leaves dst untouched, so it keeps what the caller had there.
    if (!ok_ || n > size_ - pos_) return fail();
    std::memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  std::string string(uint64_t n) {
    if (!ok_ || n > size_ - pos_) {
      fail();
      return {};
    }
    std::string s(reinterpret_cast<const char*>(data_ + pos_), static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return s;
  }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }
  // Builds the value byte by byte, so alignment and the machine's byte order do not matter: 0x34
  // 0x12 reads as 0x1234.
  uint64_t fixed(unsigned n) {
    if (!ok_ || n > size_ - pos_) {
      fail();
      return 0;
    }
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint64_t{data_[pos_ + i]} << (8 * i);
    pos_ += n;
    return v;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace vellumox::engine
