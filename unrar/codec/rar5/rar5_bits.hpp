// Bit reader over one packed block held whole in memory. The decoder keeps it
// in a local so the position stays in registers while window bytes are
// stored; the block buffer carries zero padding, and the loops compare the
// position with the block's end once per symbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vellumox::engine::rar5 {

// Zero bytes kept behind a block: more than one symbol, match or filter record reads.
inline constexpr size_t kBlockPadding = 64;

struct BlockBits {
  const uint8_t* data = nullptr;
  uint64_t bit = 0;  // position from the block's first byte

  // The next 64 bits, left-aligned; at least 57 of them are valid.
  uint64_t window() const {
    uint64_t v;
    std::memcpy(&v, data + (bit >> 3), sizeof v);
    return __builtin_bswap64(v) << (bit & 7);
  }
  uint32_t peek16() const { return static_cast<uint32_t>(window() >> 48); }
  void skipBits(unsigned n) { bit += n; }
  // n from 1 to 57.
  uint64_t getBits(unsigned n) {
    uint64_t v = window() >> (64 - n);
    bit += n;
    return v;
  }
};

}  // namespace vellumox::engine::rar5
