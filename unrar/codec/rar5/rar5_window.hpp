// The sliding window: a power-of-two ring addressed by absolute output
// positions through a mask. Allocated once per archive and grown (keeping its
// history) only when a later solid entry asks for a larger dictionary.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "memory/large_memory.hpp"

namespace vellumox::engine::rar5 {

class Window {
 public:
  uint8_t* data() { return data_.data(); }
  const uint8_t* data() const { return data_.data(); }
  size_t size() const { return size_; }
  size_t mask() const { return size_ - 1; }

  // Makes the ring at least `bytes` large, keeping the newest `history`
  // bytes (those before absolute position `pos`) at their masked places.
  // Throws std::bad_alloc when the memory is not there.
  void ensure(size_t bytes, uint64_t pos, uint64_t history) {
    if (bytes <= size_) return;
    LargeMemory grown(bytes);
    if (!grown) throw std::bad_alloc();
    size_t newMask = bytes - 1;
    if (history > size_) history = size_;
    for (uint64_t p = pos - history; p < pos; ++p) grown.data()[p & newMask] = data_.data()[p & (size_ - 1)];
    data_ = std::move(grown);
    size_ = bytes;
  }

 private:
  LargeMemory data_;
  size_t size_ = 0;
};

namespace detail {

template <size_t N>
inline void copyChunk(uint8_t* d, const uint8_t* s) {
  uint8_t v[N];
  std::memcpy(v, s, N);
  std::memcpy(d, v, N);
}

// Forward copy in N-byte chunks where the source runs at least N bytes
// behind (or anywhere ahead of) the destination. The last chunk ends exactly
// at the match's end and rewrites a few bytes with the values they already
// hold, so nothing past the match is touched.
template <size_t N>
inline void copyChunks(uint8_t* d, const uint8_t* s, size_t len) {
  size_t i = 0;
  for (; i + N <= len; i += N) copyChunk<N>(d + i, s + i);
  if (i < len) copyChunk<N>(d + len - N, s + len - N);
}

}  // namespace detail

// Copies `len` bytes from `dist` back to absolute position `pos` in the ring.
// Valid for 1 <= dist <= window size. The common case, where neither range
// wraps, never writes past the match: the bytes ahead of it are history that
// a later match may still reach.
[[gnu::always_inline]] inline void copyMatch(uint8_t* win, size_t mask, uint64_t pos, uint64_t dist, size_t len) {
  const size_t dst = pos & mask;
  const size_t src = (pos - dist) & mask;
  const size_t size = mask + 1;
  // A source just ahead of the destination in the ring (dist close to the
  // ring's size) would see the chunks' overlapping tail: the slow path takes it.
  if (dst + len > size || src + len > size || dist + 16 > size) [[unlikely]] {
    for (size_t i = 0; i < len; ++i) win[(dst + i) & mask] = win[(src + i) & mask];
    return;
  }
  uint8_t* d = win + dst;
  const uint8_t* s = win + src;
  if (dist >= 16 && len >= 16) {
    detail::copyChunks<16>(d, s, len);
  } else if (dist >= 8 && len >= 8) {
    detail::copyChunks<8>(d, s, len);
  } else if (dist >= 4 && len >= 4) {
    detail::copyChunks<4>(d, s, len);
  } else if (dist == 1) {
    std::memset(d, *s, len);
  } else if (dist < 8 && len >= 24) {
    // A short period: once one multiple of it reaching 8 bytes is written,
    // the rest repeats at that distance in whole chunks.
    const size_t period = dist * ((8 + dist - 1) / dist);
    for (size_t i = 0; i < period; ++i) d[i] = s[i];
    detail::copyChunks<8>(d + period, d, len - period);
  } else {
    for (size_t i = 0; i < len; ++i) d[i] = s[i];
  }
}

}  // namespace vellumox::engine::rar5
