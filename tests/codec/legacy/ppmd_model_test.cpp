// The PPMd model on its own, without the 2.9 decoder: real PPM blocks from a
// corpus archive decode to the known content, and hostile bytes end in -1
// without reading or writing outside the model's memory.
#include <gtest/gtest.h>

#include <random>

#include "codec/ppmd/ppmd_decoder.hpp"
#include "legacy_test_support.hpp"
#include "support/corpus.hpp"

namespace vellumox::testing::legacy {
namespace {

using engine::BitInput;
using engine::MemoryLimit;
using engine::PpmdDecoder;

struct PpmHeader {
  unsigned megabytes = 0;
  unsigned order = 0;
  int escape = 2;
};

// The block header a 2.9 stream puts before a PPM block that resets the model.
PpmHeader readPpmHeader(BitInput& in) {
  PpmHeader h;
  unsigned flags = in.getBits(8);
  EXPECT_TRUE(flags & 0x80) << "not a PPM block";
  EXPECT_TRUE(flags & 0x20) << "first block must reset the model";
  h.megabytes = in.getBits(8);
  if (flags & 0x40) h.escape = static_cast<int>(in.getBits(8));
  h.order = (flags & 0x1F) + 1;
  if (h.order > 16) h.order = 16 + (h.order - 16) * 3;
  return h;
}

// Decodes a whole entry held in one PPM block: literals, the escaped escape
// byte, and the two match forms. Anything else fails the test.
std::vector<uint8_t> decodePpmEntry(PpmdDecoder& model, const engine::PackedEntry& e) {
  engine::MemorySource src(e.packed);
  BitInput in(src);
  PpmHeader h = readPpmHeader(in);
  EXPECT_TRUE(model.allocate(size_t{h.megabytes + 1} << 20, MemoryLimit{}));
  model.restart(h.order);
  EXPECT_TRUE(model.started());
  model.startRangeDecoder(in);

  std::vector<uint8_t> out;
  auto next = [&] {
    int c = model.decodeSymbol(in);
    if (c < 0) throw std::runtime_error("decode failed at " + std::to_string(out.size()));
    return c;
  };
  auto copy = [&](size_t distance, size_t length) {
    if (distance > out.size()) throw std::runtime_error("match before the start");
    for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
  };
  while (out.size() < e.entry.unpSize) {
    int c = next();
    if (c != h.escape) {
      out.push_back(static_cast<uint8_t>(c));
      continue;
    }
    int code = next();
    if (code == 4) {
      size_t distance = 0;
      for (int i = 0; i < 3; ++i) distance = distance << 8 | static_cast<size_t>(next());
      size_t length = static_cast<size_t>(next()) + 32;
      copy(distance + 2, length);
    } else if (code == 5) {
      copy(1, static_cast<size_t>(next()) + 4);
    } else if (code == h.escape) {
      out.push_back(static_cast<uint8_t>(code));
    } else {
      throw std::runtime_error("escape code " + std::to_string(code) + " not expected here");
    }
  }
  return out;
}

TEST(PpmdModel, CorpusPpmBlocksDecodeToKnownContent) {
  const CorpusCase& c = corpusCase("test_read_format_rar_compress_best");
  PpmdDecoder model;  // one model for all entries: restart must leave nothing behind
  int decoded = 0;
  for (const engine::PackedEntry& e : entriesOf(c.openWith)) {
    if (e.entry.isDirectory() || e.entry.method == 0x30) continue;
    SCOPED_TRACE(e.entry.name);
    ASSERT_EQ(e.entry.unpVer, 29u);
    std::vector<uint8_t> out = decodePpmEntry(model, e);
    ASSERT_EQ(out.size(), e.entry.unpSize);
    EXPECT_EQ(crcOf(out), e.entry.crc32.value_or(0));
    std::string path = e.entry.name;
    std::replace(path.begin(), path.end(), '\\', '/');
    for (const CorpusEntry& x : c.entries)
      if (x.path == path && x.sha256) {
        EXPECT_EQ(sha256OfBytes(out.data(), out.size()), *x.sha256);
      }
    ++decoded;
  }
  EXPECT_EQ(decoded, 3);
}

TEST(PpmdModel, TruncatedBlockEndsInError) {
  const CorpusCase& c = corpusCase("test_read_format_rar_compress_best");
  engine::PackedEntry e = entriesOf(c.openWith).front();
  ASSERT_GT(e.packed.size(), 1000u);
  e.packed.resize(e.packed.size() / 2);
  PpmdDecoder model;
  EXPECT_THROW(decodePpmEntry(model, e), std::runtime_error);
  EXPECT_FALSE(model.started()) << "a failed model must not be continued";
}

TEST(PpmdModel, MemoryRequestsAndStartState) {
  PpmdDecoder model;
  EXPECT_FALSE(model.started());
  EXPECT_FALSE(model.allocate(size_t{8} << 20, MemoryLimit{size_t{4} << 20}));
  EXPECT_FALSE(model.started());

  std::vector<uint8_t> bytes(64, 0x55);
  engine::MemorySource src(bytes);
  BitInput in(src);
  EXPECT_EQ(model.decodeSymbol(in), -1) << "no model yet";

  ASSERT_TRUE(model.allocate(size_t{1} << 20, MemoryLimit{}));
  model.restart(1);  // order 1 is not a valid PPM order
  EXPECT_FALSE(model.started());
  model.restart(6);
  EXPECT_TRUE(model.started());
  // Same size again keeps the model; a different size drops it.
  ASSERT_TRUE(model.allocate(size_t{1} << 20, MemoryLimit{}));
  EXPECT_TRUE(model.started());
  ASSERT_TRUE(model.allocate(size_t{2} << 20, MemoryLimit{}));
  EXPECT_FALSE(model.started());
}

// Random bytes drive the model through growth, memory exhaustion (1 MiB fills
// up within a few hundred thousand symbols) and restarts; the input then runs
// out, which must end in -1 and stay there.
TEST(PpmdModel, HostileBytesEndInErrorWithoutRunningAway) {
  for (unsigned order : {2u, 8u, 64u}) {
    SCOPED_TRACE(order);
    std::mt19937 rng(order);
    std::vector<uint8_t> bytes(200000);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    engine::MemorySource src(bytes);
    BitInput in(src);
    PpmdDecoder model;
    ASSERT_TRUE(model.allocate(size_t{1} << 20, MemoryLimit{}));
    model.restart(order);
    model.startRangeDecoder(in);
    size_t symbols = 0;
    const size_t bound = bytes.size() * 64;
    while (symbols < bound) {
      in.refillIfNeeded();
      if (model.decodeSymbol(in) < 0) break;
      ++symbols;
    }
    EXPECT_LT(symbols, bound);
    EXPECT_EQ(model.decodeSymbol(in), -1);
  }
}

}  // namespace
}  // namespace vellumox::testing::legacy
