// Every symbol's canonical code decodes to it, and the table's two ways of
// decoding agree: whatever the quick table holds for a code must be what the
// search of the limits finds for it, for complete, incomplete and over-full
// length sets and every width of the quick table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/huffman.hpp"

namespace vellumox::engine {
namespace {

// Sixteen bits to decode from, and how many of them a decode took.
struct FixedBits {
  uint32_t field = 0;
  unsigned taken = 0;
  uint32_t peek16() const { return field; }
  void skipBits(unsigned n) { taken += n; }
};

TEST(HuffmanTable, DecodesCanonicalCodesTheSameWayQuickOrSearched) {
  struct Case {
    const char* what;
    std::vector<uint8_t> lengths;
  };
  std::vector<uint8_t> mixed(307);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<uint8_t>(i < 6 ? 4 + i % 3 : 9 + i % 4);
  const Case cases[] = {
      {"complete, one to three bits", {1, 2, 3, 3}},
      {"complete, with unused symbols", {0, 2, 0, 2, 2, 3, 3, 0}},
      {"a single code", {0, 0, 1}},
      {"incomplete", {2, 3, 5, 0, 7}},
      {"over-full", {1, 1, 1, 2, 2}},
      {"codes past the quick table", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}},
      {"many long codes, an odd count", mixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Codes assigned in order of (length, symbol): each symbol's own code
    // decodes to it, with either filling of the bits after it.
    if (c.what != std::string("over-full")) {
      HuffmanTable table;
      table.build(c.lengths.data(), static_cast<unsigned>(c.lengths.size()));
      uint32_t code = 0;
      for (unsigned len = 1; len <= HuffmanTable::kMaxBits; ++len, code <<= 1)
        for (unsigned symbol = 0; symbol < c.lengths.size(); ++symbol) {
          if (c.lengths[symbol] != len) continue;
          for (const uint32_t rest : {0u, 0xFFFFu >> len}) {
            FixedBits bits{code << (16 - len) | rest};
            ASSERT_EQ(table.decodeFrom(bits), symbol) << "length " << len;
            ASSERT_EQ(bits.taken, len);
          }
          ++code;
        }
    }
    HuffmanTable searched;
    searched.build(c.lengths.data(), static_cast<unsigned>(c.lengths.size()), 1);
    for (unsigned quickBits = 1; quickBits <= HuffmanTable::kMaxQuickBits; ++quickBits) {
      SCOPED_TRACE(quickBits);
      HuffmanTable quick;
      quick.build(c.lengths.data(), static_cast<unsigned>(c.lengths.size()), quickBits);
      for (uint32_t field = 0; field < 0x10000; ++field) {
        FixedBits a{field};
        FixedBits b{field};
        const unsigned expected = searched.decodeFrom(a);
        ASSERT_EQ(quick.decodeFrom(b), expected) << "code " << field;
        ASSERT_EQ(b.taken, a.taken) << "code " << field;
      }
    }
  }
}

}  // namespace
}  // namespace vellumox::engine
