// The 2.0 decoder on small streams written here: what a solid entry inherits
// from the one before (code tables, window, a table switch placed at the very
// end of the earlier entry's data), table switches whose lengths are deltas
// of the previous ones, and multimedia channels kept apart.
//
// The streams use flat tables so codes are easy to write: every main symbol
// has a 9-bit code equal to its number, distance slots 6 bits, repeat slots
// 5 bits, and the pre-code gives each of the 16 length values a 4-bit code.
#include <gtest/gtest.h>

#include <string>

#include "codec/rar4/legacy.hpp"
#include "legacy_test_support.hpp"

namespace vellumox::testing::legacy {
namespace {

using engine::MemoryLimit;
using engine::UnpackJob;
using engine::UnpackStatus;

constexpr unsigned kMain = 298, kDist = 48, kRep = 28;

class StreamWriter {
 public:
  void bits(uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      if (bit_ == 0) bytes_.push_back(0);
      if (value >> i & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> bit_);
      bit_ = (bit_ + 1) & 7;
    }
  }
  // An LZ table block; `previous` holds the lengths the deltas refer to.
  void table(bool keep, const std::vector<uint8_t>& lengths, const std::vector<uint8_t>& previous) {
    bits(0, 1);  // not multimedia
    bits(keep, 1);
    for (unsigned i = 0; i < 19; ++i) bits(i < 16 ? 4 : 0, 4);
    for (size_t i = 0; i < lengths.size(); ++i) bits((lengths[i] - (keep ? previous[i] : 0)) & 0xF, 4);
  }
  // A multimedia table block: every channel codes its 257 symbols in 9 bits.
  void audioTable(unsigned channels) {
    bits(1, 1);
    bits(0, 1);
    bits(channels - 1, 2);
    for (unsigned i = 0; i < 19; ++i) bits(i < 16 ? 4 : 0, 4);
    for (unsigned i = 0; i < 257 * channels; ++i) bits(9, 4);
  }
  void literal(char c) { bits(static_cast<uint8_t>(c), 9); }
  void text(const std::string& s) {
    for (char c : s) literal(c);
  }
  void newTable() { bits(269, 9); }
  // A match of 5 bytes (length slot 2) at a distance of 9..12 (slot 6, two extra bits).
  void match5(unsigned distance) {
    bits(270 + 2, 9);
    bits(6, 6);
    bits(distance - 9, 2);
  }
  std::vector<uint8_t> take() {
    bytes_.insert(bytes_.end(), 8, 0);  // room for the decoder's look-ahead at the end
    std::vector<uint8_t> out = std::move(bytes_);
    bytes_.clear();
    bit_ = 0;
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  unsigned bit_ = 0;
};

std::vector<uint8_t> flatLengths() {
  std::vector<uint8_t> l;
  l.insert(l.end(), kMain, 9);
  l.insert(l.end(), kDist, 6);
  l.insert(l.end(), kRep, 5);
  return l;
}

UnpackJob job(size_t size, bool solid) {
  UnpackJob j;
  j.unpackedSize = size;
  j.solid = solid;
  j.dictionarySize = 1 << 20;
  j.version = 20;
  return j;
}

std::string text(const Decoded& d) { return std::string(d.bytes.begin(), d.bytes.end()); }

TEST(Rar20Stream, SolidEntryInheritsTablesAndWindow) {
  const std::vector<uint8_t> flat = flatLengths();
  StreamWriter w;
  w.table(false, flat, flat);
  w.text("solid stream");
  std::vector<uint8_t> first = w.take();
  // No table of its own; the match reaches back into the first entry's bytes.
  w.text("--");
  w.match5(12);
  std::vector<uint8_t> second = w.take();

  auto decoder = engine::makeRar20Decompressor(MemoryLimit{});
  Decoded a = decode(*decoder, first, job(12, false));
  ASSERT_EQ(a.status, UnpackStatus::Ok);
  EXPECT_EQ(text(a), "solid stream");
  Decoded b = decode(*decoder, second, job(7, true));
  ASSERT_EQ(b.status, UnpackStatus::Ok);
  // Window so far: "solid stream--"; 12 back from its end starts at "lid s".
  EXPECT_EQ(text(b), "--lid s");

  // The same bytes as a non-solid entry have no table to use.
  Decoded fresh = decode(*decoder, second, job(7, false));
  EXPECT_NE(text(fresh), "--lid s");
}

TEST(Rar20Stream, TableSwitchAtTheEndOfAnEntryServesTheNext) {
  const std::vector<uint8_t> flat = flatLengths();
  // The next table codes literals in 8 bits and nothing else.
  std::vector<uint8_t> literalsOnly(flat.size(), 0);
  std::fill(literalsOnly.begin(), literalsOnly.begin() + 256, 8);

  StreamWriter w;
  w.table(false, flat, flat);
  w.text("abc");
  w.newTable();
  w.table(true, literalsOnly, flat);  // lengths as deltas of the flat ones
  std::vector<uint8_t> first = w.take();
  for (char c : std::string("xyz")) w.bits(static_cast<uint8_t>(c), 8);
  std::vector<uint8_t> second = w.take();

  auto decoder = engine::makeRar20Decompressor(MemoryLimit{});
  Decoded a = decode(*decoder, first, job(3, false));
  ASSERT_EQ(a.status, UnpackStatus::Ok);
  EXPECT_EQ(text(a), "abc");
  Decoded b = decode(*decoder, second, job(3, true));
  ASSERT_EQ(b.status, UnpackStatus::Ok);
  EXPECT_EQ(text(b), "xyz");
}

TEST(Rar20Stream, TableSwitchMidEntryAppliesDeltas) {
  const std::vector<uint8_t> flat = flatLengths();
  std::vector<uint8_t> literalsOnly(flat.size(), 0);
  std::fill(literalsOnly.begin(), literalsOnly.begin() + 256, 8);

  StreamWriter w;
  w.table(false, flat, flat);
  w.text("one");
  w.newTable();
  w.table(true, literalsOnly, flat);
  for (char c : std::string("two")) w.bits(static_cast<uint8_t>(c), 8);
  std::vector<uint8_t> stream = w.take();

  Decoded d = decode(*engine::makeRar20Decompressor(MemoryLimit{}), stream, job(6, false));
  ASSERT_EQ(d.status, UnpackStatus::Ok);
  EXPECT_EQ(text(d), "onetwo");
}

// Within the first 32 bytes of a channel its predictor weights are still
// zero, so each byte is that channel's previous byte minus the coded delta.
TEST(Rar20Stream, MultimediaChannelsPredictFromTheirOwnPreviousByte) {
  StreamWriter w;
  w.audioTable(2);
  const unsigned deltas[] = {256 - 10, 5, 3, 1, 3, 1};  // channel 0, channel 1, ...
  for (unsigned d : deltas) w.bits(d, 9);
  w.bits(256, 9);  // back to LZ
  const std::vector<uint8_t> flat = flatLengths();
  w.table(false, flat, flat);
  w.text("ok");
  std::vector<uint8_t> stream = w.take();

  Decoded d = decode(*engine::makeRar20Decompressor(MemoryLimit{}), stream, job(8, false));
  ASSERT_EQ(d.status, UnpackStatus::Ok);
  const std::vector<uint8_t> expected = {10, 251, 7, 250, 4, 249, 'o', 'k'};
  EXPECT_EQ(d.bytes, expected);
}

}  // namespace
}  // namespace vellumox::testing::legacy
