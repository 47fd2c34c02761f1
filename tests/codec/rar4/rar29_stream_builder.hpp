// Writes small 2.9 LZ streams for decoder tests: fixed, easy code lengths
// (main symbols 9 bits, distance slots 6, low distance and repeat lengths 5),
// literals, matches, filter records and the end-of-entry code. It tracks the
// bytes the decoder puts into its window before any filter runs.
#pragma once

#include <cstdint>
#include <vector>

namespace vellumox::testing::rar29 {

class BitWriter {
 public:
  void put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0; ++count_) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    }
  }
  // The variable-length numbers of filter records.
  void number(uint32_t v) {
    if (v < 16) {
      put(0, 2);
      put(v, 4);
    } else if (v < 256) {
      put(1, 2);
      put(v, 8);
    } else if (v < 65536) {
      put(2, 2);
      put(v, 16);
    } else {
      put(3, 2);
      put(v >> 16, 16);
      put(v & 0xFFFF, 16);
    }
  }
  void alignToByte() { count_ = (count_ + 7) / 8 * 8; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;  // bits written
};

struct FilterRecord {
  uint8_t firstByte = 0;
  std::vector<uint8_t> body;
};

class StreamBuilder {
 public:
  StreamBuilder() { tables(); }
  // Continues a solid stream after `history`, with or without a table header.
  StreamBuilder(std::vector<uint8_t> history, bool withTables) : raw(std::move(history)) {
    if (withTables) tables();
  }

  void literal(uint8_t b) {
    out_.put(b, 9);
    raw.push_back(b);
  }
  void literals(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) literal(b);
  }
  // A match of `length` (3..258, before the long-distance bonus) at `distance`.
  void match(uint32_t length, uint32_t distance) {
    uint32_t coded = length;
    if (distance >= 0x2000) --coded;
    if (distance >= 0x40000) --coded;
    unsigned slot = slotFor(coded - 3, kLengthBase, 28);
    out_.put(271 + slot, 9);
    if (kLengthBits[slot]) out_.put(coded - 3 - kLengthBase[slot], kLengthBits[slot]);
    uint32_t d = distance - 1;
    unsigned dslot = 0;
    while (dslot + 1 < 60 && distBase(dslot + 1) <= d) ++dslot;
    out_.put(dslot, 6);
    uint32_t extra = d - distBase(dslot);
    unsigned bits = distBits(dslot);
    if (dslot > 9) {
      if (bits > 4) out_.put(extra >> 4, bits - 4);
      out_.put(extra & 15, 5);  // low distance code
    } else if (bits) {
      out_.put(extra, bits);
    }
    for (uint32_t i = 0; i < length; ++i) raw.push_back(raw[raw.size() - distance]);
  }
  // `count` copies of the last byte, in the longest matches.
  void run(uint32_t count) {
    while (count > 0) {
      uint32_t n = count > 258 ? 258 : count;
      if (n < 3) {
        literal(raw.back());
        --count;
        continue;
      }
      match(n, 1);
      count -= n;
    }
  }
  void filter(const FilterRecord& f) {
    out_.put(257, 9);
    out_.put(f.firstByte, 8);
    // The low three bits of the first byte give the size or say how it follows
    // (see filterFirstByte()).
    uint32_t n = static_cast<uint32_t>(f.body.size());
    if ((f.firstByte & 7) == 6)
      out_.put(n - 7, 8);
    else if ((f.firstByte & 7) == 7)
      out_.put(n, 16);
    for (uint8_t b : f.body) out_.put(b, 8);
  }
  void endOfEntry(bool newTables = false) {
    out_.put(256, 9);
    out_.put(0, 1);
    out_.put(newTables ? 1 : 0, 1);
  }
  // Symbol 256 with a new table following at once.
  void newTable() {
    out_.put(256, 9);
    out_.put(1, 1);
    tables();
  }
  std::vector<uint8_t> finish() {
    std::vector<uint8_t> bytes = out_.bytes();
    bytes.resize(bytes.size() + 8, 0);
    return bytes;
  }

  std::vector<uint8_t> raw;  // the window content, before filters

  static uint8_t filterFirstByte(uint8_t flags, size_t bodySize) {
    if (bodySize <= 6) return static_cast<uint8_t>(flags | (bodySize - 1));
    if (bodySize < 7 + 256) return static_cast<uint8_t>(flags | 6);
    return static_cast<uint8_t>(flags | 7);
  }

 private:
  static constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                              24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
  static constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                              2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  static unsigned slotFor(uint32_t v, const uint8_t* base, unsigned n) {
    unsigned s = 0;
    while (s + 1 < n && base[s + 1] <= v) ++s;
    return s;
  }
  static unsigned distBits(unsigned slot) {
    if (slot < 4) return 0;
    if (slot < 34) return (slot - 2) / 2;
    if (slot < 48) return 16;
    return 18;
  }
  static uint32_t distBase(unsigned slot) {
    uint32_t d = 0;
    for (unsigned s = 0; s < slot; ++s) d += uint32_t{1} << distBits(s);
    return d;
  }

  // Block header: LZ, no "keep old lengths"; pre-code of 20 five-bit codes,
  // then every length sent as its own pre-code symbol.
  void tables() {
    out_.alignToByte();
    out_.put(0, 2);
    for (int i = 0; i < 20; ++i) out_.put(5, 4);
    auto lengths = [&](unsigned count, unsigned len) {
      for (unsigned i = 0; i < count; ++i) out_.put(len, 5);
    };
    lengths(299, 9);
    lengths(60, 6);
    lengths(17, 5);
    lengths(28, 5);
  }

  BitWriter out_;
};

}  // namespace vellumox::testing::rar29
