// The carry-less range decoder of RAR's PPM blocks: 32-bit low/range/code,
// normalised a byte at a time from the byte-aligned bit input.
#pragma once

#include <cstdint>

#include "codec/bit_input.hpp"

namespace vellumox::engine::ppmd {

class RangeDecoder {
 public:
  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBottom = 1u << 15;

  void start(BitInput& in) {
    in_ = &in;
    low_ = code_ = 0;
    range_ = 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | nextByte();
  }
  void attach(BitInput& in) { in_ = &in; }

  // The cumulative count of the next symbol in [0, scale); false when the
  // state cannot divide (only a damaged stream gets there).
  bool currentCount(uint32_t scale, uint32_t& count) {
    if (scale == 0 || range_ / scale == 0) return false;
    range_ /= scale;
    count = (code_ - low_) / range_;
    return true;
  }
  bool currentShiftCount(unsigned shift, uint32_t& count) {
    if ((range_ >> shift) == 0) return false;
    range_ >>= shift;
    count = (code_ - low_) / range_;
    return true;
  }
  void decode(uint32_t lowCount, uint32_t highCount) {
    low_ += range_ * lowCount;
    range_ *= highCount - lowCount;
  }
  // False when the range collapsed to zero, which no valid stream reaches.
  bool normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBottom) return true;
        range_ = (0u - low_) & (kBottom - 1);
        if (range_ == 0) return false;
      }
      code_ = (code_ << 8) | nextByte();
      range_ <<= 8;
      low_ <<= 8;
      if (range_ == 0) return false;
    }
  }

 private:
  uint32_t nextByte() { return in_->getBits(8); }

  BitInput* in_ = nullptr;
  uint32_t low_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0;
};

}  // namespace vellumox::engine::ppmd
