// Real archives made by others: every compressed RAR 5 entry decodes to the
// bytes the corpus knows, and damaged streams end in an error, not a crash.
#include <gtest/gtest.h>

#include "codec/decompressor.hpp"
#include "format/unpack_job.hpp"
#include "rar5_test_support.hpp"
#include "support/temp_dir.hpp"
#include "volume/packed_entries.hpp"

namespace vellumox::testing {
namespace {

using engine::UnpackStatus;

std::vector<CorpusCase> rar5Cases(bool wantGood) {
  std::vector<CorpusCase> out;
  for (const CorpusCase& c : corpusCases()) {
    if (c.format != "rar5" || c.feature("encrypted_data") || c.feature("encrypted_headers")) continue;
    bool good = c.expectedOutcome == "ok" || c.expectedOutcome == "partially-known";
    if (good != wantGood) continue;
    const auto& methods = c.raw["features"]["methods"];
    bool compressed = !methods.is_array() || methods.empty() ||
                      std::any_of(methods.begin(), methods.end(), [](const auto& m) { return m != "stored"; });
    if (!good || compressed) out.push_back(c);
  }
  return out;
}

class Rar5Corpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Rar5Corpus, CompressedEntriesDecodeToKnownContent) {
  const CorpusCase& c = GetParam();
  TempDir dir;
  auto archive = engine::collectPackedEntries(archivePathFor(c, dir.path()));
  auto decoder = engine::makeRar5Decompressor({});
  ASSERT_NE(decoder, nullptr);
  size_t checked = 0;
  for (const auto& e : archive.entries) {
    if (e.entry.isDirectory() || e.entry.isStored()) continue;
    auto expected = std::find_if(c.entries.begin(), c.entries.end(),
                                 [&](const CorpusEntry& x) { return x.path == e.entry.name && x.type == "file"; });
    bool known = expected != c.entries.end() && expected->sha256.has_value();
    MemorySource in(e.packed);
    MemorySink out(size_t{512} << 20);
    UnpackStatus st = decoder->unpack(in, out, engine::unpackJobFor(e.entry));
    if (!known) {  // content nobody could establish: it only has to end
      EXPECT_NE(st, UnpackStatus::Stopped) << e.entry.name;
      continue;
    }
    ASSERT_EQ(st, UnpackStatus::Ok) << e.entry.name;
    EXPECT_EQ(sha256OfBytes(out.bytes.data(), out.bytes.size()), *expected->sha256) << e.entry.name;
    ++checked;
  }
  if (c.expectedOutcome == "ok") {
    EXPECT_EQ(archive.code, 0);
  }
  if (checked == 0) GTEST_SKIP() << "no compressed entry with known content";
}

INSTANTIATE_TEST_SUITE_P(Good, Rar5Corpus, ::testing::ValuesIn(rar5Cases(true)),
                         [](const auto& info) { return testNameFor(info.param.id); });

class Rar5Damaged : public ::testing::TestWithParam<CorpusCase> {};

// The decoder sees only the packed bytes these archives carry; many of their
// faults lie in the headers, so the check is that every entry ends cleanly.
TEST_P(Rar5Damaged, EndsWithoutCrashing) {
  const CorpusCase& c = GetParam();
  TempDir dir;
  auto archive = engine::collectPackedEntries(archivePathFor(c, dir.path()));
  auto decoder = engine::makeRar5Decompressor({});
  size_t decoded = 0, failed = 0;
  for (const auto& e : archive.entries) {
    if (e.entry.isDirectory() || e.entry.isStored()) continue;
    MemorySource in(e.packed);
    MemorySink out(size_t{64} << 20);
    UnpackStatus st = decoder->unpack(in, out, engine::unpackJobFor(e.entry));
    EXPECT_NE(st, UnpackStatus::Stopped) << e.entry.name;
    if (st == UnpackStatus::Ok) {
      EXPECT_EQ(out.bytes.size(), e.entry.unpSize) << e.entry.name;
    }
    ++decoded;
    failed += st == UnpackStatus::BadData;
  }
  // Where the damage is known to sit in the data, a decoder that reached it must say so.
  if (c.expectedOutcome == "data_error" && decoded > 0) {
    EXPECT_GT(failed, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Damaged, Rar5Damaged, ::testing::ValuesIn(rar5Cases(false)),
                         [](const auto& info) { return testNameFor(info.param.id); });

// Flipped bits anywhere in real packed data: the decoder either fails with
// BadData or produces exactly the declared size (the checksum judges those).
TEST(Rar5CorruptData, BitFlipsAndCutsOfRealStreams) {
  for (const char* id : {"test_read_format_rar5_multiple_files_solid", "test_read_format_rar5_arm"}) {
    const CorpusCase& c = corpusCase(id);
    auto archive = engine::collectPackedEntries(c.openWith);
    ASSERT_EQ(archive.code, 0) << id;
    std::vector<engine::PackedEntry> compressed;
    for (const auto& e : archive.entries)
      if (!e.entry.isDirectory() && !e.entry.isStored()) compressed.push_back(e);
    ASSERT_FALSE(compressed.empty()) << id;
    const engine::PackedEntry& e = compressed.front();
    size_t failures = 0, runs = 0;
    for (size_t at = 0; at < e.packed.size(); at += 1 + e.packed.size() / 400) {
      for (unsigned bit : {0u, 3u, 7u}) {
        std::vector<uint8_t> damaged = e.packed;
        damaged[at] ^= static_cast<uint8_t>(1u << bit);
        auto decoder = engine::makeRar5Decompressor({});
        MemorySource in(damaged);
        MemorySink out;
        UnpackStatus st = decoder->unpack(in, out, engine::unpackJobFor(e.entry));
        ASSERT_TRUE(st == UnpackStatus::Ok || st == UnpackStatus::BadData) << id << " @" << at;
        if (st == UnpackStatus::Ok) {
          EXPECT_EQ(out.bytes.size(), e.entry.unpSize) << id << " @" << at;
        }
        failures += st == UnpackStatus::BadData;
        ++runs;
      }
      std::vector<uint8_t> cut(e.packed.begin(), e.packed.begin() + static_cast<ptrdiff_t>(at));
      auto decoder = engine::makeRar5Decompressor({});
      MemorySource in(cut);
      MemorySink out;
      EXPECT_EQ(decoder->unpack(in, out, engine::unpackJobFor(e.entry)), UnpackStatus::BadData)
          << id << " cut at " << at;
    }
    // Most damage shows in the stream itself, not only in the checksum.
    EXPECT_GT(failures * 2, runs) << id;
  }
}

}  // namespace
}  // namespace vellumox::testing
