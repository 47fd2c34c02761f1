// The 1.5 and 2.0 decoders on real archives: every compressed entry and the
// compressed archive comment come out byte-exact, decoding the same entries
// again with the same decoder gives the same bytes (nothing leaks from one
// non-solid entry into the next), and sink refusal and memory limits end the
// entry with their own status.
#include <gtest/gtest.h>

#include <memory>

#include "codec/rar4/legacy.hpp"
#include "legacy_test_support.hpp"
#include "support/corpus.hpp"

namespace vellumox::testing::legacy {
namespace {

using engine::MemoryLimit;
using engine::UnpackStatus;

// Any version other than 15 gets the 2.0 decoder, so a new case with a third version needs its own
// branch here.
std::unique_ptr<engine::Decompressor> decoderFor(unsigned version) {
  if (version == 15) return engine::makeRar15Decompressor(MemoryLimit{});
  return engine::makeRar20Decompressor(MemoryLimit{});
}

struct ArchiveCase {
  std::string id;
  unsigned version;
};

class LegacyCorpus : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(LegacyCorpus, CompressedEntriesDecodeByteExactly) {
  const CorpusCase& c = corpusCase(GetParam().id);
  std::vector<engine::PackedEntry> entries = entriesOf(c.openWith);
  // One decoder serves both passes, so pass 1 begins with whatever state the last entry of pass 0
  // left behind.
  auto decoder = decoderFor(GetParam().version);

  int compressed = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const engine::PackedEntry& e : entries) {
      if (e.entry.isDirectory() || e.entry.method == 0x30) continue;
      SCOPED_TRACE(e.entry.name + " pass " + std::to_string(pass));
      // An entry of another version would be fed to the wrong decoder, and a solid one would need
      // its predecessor's window, which the jump back to the first entry in pass 1 would break.
      ASSERT_EQ(e.entry.unpVer, GetParam().version);
      ASSERT_FALSE(e.entry.solid);
      Decoded d = decode(*decoder, e.packed, engine::unpackJobFor(e.entry));
      ASSERT_EQ(d.status, UnpackStatus::Ok);
      ASSERT_EQ(d.bytes.size(), e.entry.unpSize);
      // An entry without a stored CRC is compared with 0, so it fails here unless its bytes happen
      // to have that CRC.
      EXPECT_EQ(crcOf(d.bytes), e.entry.crc32.value_or(0));

      // The corpus lists paths with forward slashes, so a header name such as `a\b.txt` is looked
      // up as `a/b.txt`.
      std::string path = e.entry.name;
      std::replace(path.begin(), path.end(), '\\', '/');
      auto expected =
          std::find_if(c.entries.begin(), c.entries.end(), [&](const CorpusEntry& x) { return x.path == path; });
      ASSERT_NE(expected, c.entries.end());
      if (expected->crc32) {
        EXPECT_EQ(crcOf(d.bytes), *expected->crc32);
      }
      if (expected->sha256) {
        EXPECT_EQ(sha256OfBytes(d.bytes.data(), d.bytes.size()), *expected->sha256);
      }
      // Counted in the first pass only, to give entries rather than decodes; a count of zero means
      // the loop skipped everything and checked nothing.
      if (pass == 0) ++compressed;
    }
  }
  EXPECT_GT(compressed, 0) << "no compressed entry in " << GetParam().id;
}

TEST_P(LegacyCorpus, RefusingSinkStops) {
  for (const engine::PackedEntry& e : entriesOf(corpusCase(GetParam().id).openWith)) {
    if (e.entry.isDirectory() || e.entry.method == 0x30) continue;
    engine::MemorySource in(e.packed);
    MemorySink refusing(0);
    EXPECT_EQ(decoderFor(GetParam().version)->unpack(in, refusing, engine::unpackJobFor(e.entry)),
              UnpackStatus::Stopped);
  }
}

// The ids contain slashes and hyphens, which GoogleTest does not accept in test names, hence the
// name function.
INSTANTIATE_TEST_SUITE_P(Archives, LegacyCorpus,
                         ::testing::Values(ArchiveCase{"rarfile/rar15-comment", 15},
                                           ArchiveCase{"rarfile/rar2-unix-owner", 20}),
                         [](const auto& info) { return testNameFor(info.param.id); });

TEST(LegacyComment, OldArchiveCommentDecodesWithThe15Method) {
  const CorpusCase& c = corpusCase("rarfile/rar15-comment");
  auto block = commentOf(c.openWith);
  ASSERT_TRUE(block.has_value());
  ASSERT_EQ(block->version, 15u);
  ASSERT_NE(block->method, 0x30u);

  engine::UnpackJob job;
  job.unpackedSize = block->unpackedSize;
  job.dictionarySize = 64 << 10;
  job.version = 15;
  Decoded d = decode(*engine::makeRar15Decompressor(MemoryLimit{}), block->packed, job);
  ASSERT_EQ(d.status, UnpackStatus::Ok);
  // The block keeps only 16 bits of checksum, so the low half of the CRC32 is compared: 0x12345678
  // would have to match 0x5678.
  EXPECT_EQ(crcOf(d.bytes) & 0xFFFF, block->crc16);
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), c.raw["archive_comment"]["text"].get<std::string>());
}

// The entry is only 10 bytes, but its 1 MiB dictionary exceeds the 256 KiB limit, so the window
// size decides the outcome and nothing may reach the sink.
TEST(LegacyLimits, WindowAboveTheMemoryLimitIsOutOfMemory) {
  std::vector<uint8_t> packed(16, 0);
  engine::UnpackJob job;
  job.unpackedSize = 10;
  job.dictionarySize = 1 << 20;
  MemoryLimit small{1 << 18};
  for (auto* make : {&engine::makeRar15Decompressor, &engine::makeRar20Decompressor}) {
    Decoded d = decode(*make(small), packed, job);
    EXPECT_EQ(d.status, UnpackStatus::OutOfMemory);
    EXPECT_TRUE(d.bytes.empty());
  }
}

}  // namespace
}  // namespace vellumox::testing::legacy
