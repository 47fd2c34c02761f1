// The sliding window: a power-of-two ring addressed by absolute output
// positions through a mask. Allocated once per archive and grown (keeping its
// history) only when a later solid entry asks for a larger dictionary.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace vellumox::engine::rar5 {

class Window {
 public:
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t mask() const { return size_ - 1; }

  // Makes the ring at least `bytes` large, keeping the newest `history`
  // bytes (those before absolute position `pos`) at their masked places.
  // Throws std::bad_alloc when the memory is not there.
  void ensure(size_t bytes, uint64_t pos, uint64_t history) {
    if (bytes <= size_) return;
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    size_t newMask = bytes - 1;
    if (history > size_) history = size_;
    for (uint64_t p = pos - history; p < pos; ++p) grown[p & newMask] = data_[p & (size_ - 1)];
    data_ = std::move(grown);
    size_ = bytes;
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

// Copies `len` bytes from `dist` back to absolute position `pos` in the ring.
// Valid for 1 <= dist <= window size. The common case, where neither range
// wraps, copies eight bytes at a time and never writes past the match: the
// bytes ahead of it are history that a later match may still reach.
inline void copyMatch(uint8_t* win, size_t mask, uint64_t pos, uint64_t dist, size_t len) {
  size_t dst = pos & mask;
  size_t src = (pos - dist) & mask;
  size_t size = mask + 1;
  if (dst + len <= size && src + len <= size) [[likely]] {
    uint8_t* d = win + dst;
    const uint8_t* s = win + src;
    if (dist >= 8 && dist + 8 <= size) {
      if (len >= 8) {
        size_t i = 0;
        for (; i + 8 <= len; i += 8) {
          uint64_t v;
          std::memcpy(&v, s + i, 8);
          std::memcpy(d + i, &v, 8);
        }
        if (i < len) {
          // One more chunk ending exactly at the match's end; it rewrites a
          // few bytes with the values they already hold.
          uint64_t v;
          std::memcpy(&v, s + len - 8, 8);
          std::memcpy(d + len - 8, &v, 8);
        }
        return;
      }
      if (len >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + len - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + len - 4, &b, 4);
        return;
      }
      for (size_t i = 0; i < len; ++i) d[i] = s[i];
      return;
    }
    if (dist == 1) {
      std::memset(d, *s, len);
      return;
    }
    for (size_t i = 0; i < len; ++i) d[i] = s[i];
    return;
  }
  for (size_t i = 0; i < len; ++i) win[(dst + i) & mask] = win[(src + i) & mask];
}

}  // namespace vellumox::engine::rar5
