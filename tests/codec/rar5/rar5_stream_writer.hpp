// Writes small RAR 5 packed streams for tests, with fixed tables in which
// every symbol of a table has the same code length, so a symbol's code is
// its own number. Alongside, it keeps the bytes a decoder must produce.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vellumox::testing {

class Rar5StreamWriter {
 public:
  static constexpr unsigned kMainBits = 9, kDistBits = 7, kAlignBits = 4, kLengthBits = 6;

  explicit Rar5StreamWriter(bool extendedDistances = false) : distSymbols_(extendedDistances ? 80 : 64) {}

  // Starts a block; finish it with endBlock().
  void beginBlock(bool tables = true) {
    bits_.clear();
    bitCount_ = 0;
    blockTables_ = tables;
    if (tables) writeTables();
  }
  // Closes the block and appends it, with its header, to the stream.
  void endBlock(bool last, int corruptCheck = 0) {
    uint32_t size = static_cast<uint32_t>((bitCount_ + 7) / 8);
    unsigned lastBits = bitCount_ % 8 == 0 ? 8 : bitCount_ % 8;
    if (size == 0) lastBits = 8;
    unsigned sizeBytes = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
    uint8_t flags =
        static_cast<uint8_t>((lastBits - 1) | ((sizeBytes - 1) << 3) | (last ? 0x40 : 0) | (blockTables_ ? 0x80 : 0));
    uint8_t check = static_cast<uint8_t>(0x5a ^ flags ^ size ^ (size >> 8) ^ (size >> 16));
    stream.push_back(flags);
    stream.push_back(static_cast<uint8_t>(check + corruptCheck));
    for (unsigned i = 0; i < sizeBytes; ++i) stream.push_back(static_cast<uint8_t>(size >> (8 * i)));
    stream.insert(stream.end(), bits_.begin(), bits_.begin() + size);
  }

  void literal(uint8_t b) {
    put(b, kMainBits);
    expected.push_back(b);
  }
  void literals(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) literal(b);
  }

  // A match with an explicit distance; `len` is the length actually copied.
  void match(uint32_t len, uint64_t dist) {
    uint32_t coded = len - (dist > 0x100) - (dist > 0x2000) - (dist > 0x40000);
    auto [slot, extraBits, extra] = lengthSlot(coded);
    put(262 + slot, kMainBits);
    put(extra, extraBits);
    uint64_t d = dist - 1;
    if (d < 4) {
      put(static_cast<uint32_t>(d), kDistBits);
    } else {
      unsigned top = 63 - __builtin_clzll(d);
      unsigned dbits = top - 1;
      put(2 * (dbits + 1) + ((d >> dbits) & 1), kDistBits);
      uint64_t low = d & ((uint64_t{1} << dbits) - 1);
      if (dbits >= 4) {
        if (dbits > 4) put64(low >> 4, dbits - 4);
        put(static_cast<uint32_t>(low & 15), kAlignBits);
      } else {
        put(static_cast<uint32_t>(low), dbits);
      }
    }
    cache_ = {dist, cache_[0], cache_[1], cache_[2]};
    lastLen_ = len;
    copy(len, dist);
  }
  // A match reusing the distance at `index` of the cache.
  void cached(unsigned index, uint32_t len) {
    put(258 + index, kMainBits);
    auto [slot, extraBits, extra] = lengthSlot(len);
    put(slot, kLengthBits);
    put(extra, extraBits);
    uint64_t dist = cache_[index];
    for (unsigned i = index; i > 0; --i) cache_[i] = cache_[i - 1];
    cache_[0] = dist;
    lastLen_ = len;
    copy(len, dist);
  }
  void repeatLast() {
    put(257, kMainBits);
    copy(lastLen_, cache_[0]);
  }
  // A filter record; the caller applies the filter to `expected` itself.
  void filter(uint32_t startFromHere, uint32_t length, unsigned type, unsigned channels = 1) {
    put(256, kMainBits);
    number(startFromHere);
    number(length);
    put(type, 3);
    if (type == 0) put(channels - 1, 5);
  }
  // Raw bits, for damage the helpers above cannot express.
  void put(uint32_t value, unsigned n) { put64(value, n); }

  std::vector<uint8_t> stream;
  std::vector<uint8_t> expected;

 private:
  struct Slot {
    unsigned slot, extraBits;
    uint32_t extra;
  };
  static Slot lengthSlot(uint32_t len) {
    if (len < 10) return {len - 2, 0, 0};
    for (unsigned slot = 8; slot < 44; ++slot) {
      unsigned bits = slot / 4 - 1;
      uint32_t base = 2 + ((4 | (slot & 3)) << bits);
      if (len >= base && len < base + (1u << bits)) return {slot, bits, len - base};
    }
    throw std::invalid_argument("length too long");
  }

  void copy(uint32_t len, uint64_t dist) {
    for (uint32_t i = 0; i < len; ++i)
      expected.push_back(dist >= 1 && dist <= expected.size() ? expected[expected.size() - dist] : 0);
  }
  void number(uint32_t v) {
    unsigned bytes = v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4;
    put(bytes - 1, 2);
    for (unsigned i = 0; i < bytes; ++i) put((v >> (8 * i)) & 0xff, 8);
  }
  void put64(uint64_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      if (bitCount_ % 8 == 0) bits_.push_back(0);
      if ((value >> i) & 1) bits_.back() |= static_cast<uint8_t>(0x80 >> (bitCount_ % 8));
      ++bitCount_;
    }
  }
  void writeTables() {
    // Pre-code: all 20 symbols 5 bits long; then each table length as itself.
    for (unsigned i = 0; i < 20; ++i) put(5, 4);
    auto lengths = [&](unsigned count, unsigned len) {
      for (unsigned i = 0; i < count; ++i) put(len, 5);
    };
    lengths(306, kMainBits);
    lengths(distSymbols_, kDistBits);
    lengths(16, kAlignBits);
    lengths(44, kLengthBits);
  }

  unsigned distSymbols_;
  std::vector<uint8_t> bits_;
  uint64_t bitCount_ = 0;
  bool blockTables_ = true;
  std::array<uint64_t, 4> cache_{};
  uint32_t lastLen_ = 0;
};

}  // namespace vellumox::testing
