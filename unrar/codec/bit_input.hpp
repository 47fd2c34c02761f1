// Buffered big-endian bit reader over a ByteSource, shared by the decoders.
//
// The hot path is a 64-bit load at the read position, so the buffer keeps
// zero padding behind the data. Decoders call refillIfNeeded() once per step
// (a step reads at most kLookahead bytes) and check overrun() so that a
// truncated stream ends instead of spinning on padding.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <vector>

#include "io/stream.hpp"

namespace vellumox::engine {

class BitInput {
 public:
  static constexpr size_t kLookahead = 64;
  static constexpr size_t kPadding = 2 * kLookahead;
  // Bits of window() that are valid: the load is byte-aligned, so up to 7 go to the bit offset.
  static constexpr unsigned kWindowBits = 64 - 7;
  static_assert(kWindowBits >= 32, "getBits(32) and peek32() read from one window");
  static_assert(kPadding >= kLookahead + sizeof(uint64_t), "a step past the end still loads from padding");

  explicit BitInput(ByteSource& source, size_t chunkSize = size_t{1} << 16)
      : source_(&source), buffer_(chunkSize + kLookahead + kPadding, 0), chunk_(chunkSize) {
    refill();
  }

  void refillIfNeeded() {
    if (pos_ >= refillMark_) refill();
  }

  // The next 64 bits, left-aligned; at least 57 of them are valid.
  uint64_t window() const {
    uint64_t v;
    std::memcpy(&v, buffer_.data() + pos_, sizeof v);
    return __builtin_bswap64(v) << bit_;
  }
  uint32_t peek16() const { return static_cast<uint32_t>(window() >> 48); }
  uint32_t peek32() const { return static_cast<uint32_t>(window() >> 32); }

  void skipBits(unsigned n) {
    bit_ += n;
    pos_ += bit_ >> 3;
    bit_ &= 7;
  }
  // n from 1 to 32.
  uint32_t getBits(unsigned n) {
    assert(n >= 1 && n <= 32);
    uint32_t v = static_cast<uint32_t>(window() >> (64 - n));
    skipBits(n);
    return v;
  }
  uint32_t getBit() { return getBits(1); }

  void alignToByte() {
    if (bit_ != 0) {
      bit_ = 0;
      ++pos_;
    }
  }

  // Absolute position in the stream, in bits.
  uint64_t bitPosition() const { return (base_ + pos_) * 8 + bit_; }
  // True once the decoder has read past the end of the data.
  bool overrun() const { return overrun_ || (atEnd_ && (pos_ > end_ || (pos_ == end_ && bit_ > 0))); }
  // True when the source is exhausted and every byte of it has been consumed.
  bool exhausted() const { return atEnd_ && pos_ >= end_; }

 private:
  void refill() {
    if (atEnd_) {
      // Nothing more will come: keep reads inside the zero padding.
      if (pos_ > end_ + kLookahead) {
        overrun_ = true;
        pos_ = end_;
        bit_ = 0;
      }
      refillMark_ = end_ + kLookahead;
      return;
    }
    size_t keep = end_ > pos_ ? end_ - pos_ : 0;
    std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
    base_ += pos_;
    pos_ = 0;
    end_ = keep;
    while (end_ < chunk_) {
      size_t got = source_->read(buffer_.data() + end_, chunk_ - end_);
      if (got == 0) {
        atEnd_ = true;
        break;
      }
      end_ += got;
    }
    std::memset(buffer_.data() + end_, 0, buffer_.size() - end_);
    refillMark_ = atEnd_ ? end_ + kLookahead : end_ - kLookahead;
  }

  ByteSource* source_;
  std::vector<uint8_t> buffer_;
  size_t chunk_;
  size_t pos_ = 0;
  unsigned bit_ = 0;
  size_t end_ = 0;
  size_t refillMark_ = 0;
  uint64_t base_ = 0;
  bool atEnd_ = false;
  bool overrun_ = false;
};

}  // namespace vellumox::engine
