// Hand-made packed streams: each shows one rule of the format or one kind of
// damage, with the expected bytes worked out beside the stream.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "codec/decompressor.hpp"
#include "rar5_stream_writer.hpp"
#include "rar5_test_support.hpp"

namespace vellumox::testing {
namespace {

using engine::UnpackJob;
using engine::UnpackStatus;

constexpr uint64_t kDict = 1 << 20;

// Sets the size but not unpackedSizeKnown; tests of an unknown size clear that flag themselves.
UnpackJob jobFor(size_t size, bool solid = false, uint64_t dict = kDict) {
  UnpackJob job;
  job.unpackedSize = size;
  job.solid = solid;
  job.dictionarySize = dict;
  job.version = 50;
  return job;
}

// A fixed seed gives the same bytes on each run, so a failing case can be repeated.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// The caller owns the decoder, so its window and tables carry over between calls when a job is
// solid. `step` limits how many bytes the source hands out per read.
UnpackStatus decode(engine::Decompressor& d, const std::vector<uint8_t>& stream, const UnpackJob& job, MemorySink& out,
                    size_t step = SIZE_MAX) {
  MemorySource in(stream, step);
  return d.unpack(in, out, job);
}

// One stream per case; `build` writes symbols into an open block.
struct StreamCase {
  const char* name;
  std::function<void(Rar5StreamWriter&)> build;
};

class Rar5Streams : public ::testing::TestWithParam<StreamCase> {};

// The writer builds the packed stream and the expected output side by side. Both passes share one
// decoder, which works because the jobs are not solid: the second pass starts without the first
// one's history.
TEST_P(Rar5Streams, DecodesToExpectedBytes) {
  Rar5StreamWriter w;
  w.beginBlock();
  GetParam().build(w);
  w.endBlock(true);
  auto d = engine::makeRar5Decompressor({});
  MemorySink out;
  // Fed a few bytes at a time too: reads shorter than asked are normal.
  for (size_t step : {SIZE_MAX, size_t{3}}) {
    // The sink is shared by both passes, so the first output has to go before the comparison.
    out.bytes.clear();
    ASSERT_EQ(decode(*d, w.stream, jobFor(w.expected.size()), out, step), UnpackStatus::Ok);
    EXPECT_EQ(out.bytes, w.expected);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Symbols, Rar5Streams,
    ::testing::Values(
        StreamCase{"Literals", [](auto& w) { w.literals({'a', 'b', 0, 255}); }},
        StreamCase{"RunOfOneByte", [](auto& w) { w.literal('x'); w.match(4000, 1); }},
        StreamCase{"ShortPeriods",
                   [](auto& w) {
                     // Seven literals are just enough history for the largest distance, 7. Most
                     // lengths exceed the distance, so the copy reads bytes it has just written:
                     // distance 2 and length 5 after p q gives p q p q p.
                     w.literals(randomBytes(7, 1));
                     for (uint32_t dist = 2; dist < 8; ++dist)
                       for (uint32_t len : {2u, 5u, 23u, 24u, 61u}) w.match(len, dist);
                   }},
        StreamCase{"LongerDistancesAndLengths",
                   [](auto& w) {
                     // The history covers the largest distance, 200, from the first match on. The
                     // lengths sit around 8, 16, 32 and 256, and 4000 makes the copy overlap
                     // itself many times.
                     w.literals(randomBytes(300, 2));
                     for (uint32_t dist : {8u, 15u, 16u, 17u, 200u})
                       for (uint32_t len : {2u, 3u, 4u, 7u, 8u, 9u, 16u, 17u, 33u, 257u, 4000u}) w.match(len, dist);
                   }},
        // Distances past 256, 8 KiB and 256 KiB add one to the coded length each.
        StreamCase{"LengthGrowsWithDistance",
                   [](auto& w) {
                     // 0x40100 literals leave room for the largest distance, 0x40001. Each pair
                     // straddles one limit, so a length of 5 is coded as 5, 4, 4, 3, 3 and 2 in
                     // turn.
                     w.literals(randomBytes(0x40100, 3));
                     for (uint64_t dist : {0x100u, 0x101u, 0x2000u, 0x2001u, 0x40000u, 0x40001u}) w.match(5, dist);
                   }},
        StreamCase{"DistanceCacheAndRepeat",
                   [](auto& w) {
                     // 64 literals let the distance of 40 be reached at any point.
                     w.literals(randomBytes(64, 4));
                     w.match(3, 10);
                     w.match(4, 20);
                     w.match(5, 30);
                     // The cache now holds 40, 30, 20, 10, newest first.
                     w.match(6, 40);
                     w.cached(3, 7);  // 10 moves to the front
                     w.cached(1, 8);  // then 40
                     // The order is 40, 10, 30, 20 by now, so slot 0 uses 40 again and moves
                     // nothing.
                     w.cached(0, 9);
                     // Slot 2 holds 30, which goes to the front; the repeat after it uses that
                     // distance and the length 2 once more.
                     w.cached(2, 2);
                     w.repeatLast();
                   }},
        // The window keeps unfiltered bytes: a later match copies those, not the output.
        StreamCase{"DeltaFilterOnOutputOnly",
                   [](auto& w) {
                     w.literals(randomBytes(5, 5));
                     // The filter starts 3 bytes after the current position, covers 20 bytes and
                     // has 3 channels. Of the 23 literals below, the first 3 therefore pass
                     // through unchanged.
                     w.filter(3, 20, 0, 3);
                     auto raw = randomBytes(23, 6);
                     w.literals(raw);
                     // Undo: each channel's bytes are stored together as negated differences.
                     size_t base = 5 + 3, in = base;
                     // `in` runs straight through the raw bytes while `o` steps by 3, so the
                     // channels take 7, 7 and 6 bytes. Raw 0xff, 0xfe at the start of a channel
                     // gives 0 - 0xff = 1, then 1 - 0xfe = 3, modulo 256.
                     std::vector<uint8_t> plain(20);
                     for (unsigned c = 0; c < 3; ++c) {
                       uint8_t prev = 0;
                       for (size_t o = c; o < 20; o += 3) plain[o] = prev = static_cast<uint8_t>(prev - w.expected[in++]);
                     }
                     // The raw bytes must be saved before the plain ones replace them. The
                     // writer's match copies from `expected`, which then holds filtered output, so
                     // the last 20 bytes are set back to raw afterwards.
                     std::vector<uint8_t> rawCopy(w.expected.begin() + base, w.expected.begin() + base + 20);
                     std::copy(plain.begin(), plain.end(), w.expected.begin() + base);
                     w.match(20, 20);  // copies the raw bytes
                     std::copy(rawCopy.begin(), rawCopy.end(), w.expected.end() - 20);
                   }},
        StreamCase{"X86CallFilter",
                   [](auto& w) {
                     w.literals({0x90, 0x90});
                     // The filter covers entry offsets 2 to 17, which are exactly the 16 literals
                     // below.
                     w.filter(0, 16, 2);
                     // e8 with a small positive absolute target, e9 with a negative one.
                     w.literals({0xe8, 0x10, 0x00, 0x00, 0x00, 0x90, 0xe9, 0xfe, 0xff, 0xff, 0xff, 0x90, 0x90, 0x90, 0x90, 0x90});
                     // Offsets count from the entry's start: e8 operand at 3, e9 operand at 9.
                     auto put32 = [&](size_t at, uint32_t v) {
                       for (int i = 0; i < 4; ++i) w.expected[at + i] = static_cast<uint8_t>(v >> (8 * i));
                     };
                     // The absolute target 0x10 becomes relative to its operand: 16 - 3 = 13.
                     put32(3, 0x10 - 3);
                     // The target is -2, and -2 + 9 is not negative, so 0x1000000 is added instead
                     // of the offset being subtracted. The sum wraps in 32 bits to 0x00fffffe.
                     put32(9, 0xfffffffeu + 0x1000000u);
                   }},
        StreamCase{"ArmBranchFilter",
                   [](auto& w) {
                     w.literals(randomBytes(8, 7));
                     w.filter(0, 8, 3);
                     // The first word ends in 0xeb and is converted. The second ends in 0x04, is
                     // no such branch and must come out unchanged.
                     w.literals({0x10, 0x00, 0x00, 0xeb, 0x01, 0x02, 0x03, 0x04});
                     // Word offset 0x10 at byte 8 of the entry: 0x10 - 8/4.
                     w.expected[8] = 0x0e;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Rar5Stream, EmptyEntryNeedsNoPackedBytes) {
  auto d = engine::makeRar5Decompressor({});
  std::vector<uint8_t> nothing;
  MemorySink out;
  EXPECT_EQ(decode(*d, nothing, jobFor(0), out), UnpackStatus::Ok);
  EXPECT_TRUE(out.bytes.empty());
  // The same empty input fails once a byte is declared, so it was the size of 0 that made it
  // acceptable above.
  EXPECT_EQ(decode(*d, nothing, jobFor(1), out), UnpackStatus::BadData);
}

TEST(Rar5Stream, UnknownSizeDecodesToLastBlock) {
  Rar5StreamWriter w;
  w.beginBlock();
  w.literals({1, 2, 3});
  w.endBlock(false);
  w.beginBlock(false);  // keeps the tables
  // The distance of 3 reaches into the block before, so the window carries over as well as the
  // tables.
  w.match(10, 3);
  w.endBlock(true);
  auto d = engine::makeRar5Decompressor({});
  MemorySink out;
  UnpackJob job = jobFor(0);
  // With the flag cleared, the size of 0 must not end the output; the last-block mark does.
  job.unpackedSizeKnown = false;
  ASSERT_EQ(decode(*d, w.stream, job, out), UnpackStatus::Ok);
  EXPECT_EQ(out.bytes, w.expected);
}

// Everything crossing the ring's end, output in a few large writes.
TEST(Rar5Stream, WrapsTheWindowAndWritesLargeChunks) {
  Rar5StreamWriter w;
  w.beginBlock();
  // The period of 4093 is odd and so does not divide a power of two: each pass through the window
  // meets the pattern at another place. The output grows to nine times the declared dictionary.
  w.literals(randomBytes(4093, 8));
  while (w.expected.size() < (size_t{9} << 20)) w.match(4000, 4093);
  w.match(4000, 3);
  w.endBlock(true);
  auto d = engine::makeRar5Decompressor({});
  MemorySink out;
  ASSERT_EQ(decode(*d, w.stream, jobFor(w.expected.size()), out), UnpackStatus::Ok);
  // A plain comparison keeps a failure from printing two vectors of 9 MiB.
  EXPECT_TRUE(out.bytes == w.expected);
  // Six writes for just over 9 MiB means at least 1.5 MiB per write on average.
  EXPECT_LE(out.writes, 6u);
}

TEST(Rar5Stream, SolidEntriesShareWindowAndTablesAndGrowTheWindow) {
  auto d = engine::makeRar5Decompressor({});
  Rar5StreamWriter first;
  first.beginBlock();
  first.literals(randomBytes(1000, 9));
  first.endBlock(true);
  MemorySink out1;
  ASSERT_EQ(decode(*d, first.stream, jobFor(1000), out1), UnpackStatus::Ok);

  // Second entry: no tables of its own, reaches back into the first, and
  // asks for a larger dictionary: the window grows and keeps its history.
  Rar5StreamWriter second;
  // The writer needs the first entry's bytes to work out the match. Its `expected` then holds 1500
  // bytes while the sink gets only the 500 new ones.
  second.expected = first.expected;
  second.beginBlock(false);
  second.match(500, 1000);
  second.endBlock(true);
  MemorySink out2;
  ASSERT_EQ(decode(*d, second.stream, jobFor(500, true, uint64_t{64} << 20), out2), UnpackStatus::Ok);
  EXPECT_EQ(out2.bytes, std::vector<uint8_t>(first.expected.begin(), first.expected.begin() + 500));

  // A non-solid entry starts afresh: no tables, no history.
  MemorySink out3;
  // This is the very stream that decoded above; only the solid flag differs.
  EXPECT_EQ(decode(*d, second.stream, jobFor(500), out3), UnpackStatus::BadData);
}

TEST(Rar5Stream, DictionaryAboveTheLimitIsRefusedBeforeAllocating) {
  Rar5StreamWriter w;
  w.beginBlock();
  w.literal(1);
  w.endBlock(true);
  engine::MemoryLimit limit{uint64_t{16} << 20};
  auto d = engine::makeRar5Decompressor(limit);
  MemorySink out;
  // All three jobs use one decoder: a refusal must leave it usable, and a dictionary of exactly
  // the limit is still allowed.
  EXPECT_EQ(decode(*d, w.stream, jobFor(1, false, uint64_t{32} << 20), out), UnpackStatus::OutOfMemory);
  EXPECT_EQ(decode(*d, w.stream, jobFor(1, false, uint64_t{1} << 40), out), UnpackStatus::OutOfMemory);
  EXPECT_EQ(decode(*d, w.stream, jobFor(1, false, uint64_t{16} << 20), out), UnpackStatus::Ok);
}

TEST(Rar5Stream, LaterAlgorithmVersionsAreRefused) {
  Rar5StreamWriter w;
  w.beginBlock();
  w.literal(1);
  w.endBlock(true);
  auto d = engine::makeRar5Decompressor({});
  MemorySink out;
  UnpackJob job = jobFor(1);
  job.version = 90;
  EXPECT_EQ(decode(*d, w.stream, job, out), UnpackStatus::UnknownMethod);
  job.version = 70;  // same coding as 50 apart from the distance table
  // The version 50 tables lack the additional distance lengths that version 70 reads, so this
  // stream does not fit.
  EXPECT_EQ(decode(*d, w.stream, job, out), UnpackStatus::BadData);
  // This writer emits the extended tables, and the job keeps version 70 for it.
  Rar5StreamWriter extended(true);
  extended.beginBlock();
  extended.literals(randomBytes(40, 13));
  extended.match(20, 33);
  extended.endBlock(true);
  MemorySink out70;
  job.unpackedSize = extended.expected.size();
  ASSERT_EQ(decode(*d, extended.stream, job, out70), UnpackStatus::Ok);
  EXPECT_EQ(out70.bytes, extended.expected);
}

// An entry that fails part-way: the next solid entry counts its distances from
// where the failed one should have ended (so a match reaching back into it is
// legal), unless that end is unknown.
TEST(Rar5Stream, AfterAFailedEntryTheSolidChainGoesOnFromItsDeclaredEnd) {
  Rar5StreamWriter first;
  first.beginBlock();
  first.literals(randomBytes(100, 10));
  first.endBlock(true);
  // Half of the stream ends before all 100 bytes can be decoded.
  std::vector<uint8_t> cut(first.stream.begin(), first.stream.begin() + first.stream.size() / 2);

  Rar5StreamWriter next;
  next.beginBlock();
  next.literals(randomBytes(20, 11));
  // After 100 declared bytes and 20 literals the position is 120, so the match starts at byte 10
  // of the failed entry. The entry brings its own tables, so its fate rests on this distance
  // alone.
  next.match(10, 110);  // back past its own start, into the failed entry
  next.endBlock(true);

  struct Case {
    const char* name;
    bool stopBySink;
    bool sizeKnown;
    UnpackStatus afterwards;
  };
  for (const Case& c :
       {Case{"sink refuses", true, true, UnpackStatus::Ok}, Case{"stream cut short", false, true, UnpackStatus::Ok},
        Case{"stream cut short, size unknown", false, false, UnpackStatus::BadData}}) {
    SCOPED_TRACE(c.name);
    auto d = engine::makeRar5Decompressor({});
    // The sink takes 10 bytes and then refuses. That case gets the whole stream, so the refusal is
    // its only trouble.
    MemorySink refusing(c.stopBySink ? 10 : SIZE_MAX);
    UnpackJob job = jobFor(100);
    job.unpackedSizeKnown = c.sizeKnown;
    EXPECT_EQ(decode(*d, c.stopBySink ? first.stream : cut, job, refusing),
              c.stopBySink ? UnpackStatus::Stopped : UnpackStatus::BadData);
    MemorySink out;
    // When the size was unknown, the failed entry has no declared end to count from, and the
    // distance of 110 is rejected.
    ASSERT_EQ(decode(*d, next.stream, jobFor(30, true), out), c.afterwards);
    if (c.afterwards == UnpackStatus::Ok) {
      ASSERT_EQ(out.bytes.size(), 30u);
      // The last ten bytes come from the failed entry's part of the window, so only their number
      // is checked.
      EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.begin() + 20, next.expected.begin()));
    }
    EXPECT_EQ(decode(*d, first.stream, jobFor(100), out), UnpackStatus::Ok) << "a non-solid entry starts afresh";
  }
}

// Damage in each part of a stream: BadData, whatever the declared size.
struct DamageCase {
  const char* name;
  std::function<void(Rar5StreamWriter&)> build;  // writes whole blocks
  int sizeDelta = 0;                             // declared size minus produced size
};

class Rar5Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Rar5Damage, FailsAsBadData) {
  Rar5StreamWriter w;
  GetParam().build(w);
  auto d = engine::makeRar5Decompressor({});
  MemorySink out;
  // A delta of -1 is converted to size_t and wraps, so 3 produced bytes give a declared size of 2.
  EXPECT_EQ(decode(*d, w.stream, jobFor(w.expected.size() + GetParam().sizeDelta), out), UnpackStatus::BadData);
}

// For cases whose fault lies in the symbols: the block around them has tables, a good check byte
// and the last-block mark.
void oneBlock(Rar5StreamWriter& w, const std::function<void(Rar5StreamWriter&)>& body) {
  w.beginBlock();
  body(w);
  w.endBlock(true);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Rar5Damage,
    ::testing::Values(
        DamageCase{"DistanceBeforeFirstByte",
                   [](auto& w) {
                     oneBlock(w, [](auto& w) {
                       w.literals({1, 2});
                       // Two bytes exist, so a distance of 3 points one byte before the entry.
                       w.match(2, 3);
                     });
                   }},
        DamageCase{"CachedDistanceBeforeAnyMatch",
                   [](auto& w) {
                     oneBlock(w, [](auto& w) {
                       w.literal(1);
                       w.cached(0, 2);
                     });
                   }},
        DamageCase{"BlockCheckByte",
                   [](auto& w) {
                     w.beginBlock();
                     w.literal(1);
                     // The second argument spoils the check byte; the block's content is sound.
                     w.endBlock(true, 1);
                   }},
        DamageCase{"FirstBlockWithoutTables",
                   [](auto& w) {
                     w.beginBlock(false);
                     w.literal(1);
                     w.endBlock(true);
                   }},
        DamageCase{"NoLastBlock",
                   [](auto& w) {
                     w.beginBlock();
                     w.literal(1);
                     // The declared byte is produced, yet the stream still has to be rejected
                     // because no block is marked as last.
                     w.endBlock(false);
                   }},
        DamageCase{"UnknownFilterType",
                   [](auto& w) {
                     oneBlock(w, [](auto& w) {
                       // The other streams here use filter types 0 to 3; type 5 is not a known
                       // one.
                       w.filter(0, 4, 5);
                       w.literals({1, 2, 3, 4});
                     });
                   }},
        DamageCase{"FilterLongerThan4MiB",
                   [](auto& w) {
                     oneBlock(w, [](auto& w) {
                       // One byte more than 4 MiB.
                       w.filter(0, 0x400001, 1);
                       w.literal(1);
                     });
                   }},
        DamageCase{"OverlappingFilters",
                   [](auto& w) {
                     oneBlock(w, [](auto& w) {
                       w.filter(0, 8, 1);
                       // Both offsets count from the same position, so the ranges are 0 to 7 and 4
                       // to 11. The 12 literals fill both, which leaves the overlap as the only
                       // fault.
                       w.filter(4, 8, 1);
                       w.literals(randomBytes(12, 11));
                     });
                   }},
        DamageCase{"FilterPastTheEntry",
                   [](auto& w) {
                     oneBlock(w, [](auto& w) {
                       w.filter(0, 100, 1);
                       w.literals({1, 2, 3});
                     });
                   }},
        DamageCase{"MoreThanDeclared", [](auto& w) { oneBlock(w, [](auto& w) {
                                                       w.literals({1, 2, 3});
                                                     }); }, -1},
        DamageCase{"LessThanDeclared", [](auto& w) { oneBlock(w, [](auto& w) {
                                                       w.literals({1, 2, 3});
                                                     }); }, 1},
        DamageCase{"RepeatCodeFirstInTables",
                   [](auto& w) {
                     // The writer adds no tables here, so the bits put by hand take their place.
                     // Twenty pre-code lengths of 5 make each symbol's code its own number in five
                     // bits.
                     w.beginBlock(false);
                     for (unsigned i = 0; i < 20; ++i) w.put(5, 4);
                     w.put(16, 5);  // "repeat previous" with nothing before it
                     w.put(0, 3);
                     w.endBlock(true);
                     // The header is changed after the block is closed. The check byte is an XOR
                     // over the header, so flipping the same bit there keeps it valid and the
                     // decoder gets as far as the tables.
                     w.stream[0] |= 0x80;  // say the tables are there
                     w.stream[1] ^= 0x80;
                   }},
        DamageCase{"TablesCutShort",
                   [](auto& w) {
                     w.beginBlock(false);
                     for (unsigned i = 0; i < 20; ++i) w.put(5, 4);
                     // A hundred code lengths are far fewer than the tables need, so the block
                     // ends in the middle of them.
                     for (unsigned i = 0; i < 100; ++i) w.put(9, 5);
                     w.endBlock(true);
                     w.stream[0] |= 0x80;
                     w.stream[1] ^= 0x80;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rar5Stream, EveryTruncationIsBadData) {
  Rar5StreamWriter w;
  w.beginBlock();
  w.literals(randomBytes(50, 12));
  w.match(30, 7);
  // Two blocks let a cut fall exactly between them: 80 bytes are then complete, but the last block
  // is missing.
  w.endBlock(false);
  w.beginBlock(false);
  w.match(40, 33);
  w.endBlock(true);
  auto d = engine::makeRar5Decompressor({});
  // Cuts run from an empty stream to one byte short of the whole. One decoder serves them all, so
  // each failure must leave it fit for the next non-solid job.
  for (size_t cut = 0; cut < w.stream.size(); ++cut) {
    std::vector<uint8_t> part(w.stream.begin(), w.stream.begin() + cut);
    MemorySink out;
    EXPECT_EQ(decode(*d, part, jobFor(w.expected.size()), out), UnpackStatus::BadData) << cut;
  }
}

}  // namespace
}  // namespace vellumox::testing
