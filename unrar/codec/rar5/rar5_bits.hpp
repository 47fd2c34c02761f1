// Bit reader over one packed block held whole in memory: a left-aligned
// 64-bit buffer kept in a register, refilled without branches. A refill
// leaves at least 56 bits; callers refill before each group of reads that
// may take that many. The decoder keeps the reader in a local so it stays in
// registers while window bytes are stored. The block buffer carries zero
// padding, and the loops compare position() with the block's end once per
// symbol.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vellumox::engine::rar5 {

// Zero bytes kept behind a block: more than one symbol, match or filter
// record reads, plus the eight bytes a refill loads.
inline constexpr size_t kBlockPadding = 64;
// Bits a refill leaves in the buffer at the least.
inline constexpr unsigned kBitsAfterRefill = 56;
static_assert(kBlockPadding >= 2 * sizeof(uint64_t), "a refill at the end loads padding only");

class BlockBits {
 public:
  explicit BlockBits(const uint8_t* data) : data_(data), next_(data) { refill(); }

  void refill() {
    uint64_t v;
    std::memcpy(&v, next_, sizeof v);
    buf_ |= __builtin_bswap64(v) >> count_;
    next_ += (63 - count_) >> 3;
    count_ |= kBitsAfterRefill;
  }

  uint32_t peek16() const { return static_cast<uint32_t>(buf_ >> 48); }
  void skipBits(unsigned n) {
    assert(n <= count_);
    buf_ <<= n;
    count_ -= n;
  }
  // n from 1 to 56, and no more than refilled.
  uint64_t getBits(unsigned n) {
    assert(n >= 1 && n <= kBitsAfterRefill);
    uint64_t v = buf_ >> (64 - n);
    skipBits(n);
    return v;
  }
  // Bits consumed since the block's first byte.
  uint64_t position() const { return static_cast<uint64_t>(next_ - data_) * 8 - count_; }

 private:
  const uint8_t* data_;
  const uint8_t* next_;
  uint64_t buf_ = 0;
  unsigned count_ = 0;
};

}  // namespace vellumox::engine::rar5
