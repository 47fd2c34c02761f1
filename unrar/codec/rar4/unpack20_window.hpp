// The sliding window shared by the 1.5 and 2.0 decoders: allocated once per
// archive, kept across solid entries, and drained to the sink in large chunks.
// It also counts the packed bytes it hands to the bit reader, so a decoder can
// tell how much of the entry's data is left once the source has run dry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "codec/decompressor.hpp"

namespace vellumox::engine::legacy {

class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(ByteSource& inner) : inner_(inner) {}
  size_t read(uint8_t* dst, size_t n) override {
    size_t got = inner_.read(dst, n);
    delivered_ += got;
    if (got == 0) ended_ = true;
    return got;
  }
  // Packed bytes not yet consumed at `consumedBytes`, or a large number while
  // the source may still hold more.
  uint64_t remaining(uint64_t consumedBytes) const {
    if (!ended_) return UINT64_MAX;
    return delivered_ > consumedBytes ? delivered_ - consumedBytes : 0;
  }

 private:
  ByteSource& inner_;
  uint64_t delivered_ = 0;
  bool ended_ = false;
};

class Window {
 public:
  // A zeroed window of at least `bytes` (a power of two, never below 64 KiB).
  // Grows only when asked for more; false when above the limit or not available.
  [[nodiscard]] bool ensure(uint64_t bytes, const MemoryLimit& limit) {
    uint64_t size = uint64_t{1} << 16;
    while (size < bytes) size <<= 1;
    if (size > limit.maxBytes) return false;
    if (data_ && size <= size_) return true;
    if (size > (uint64_t{1} << 30)) return false;
    data_.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
    if (!data_) {
      size_ = 0;
      return false;
    }
    size_ = static_cast<uint32_t>(size);
    mask_ = size_ - 1;
    pos_ = flushed_ = 0;
    return true;
  }

  void beginEntry(uint64_t unpackedSize, bool sizeKnown) {
    flushed_ = pos_;
    left_ = sizeKnown ? unpackedSize : UINT64_MAX;
    stopped_ = false;
  }

  uint8_t* data() { return data_.get(); }
  uint32_t mask() const { return mask_; }
  uint32_t& pos() { return pos_; }
  uint32_t pending() const { return (pos_ - flushed_) & mask_; }
  // Flush before a step once this much is waiting: a step adds at most a few hundred bytes.
  uint32_t flushMark() const { return size_ - 1024; }

  // Writes what is waiting (cut at the entry's size); false when the sink refused.
  [[nodiscard]] bool flush(ByteSink& out) {
    uint32_t n = pending();
    while (n > 0) {
      uint32_t run = std::min(n, size_ - flushed_);
      uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(run, left_));
      if (take > 0 && !out.write(data_.get() + flushed_, take)) {
        stopped_ = true;
        return false;
      }
      left_ -= take;
      flushed_ = (flushed_ + run) & mask_;
      n -= run;
    }
    return true;
  }

  void copy(uint32_t length, uint32_t distance) {
    uint8_t* w = data_.get();
    uint32_t src = pos_ - distance;
    for (uint32_t i = 0; i < length; ++i) {
      w[pos_] = w[src & mask_];
      pos_ = (pos_ + 1) & mask_;
      ++src;
    }
  }
  void put(uint8_t byte) {
    data_.get()[pos_] = byte;
    pos_ = (pos_ + 1) & mask_;
  }

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, FreeDeleter> data_;
  uint32_t size_ = 0;
  uint32_t mask_ = 0;
  uint32_t pos_ = 0;
  uint32_t flushed_ = 0;
  uint64_t left_ = 0;
  bool stopped_ = false;
};

}  // namespace vellumox::engine::legacy
