// The 2.9 decoder on streams written by the test's own small encoder: match
// encodings, filters (including a block across the window's end and chained
// filters), solid continuation, and how broken input and refusing sinks end.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "codec/decompressor.hpp"
#include "rar4/rar29_stream_builder.hpp"

namespace vellumox::testing::rar29 {
namespace {

using engine::ByteSink;
using engine::ByteSource;
using engine::Decompressor;
using engine::MemorySink;
using engine::MemorySource;
using engine::UnpackJob;
using engine::UnpackStatus;

// The dictionary size handed to the decoder by run(). Tests that need a wrapped window or an early
// flush derive their lengths from it, so changing it moves them along.
constexpr uint32_t kWindow = 4u << 20;

// Standard filter programs as a real archiver wrote them (taken from corpus archives).
const std::vector<uint8_t> kDeltaProgram = {0x2f, 0x01, 0x9a, 0x41, 0x80, 0xec, 0x27, 0x48, 0x2f, 0x09,
                                            0x76, 0x6d, 0xd3, 0xea, 0x41, 0x5b, 0x59, 0x44, 0xe8, 0x17,
                                            0x5c, 0xe1, 0x6c, 0x91, 0x4c, 0x4e, 0x3f, 0x77, 0x00};
// The bytes must stay exactly as they are: a program the decoder does not recognise is expected to
// end in UnknownMethod, as a test below checks with random ones.
const std::vector<uint8_t> kE8E9Program = {
    0x84, 0x1b, 0x01, 0x28, 0x11, 0x10, 0x69, 0x80, 0x80, 0x00, 0x00, 0x0d, 0x13, 0xa1, 0x01, 0xc6, 0x89, 0xd2, 0x80,
    0xac, 0x97, 0x62, 0x85, 0x5c, 0xc9, 0x05, 0xc9, 0x2f, 0x81, 0x48, 0xc8, 0xaa, 0x98, 0x18, 0x95, 0x72, 0x88, 0x81,
    0xaa, 0xc9, 0x5b, 0x00, 0x20, 0xab, 0x6a, 0x03, 0x35, 0x58, 0x11, 0xa2, 0x48, 0x21, 0xb0, 0x12, 0x91, 0xf4, 0xb8};

struct Result {
  UnpackStatus status;
  std::vector<uint8_t> bytes;
};

// Works on the caller's decoder, so two calls on the same object with solid set on the second one
// continue its window and tables. The returned bytes are whatever reached the sink, even when the
// status is an error.
Result run(Decompressor& d, std::vector<uint8_t> stream, uint64_t size, bool solid = false, engine::MemoryLimit = {}) {
  MemorySource in(stream);
  MemorySink out;
  UnpackJob job;
  job.unpackedSize = size;
  job.solid = solid;
  job.dictionarySize = kWindow;
  job.version = 29;
  UnpackStatus st = d.unpack(in, out, job);
  return {st, std::move(out.bytes)};
}

// Uses a new decoder for each stream, so nothing carries over from an earlier one.
Result run(std::vector<uint8_t> stream, uint64_t size) {
  auto d = engine::makeRar4Decompressor({});
  return run(*d, std::move(stream), size);
}

// Describes one filter record field by field. An optional that stays unset is left out of the
// record and its flag stays clear. Without a program number, the first record of a stream defines
// a program and a later one reuses the program used last. The map keeps registers in ascending
// order, the order in which their values must follow the mask.
struct RecordSpec {
  std::optional<uint32_t> programNumber;  // 0 forgets all programs; n picks program n-1
  uint32_t start = 0;                     // relative to the decode position
  std::optional<uint32_t> length;
  std::map<unsigned, uint32_t> registers;
  std::vector<uint8_t> program;  // for a program not defined before

  RecordSpec& number(uint32_t n) {
    programNumber = n;
    return *this;
  }
  RecordSpec& at(uint32_t s) {
    start = s;
    return *this;
  }
  RecordSpec& len(uint32_t n) {
    length = n;
    return *this;
  }
  RecordSpec& reg(unsigned r, uint32_t v) {
    registers[r] = v;
    return *this;
  }
  RecordSpec& code(std::vector<uint8_t> c) {
    program = std::move(c);
    return *this;
  }
};

// Writes the fields in the fixed order the decoder reads them: program number, start, length,
// registers, code. A spec with start, length 3000, register 0 and code gets flags 0x20 | 0x10 =
// 0x30. Code has no flag of its own, since the decoder expects it exactly when the record
// introduces a new program.
FilterRecord record(const RecordSpec& s) {
  BitWriter w;
  uint8_t flags = 0;
  if (s.programNumber) {
    flags |= 0x80;
    w.number(*s.programNumber);
  }
  w.number(s.start);
  if (s.length) {
    flags |= 0x20;
    w.number(*s.length);
  }
  if (!s.registers.empty()) {
    flags |= 0x10;
    uint32_t mask = 0;
    // The mask precedes all values, hence two passes. It is 7 bits wide, so registers 0 to 6 can
    // be named; registers 0 and 2 would give the mask 5.
    for (auto [r, v] : s.registers) mask |= 1u << r;
    w.put(mask, 7);
    for (auto [r, v] : s.registers) w.number(v);
  }
  if (!s.program.empty()) {
    w.number(static_cast<uint32_t>(s.program.size()));
    for (uint8_t b : s.program) w.put(b, 8);
  }
  FilterRecord f;
  f.body = w.bytes();
  // Comes last because the first byte combines the flags with the length of the finished body.
  f.firstByte = StreamBuilder::filterFirstByte(flags, f.body.size());
  return f;
}

// What a one-channel delta filter stores so that it decodes to `plain`.
std::vector<uint8_t> deltaEncoded(const std::vector<uint8_t>& plain) {
  // The filter computes previous output minus stored byte, so storing previous minus plain undoes
  // it modulo 256. Plain 10, 7 is stored as 246, 3, and decodes as 0 - 246 = 10, then 10 - 3 = 7.
  std::vector<uint8_t> stored(plain.size());
  uint8_t prev = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    stored[i] = static_cast<uint8_t>(prev - plain[i]);
    prev = plain[i];
  }
  return stored;
}

// Pseudo-random but repeatable bytes: the same seed gives the same sequence on every run. Bits 16
// to 23 are taken because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

TEST(Rar29Decoder, LiteralsAndMatchesOfEveryDistanceClass) {
  StreamBuilder s;
  s.literals(pattern(300, 1));
  s.match(5, 1);      // overlapping run
  s.match(40, 17);    // overlapping, wider than a copy chunk
  s.match(258, 300);  // longest length slot
  // Builds up more than 0x8100 bytes of history, which the next match needs.
  s.literals(pattern(0x9000, 2));
  s.match(20, 0x8100);  // extra length for distances from 0x2000, low distance code
  // Pushes the position far enough for a distance of 0x40010. That match reaches back over the
  // whole run and starts in the 16 bytes before it.
  s.run(0x40000);
  s.match(100, 0x40010);  // two extra length units
  s.match(7, 3);
  s.endOfEntry();
  Result r = run(s.finish(), s.raw.size());
  ASSERT_EQ(r.status, UnpackStatus::Ok);
  EXPECT_EQ(r.bytes, s.raw);
}

TEST(Rar29Decoder, EndsAtTheDeclaredSizeWithoutEndCode) {
  StreamBuilder s;
  s.literals(pattern(1000, 3));
  // No end code is written, so the declared size alone has to stop the decoder.
  Result r = run(s.finish(), 1000);
  ASSERT_EQ(r.status, UnpackStatus::Ok);
  EXPECT_EQ(r.bytes, s.raw);
}

TEST(Rar29Decoder, NewTablesWithinTheEntry) {
  StreamBuilder s;
  s.literals(pattern(100, 4));
  s.newTable();
  // Reaches back to the first byte of the entry, across the table switch: new tables must leave
  // the window as it was.
  s.match(50, 100);
  s.endOfEntry();
  Result r = run(s.finish(), 150);
  ASSERT_EQ(r.status, UnpackStatus::Ok);
  EXPECT_EQ(r.bytes, s.raw);
}

struct FilterCase {
  const char* name;
  uint32_t lead;  // bytes before the filtered block
};

class Rar29DeltaFilter : public ::testing::TestWithParam<FilterCase> {};

// A delta block placed anywhere, including across the end of the window.
TEST_P(Rar29DeltaFilter, DecodesTheBlock) {
  const uint32_t lead = GetParam().lead;
  const std::vector<uint8_t> plain = pattern(3000, 5);
  StreamBuilder s;
  s.literal('x');
  // One literal, this run and the 1000 bytes after the record add up to lead bytes, so the block
  // starts exactly there. The record comes 1000 bytes early and therefore names a start of 1000.
  // Register 0 holds the number of channels.
  s.run(lead - 1001);
  s.filter(record(RecordSpec().at(1000).len(3000).reg(0, 1).code(kDeltaProgram)));
  s.run(1000);
  s.literals(deltaEncoded(plain));
  s.literals(pattern(10, 6));
  s.endOfEntry();

  std::vector<uint8_t> expected = s.raw;
  // The builder's raw output still has the stored deltas at this place; the decoder must deliver
  // the plain bytes instead.
  std::copy(plain.begin(), plain.end(), expected.begin() + lead);
  Result r = run(s.finish(), s.raw.size());
  ASSERT_EQ(r.status, UnpackStatus::Ok);
  ASSERT_EQ(r.bytes.size(), expected.size());
  EXPECT_TRUE(r.bytes == expected);
}

// The 3000-byte block lies wholly inside the window, then has 1200 bytes before the window's end
// and 1800 after it, then starts at window offset 70000 on the second pass.
INSTANTIATE_TEST_SUITE_P(Placement, Rar29DeltaFilter,
                         ::testing::Values(FilterCase{"InsideWindow", 5000},
                                           FilterCase{"AcrossWindowEnd", kWindow - 1200},
                                           FilterCase{"AfterOneWrap", kWindow + 70000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Rar29Decoder, SeveralPendingFiltersAndAChainOnOneBlock) {
  const std::vector<uint8_t> a = pattern(500, 7), b = pattern(800, 8);
  StreamBuilder s;
  s.literals(pattern(64, 9));
  // Program 0 (delta) on block A; program 0 again on block B, defined while
  // A is still pending; then twice on block B's output.
  s.filter(record(RecordSpec().at(10).len(500).reg(0, 1).code(kDeltaProgram)));
  // Has neither number nor code, so it runs the program defined just before. All three records are
  // written at output position 64, and their starts count from there.
  s.filter(record(RecordSpec().at(600).len(800).reg(0, 1)));
  // Number 1 names program 0 explicitly. With the same start and length as the record before, it
  // takes that filter's output as its input.
  s.filter(record(RecordSpec().number(1).at(600).len(800).reg(0, 1)));
  s.literals(pattern(10, 10));
  s.literals(deltaEncoded(a));
  s.literals(pattern(90, 11));
  // Encoded twice because two filters run over it: the first leaves deltaEncoded(b), the second b.
  // The 10, 500 and 90 bytes before it make up the start of 600.
  s.literals(deltaEncoded(deltaEncoded(b)));
  s.endOfEntry();

  std::vector<uint8_t> expected = s.raw;
  std::copy(a.begin(), a.end(), expected.begin() + 64 + 10);
  std::copy(b.begin(), b.end(), expected.begin() + 64 + 600);
  Result r = run(s.finish(), s.raw.size());
  ASSERT_EQ(r.status, UnpackStatus::Ok);
  EXPECT_TRUE(r.bytes == expected);
}

TEST(Rar29Decoder, E8E9FilterRestoresRelativeTargets) {
  StreamBuilder s;
  std::vector<uint8_t> code = pattern(200, 12);
  // Clears every other call or jump opcode out of the random bytes, so that the filter has just
  // the one at offset 50 to change.
  for (auto& c : code)
    if (c == 0xE8 || c == 0xE9) c = 0x90;
  // At offset 50 a call whose absolute target 0x1000 was stored.
  code[50] = 0xE8;
  code[51] = 0x00, code[52] = 0x10, code[53] = 0x00, code[54] = 0x00;
  s.filter(record(RecordSpec().at(0).len(200).code(kE8E9Program)));
  s.literals(code);
  s.endOfEntry();

  std::vector<uint8_t> expected = code;
  // The operand at offset 51 is the position subtracted from the target: 4096 - 51 = 4045 =
  // 0x0FCD, stored as CD 0F 00 00. The block starts the entry, so its offsets are also file
  // offsets.
  uint32_t relative = 0x1000 - 51;
  for (int i = 0; i < 4; ++i) expected[51 + i] = static_cast<uint8_t>(relative >> (8 * i));
  Result r = run(s.finish(), code.size());
  ASSERT_EQ(r.status, UnpackStatus::Ok);
  EXPECT_EQ(r.bytes, expected);
}

TEST(Rar29Decoder, UnknownFilterProgramIsAnUnknownMethod) {
  StreamBuilder s;
  s.filter(record(RecordSpec().at(0).len(100).code(pattern(40, 13))));
  s.literals(pattern(100, 14));
  s.endOfEntry();
  // The record itself is well formed and only its program is unfamiliar, which is reported
  // differently from damaged data.
  EXPECT_EQ(run(s.finish(), 100).status, UnpackStatus::UnknownMethod);
}

TEST(Rar29Decoder, SolidEntryContinuesWindowAndTables) {
  auto d = engine::makeRar4Decompressor({});
  StreamBuilder first;
  first.literals(pattern(2000, 15));
  first.endOfEntry();
  Result r1 = run(*d, first.finish(), 2000);
  ASSERT_EQ(r1.status, UnpackStatus::Ok);

  // Seeds the builder with the first entry's output as history and writes no tables, so this
  // stream can be decoded only with what the decoder kept.
  StreamBuilder second(first.raw, /*withTables=*/false);
  // 1500 back from position 2000 is byte 500 of the first entry, so all 250 bytes come from the
  // inherited window.
  second.match(250, 1500);
  second.literal('!');
  second.endOfEntry();
  Result r2 = run(*d, second.finish(), 251, /*solid=*/true);
  ASSERT_EQ(r2.status, UnpackStatus::Ok);
  // The sink gets only this entry's 251 bytes, while raw also holds the 2000 bytes of history.
  EXPECT_EQ(r2.bytes, std::vector<uint8_t>(second.raw.begin() + 2000, second.raw.end()));
}

// An entry cut short: the next solid entry counts its distances from where
// the cut one should have ended, so a match into the part that did decode is right.
TEST(Rar29Decoder, AfterAFailedEntryTheSolidChainGoesOnFromItsDeclaredEnd) {
  auto d = engine::makeRar4Decompressor({});
  StreamBuilder first;
  first.literals(pattern(2000, 15));
  first.endOfEntry();
  std::vector<uint8_t> cut = first.finish();
  // Sixty percent leaves enough to decode past byte 749, the last one the later match reads, but
  // not enough for the declared 2000 bytes.
  cut.resize(cut.size() * 6 / 10);
  ASSERT_EQ(run(*d, cut, 2000).status, UnpackStatus::BadData);

  StreamBuilder second(first.raw, /*withTables=*/false);
  second.match(250, 1500);  // bytes 500-749 of the cut entry, which did decode
  second.literal('!');
  second.endOfEntry();
  // The distance of 1500 lands on byte 500 only if the decoder counts the failed entry as 2000
  // bytes long, not as the shorter part it decoded.
  Result r2 = run(*d, second.finish(), 251, /*solid=*/true);
  ASSERT_EQ(r2.status, UnpackStatus::Ok);
  EXPECT_EQ(r2.bytes, std::vector<uint8_t>(second.raw.begin() + 2000, second.raw.end()));
}

struct BrokenCase {
  const char* name;
  std::vector<uint8_t> stream;
  UnpackStatus expected;
};

// Cut in half, the input runs out well before the 5000 bytes that the test declares.
std::vector<uint8_t> truncated() {
  StreamBuilder s;
  s.literals(pattern(5000, 16));
  s.endOfEntry();
  std::vector<uint8_t> v = s.finish();
  v.resize(v.size() / 2);
  return v;
}

std::vector<uint8_t> repeatFirstLength() {
  BitWriter w;
  w.put(0, 2);
  // Gives all 20 symbols of the pre-code a length of 5 bits, which makes each symbol's code equal
  // to its own number. That is why 16 can be written directly below.
  for (int i = 0; i < 20; ++i) w.put(5, 4);
  w.put(16, 5);  // "repeat the previous length" with nothing before it
  w.put(0, 16);
  return w.bytes();
}

// Puts the record between two plain stretches of 100 bytes, so the case differs from a good stream
// only in its filter.
std::vector<uint8_t> filterWith(const RecordSpec& spec) {
  StreamBuilder s;
  s.literals(pattern(100, 17));
  s.filter(record(spec));
  s.literals(pattern(100, 18));
  s.endOfEntry();
  return s.finish();
}

class Rar29Broken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(Rar29Broken, FailsCleanly) {
  Result r = run(GetParam().stream, 5000);
  EXPECT_EQ(r.status, GetParam().expected);
}

// Number 3 asks for program 2 when none is defined. The length 0x50000 is 320 KiB, above the 256
// KiB that a filter has to work in. The record without code is the first in its stream, so it
// would have to define a program. A delta filter with register 0 at zero has no channel to work
// on.
INSTANTIATE_TEST_SUITE_P(
    Streams, Rar29Broken,
    ::testing::Values(
        BrokenCase{"Truncated", truncated(), UnpackStatus::BadData}, BrokenCase{"Empty", {}, UnpackStatus::BadData},
        BrokenCase{"RepeatBeforeFirstLength", repeatFirstLength(), UnpackStatus::BadData},
        BrokenCase{"UndefinedProgram", filterWith(RecordSpec().number(3).at(0).len(10)), UnpackStatus::BadData},
        BrokenCase{"BlockBeyondFilterMemory", filterWith(RecordSpec().at(0).len(0x50000).code(kDeltaProgram)),
                   UnpackStatus::BadData},
        BrokenCase{"NewProgramWithoutCode", filterWith(RecordSpec().at(0).len(10)), UnpackStatus::BadData},
        BrokenCase{"DeltaWithoutChannels", filterWith(RecordSpec().at(0).len(50).reg(0, 0).code(kDeltaProgram)),
                   UnpackStatus::BadData}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rar29Decoder, RefusingSinkStops) {
  StreamBuilder s;
  s.literals(pattern(100, 19));
  s.run(kWindow);  // more than a window: output is written before the end
  s.endOfEntry();
  auto d = engine::makeRar4Decompressor({});
  const std::vector<uint8_t> packed = s.finish();
  MemorySource in(packed);
  // Accepts 1000 bytes, far fewer than the first write of a window-sized output, and the refusal
  // must come back as Stopped rather than as damaged data.
  MemorySink out(1000);
  UnpackJob job;
  job.unpackedSize = s.raw.size();
  job.dictionarySize = kWindow;
  job.version = 29;
  EXPECT_EQ(d->unpack(in, out, job), UnpackStatus::Stopped);
}

TEST(Rar29Decoder, DictionaryAboveTheLimitIsOutOfMemory) {
  // The limit is 1 MiB and the job asks for a 4 MiB dictionary. Three bytes could not yield the
  // declared 10 either, so the expected status also shows that memory is settled before the data
  // is judged.
  auto d = engine::makeRar4Decompressor({.maxBytes = 1u << 20});
  const std::vector<uint8_t> packed{0, 0, 0};
  MemorySource in(packed);
  MemorySink out;
  UnpackJob job;
  job.unpackedSize = 10;
  job.dictionarySize = 4u << 20;
  job.version = 29;
  EXPECT_EQ(d->unpack(in, out, job), UnpackStatus::OutOfMemory);
}

TEST(Rar4Family, UnknownVersionIsAnUnknownMethod) {
  auto d = engine::makeRar4Decompressor({});
  const std::vector<uint8_t> packed{0, 0, 0};
  MemorySource in(packed);
  MemorySink out;
  UnpackJob job;
  job.unpackedSize = 10;
  job.dictionarySize = 1u << 20;
  // Size and dictionary are ordinary here; the version alone must lead to the refusal, ahead of
  // any complaint about the short input.
  job.version = 27;
  EXPECT_EQ(d->unpack(in, out, job), UnpackStatus::UnknownMethod);
}

}  // namespace
}  // namespace vellumox::testing::rar29
