// Damaged input to the 1.5 and 2.0 decoders: cut streams, flipped bits and
// random bytes end as BadData (or, where the damage happens to decode, as Ok
// with exactly the entry's size), never with a crash, a hang or output past
// the entry's size.
#include <gtest/gtest.h>

#include <random>

#include "codec/rar4/legacy.hpp"
#include "legacy_test_support.hpp"
#include "support/corpus.hpp"

namespace vellumox::testing::legacy {
namespace {

using engine::MemoryLimit;
using engine::UnpackJob;
using engine::UnpackStatus;

using Factory = std::unique_ptr<engine::Decompressor> (*)(const MemoryLimit&);

struct DamageCase {
  const char* name;
  Factory make;
  std::vector<uint8_t> packed;
  UnpackJob job;
};

std::vector<DamageCase> damageCases() {
  std::vector<DamageCase> cases;
  for (const engine::PackedEntry& e : entriesOf(corpusCase("rarfile/rar15-comment").openWith))
    if (e.entry.method != 0x30)
      cases.push_back({"rar15 entry", engine::makeRar15Decompressor, e.packed, engine::unpackJobFor(e.entry)});
  auto comment = commentOf(corpusCase("rarfile/rar15-comment").openWith);
  if (comment) {
    UnpackJob job;
    job.unpackedSize = comment->unpackedSize;
    job.version = 15;
    cases.push_back({"rar15 comment", engine::makeRar15Decompressor, comment->packed, job});
  }
  for (const engine::PackedEntry& e : entriesOf(corpusCase("rarfile/rar2-unix-owner").openWith))
    if (e.entry.method != 0x30)
      cases.push_back({"rar20 entry", engine::makeRar20Decompressor, e.packed, engine::unpackJobFor(e.entry)});
  return cases;
}

void expectClean(const Decoded& d, const UnpackJob& job) {
  ASSERT_TRUE(d.status == UnpackStatus::Ok || d.status == UnpackStatus::BadData) << static_cast<int>(d.status);
  if (d.status == UnpackStatus::Ok) {
    EXPECT_EQ(d.bytes.size(), job.unpackedSize);
  }
  EXPECT_LE(d.bytes.size(), job.unpackedSize);
}

TEST(LegacyDamage, CutStreamsFailCleanly) {
  std::vector<DamageCase> cases = damageCases();
  ASSERT_EQ(cases.size(), 3u);
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t cut = 0; cut < c.packed.size(); ++cut) {
      std::vector<uint8_t> part(c.packed.begin(), c.packed.begin() + static_cast<std::ptrdiff_t>(cut));
      Decoded d = decode(*c.make(MemoryLimit{}), part, c.job);
      expectClean(d, c.job);
      // Without even half of the data no decoder can produce the entry.
      if (cut <= c.packed.size() / 2) {
        EXPECT_EQ(d.status, UnpackStatus::BadData) << "cut at " << cut;
      }
    }
  }
}

TEST(LegacyDamage, FlippedBitsNeverOverrunTheEntry) {
  for (const DamageCase& c : damageCases()) {
    SCOPED_TRACE(c.name);
    for (size_t bit = 0; bit < c.packed.size() * 8; ++bit) {
      std::vector<uint8_t> damaged = c.packed;
      damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
      expectClean(decode(*c.make(MemoryLimit{}), damaged, c.job), c.job);
    }
  }
}

// Random streams reach the rarely used paths (stored-byte mode, table
// renormalisation, multimedia blocks, long matches far back) and must run
// out of input rather than loop.
TEST(LegacyDamage, RandomStreamsRunOutOfInput) {
  struct Method {
    const char* name;
    Factory make;
    unsigned version;
  };
  for (const Method& m :
       {Method{"1.5", engine::makeRar15Decompressor, 15}, Method{"2.0", engine::makeRar20Decompressor, 20}}) {
    auto decoder = m.make(MemoryLimit{});
    for (unsigned seed = 1; seed <= 24; ++seed) {
      SCOPED_TRACE(std::string(m.name) + " seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      std::vector<uint8_t> packed(4096);
      for (auto& b : packed) b = static_cast<uint8_t>(rng());
      UnpackJob job;
      job.unpackedSize = 1 << 26;  // far more than 4 KiB can code (32 Ki codes of a few hundred bytes at most)
      job.dictionarySize = 1 << 20;
      job.version = m.version;
      job.solid = seed % 3 == 0;  // also continue whatever state the last stream left
      Decoded d = decode(*decoder, packed, job);
      EXPECT_EQ(d.status, UnpackStatus::BadData);
      EXPECT_LT(d.bytes.size(), job.unpackedSize);
    }
  }
}

}  // namespace
}  // namespace vellumox::testing::legacy
