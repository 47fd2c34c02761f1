// Canonical Huffman decoding from code lengths, as the RAR formats store their
// tables: codes of up to 15 bits, assigned in order of (length, symbol).
// Short codes decode through one table lookup; longer ones through a search
// of the left-aligned limits. Incomplete or over-full length sets never read
// out of bounds: an unassigned code decodes as the first symbol.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "codec/bit_input.hpp"

namespace vellumox::engine {

class HuffmanTable {
 public:
  static constexpr unsigned kMaxBits = 15;
  static constexpr unsigned kMaxSymbols = 512;
  // Eleven bits take most literals of text in one lookup: ten left about 5%
  // of a text archive's decoding time in the search.
  static constexpr unsigned kMaxQuickBits = 11;

  // lengths[i] is the code length of symbol i (0: unused); count <= kMaxSymbols.
  void build(const uint8_t* lengths, unsigned count, unsigned quickBits = kMaxQuickBits) {
    quickBits_ = quickBits > kMaxQuickBits ? kMaxQuickBits : quickBits;
    count_ = count;
    // Two sets of counters: neighbours mostly share a length, and one
    // counter bumped twice in a row waits for its own store.
    std::array<unsigned, 16> perLength{};
    std::array<unsigned, 16> perLengthOdd{};
    unsigned i = 0;
    for (; i + 1 < count; i += 2) {
      ++perLength[lengths[i] & 15];
      ++perLengthOdd[lengths[i + 1] & 15];
    }
    if (i < count) ++perLength[lengths[i] & 15];
    for (unsigned len = 0; len < 16; ++len) perLength[len] += perLengthOdd[len];
    perLength[0] = 0;

    uint32_t upper = 0;
    limit_[0] = 0;
    position_[0] = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      upper = (upper << 1) + perLength[len];
      uint32_t left = upper << (16 - len);
      // Over-full sets: clamp so the limits stay ordered and inside 16 bits.
      limit_[len] = left > 0x10000 ? 0x10000 : left;
      if (limit_[len] < limit_[len - 1]) limit_[len] = limit_[len - 1];
      position_[len] = position_[len - 1] + perLength[len - 1];
      if (upper > 0x10000) upper = 0x10000;
    }
    limit_[16] = 0x10000;

    std::array<unsigned, 16> next = position_;
    std::fill_n(symbols_.begin(), count, uint16_t{0});  // symbolAt() reads below count only
    for (i = 0; i < count; ++i) {
      unsigned len = lengths[i] & 15;
      if (len != 0) symbols_[next[len]++] = static_cast<uint16_t>(i);
    }

    // Quick table: each code of up to quickBits bits fills the run of
    // entries that start with it, as (symbol << 4 | length). In canonical
    // order those runs cover a prefix of the table; the rest is 0, the slow
    // path.
    const unsigned quickSize = 1u << quickBits_;
    for (unsigned len = 1; len <= quickBits_; ++len) {
      const unsigned first = limit_[len - 1] >> (16 - quickBits_);
      const unsigned span = 1u << (quickBits_ - len);
      const unsigned end = limit_[len] >> (16 - quickBits_);  // clamped limits keep this in range
      unsigned index = position_[len];
      for (unsigned code = first; code < end && code < quickSize; code += span, ++index) {
        const uint16_t symbol = index < count_ ? symbols_[index] : 0;
        fillRun(quick_.data() + code, span, static_cast<uint16_t>(symbol << 4 | len));
      }
    }
    const unsigned covered = std::min(limit_[quickBits_] >> (16 - quickBits_), quickSize);
    std::memset(quick_.data() + covered, 0, (quickSize - covered) * sizeof quick_[0]);
  }

  unsigned decode(BitInput& in) const { return decodeFrom(in); }

  // Any reader with peek16() and skipBits(); lets a decoder keep its bit
  // position in a local of its own hot loop.
  template <class Bits>
  unsigned decodeFrom(Bits& in) const {
    uint32_t bitField = in.peek16();
    const unsigned entry = quick_[bitField >> (16 - quickBits_)];
    if (entry != 0) [[likely]] {
      in.skipBits(entry & 15);
      return entry >> 4;
    }
    unsigned len = quickBits_ + 1;
    while (len < kMaxBits && bitField >= limit_[len]) ++len;
    in.skipBits(len);
    return symbolAt(len, bitField);
  }

  // As decodeFrom() for a table built with quickBits == QuickBits: the shift
  // is then a constant in a decoder's hot loop.
  template <unsigned QuickBits, class Bits>
  unsigned decodeQuick(Bits& in) const {
    static_assert(QuickBits >= 1 && QuickBits <= kMaxQuickBits);
    const uint32_t bitField = in.peek16();
    const unsigned entry = quick_[bitField >> (16 - QuickBits)];
    if (entry != 0) [[likely]] {
      in.skipBits(entry & 15);
      return entry >> 4;
    }
    unsigned len = QuickBits + 1;
    while (len < kMaxBits && bitField >= limit_[len]) ++len;
    in.skipBits(len);
    return symbolAt(len, bitField);
  }

  unsigned symbolCount() const { return count_; }

 private:
  // A run starts at a multiple of its length, a power of two: from four
  // entries on, four go in one store (a table is rebuilt with every block
  // that brings tables, which for small entries costs more than decoding).
  static void fillRun(uint16_t* at, unsigned span, uint16_t entry) {
    if (span < 4) {
      at[0] = entry;
      if (span == 2) at[1] = entry;
      return;
    }
    const uint64_t four = entry * uint64_t{0x0001000100010001};
    for (unsigned k = 0; k < span; k += 4) std::memcpy(at + k, &four, sizeof four);
  }

  uint16_t symbolAt(unsigned len, uint32_t bitField) const {
    unsigned index = position_[len] + ((bitField - limit_[len - 1]) >> (16 - len));
    return index < count_ ? symbols_[index] : 0;
  }

  unsigned quickBits_ = kMaxQuickBits;
  unsigned count_ = 0;
  std::array<uint32_t, 17> limit_{};
  std::array<unsigned, 16> position_{};
  std::array<uint16_t, kMaxSymbols> symbols_{};
  std::array<uint16_t, 1u << kMaxQuickBits> quick_{};
};

}  // namespace vellumox::engine
