// The checksums every extracted byte passes through, against known answers
// and an independent implementation: the fast CRC has separate paths for
// short, unaligned and long inputs (and, on processors with 512-bit
// carry-less multiplication, a kernel of its own from 1 KiB on).
#include <blake2.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "check/blake2sp.hpp"
#include "check/crc32.hpp"

namespace {

using vellumox::engine::Blake2sp;
using vellumox::engine::crc32Of;
using vellumox::engine::crc32Update;

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Crc32, KnownAnswers) {
  EXPECT_EQ(crc32Of(nullptr, 0), 0u);
  EXPECT_EQ(crc32Of(bytes("123456789"), 9), 0xCBF43926u);
  EXPECT_EQ(crc32Of(bytes("The quick brown fox jumps over the lazy dog"), 43), 0x414FA339u);
}

TEST(Crc32, MatchesZlibAtEveryLengthOffsetAndSplit) {
  std::vector<uint8_t> data(3 * 1024 * 1024 + 77);
  std::mt19937 rng(1234);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const auto reference = [&](size_t offset, size_t length) {
    return static_cast<uint32_t>(::crc32(0, data.data() + offset, static_cast<uInt>(length)));
  };
  for (size_t offset : {0, 1, 3, 15}) {
    // Around the wide kernel's edges too: its least size, a last round of
    // 64 bytes, and tails of every kind after the 256-byte rounds.
    for (size_t length : {1, 7, 15, 16, 31, 64, 255, 256, 1023, 1024, 1087, 1343, 1024 + 256 + 64 + 63, 4096 + 5,
                          65536 + 13, 3 * 1024 * 1024}) {
      ASSERT_EQ(crc32Of(data.data() + offset, length), reference(offset, length)) << offset << "+" << length;
    }
  }
  // Running updates in uneven pieces give the same value as one call.
  uint32_t running = 0;
  size_t at = 0;
  for (size_t piece = 1; at < data.size(); piece = piece * 3 + 1) {
    const size_t n = std::min(piece % 200000 + 1, data.size() - at);
    running = crc32Update(running, data.data() + at, n);
    at += n;
  }
  EXPECT_EQ(running, reference(0, data.size()));
}

class Blake2spKernels : public ::testing::TestWithParam<vellumox::engine::blake2::Kernel> {};
class Blake2spVectorKernels : public Blake2spKernels {};

TEST_P(Blake2spKernels, MatchesTheReferenceAtEveryLengthAndSplit) {
  if (!vellumox::engine::blake2::kernelAvailable(GetParam())) GTEST_SKIP() << "not on this processor";
  // Lengths around the block (64) and stripe (512) edges, where the tree
  // hands data to its leaves and holds data back, and a long one.
  std::vector<uint8_t> data(300'000);
  std::mt19937 rng(99);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  Blake2sp h(GetParam());
  for (size_t length :
       {0, 1, 63, 64, 65, 447, 448, 449, 511, 512, 513, 959, 960, 961, 1023, 1024, 1025, 1472, 1473, 4097, 300'000}) {
    std::array<uint8_t, 32> expected{};
    ASSERT_EQ(::blake2sp(expected.data(), data.data(), nullptr, expected.size(), length, 0), 0);
    h.reset();
    h.update(data.data(), length);
    EXPECT_EQ(h.finish(), expected) << length;
    // Piece by piece, in sizes that cross the edges at every phase, and an
    // empty write without a buffer.
    h.reset();
    h.update(nullptr, 0);
    for (size_t at = 0, piece = 1; at < length; at += piece, piece = piece * 3 % 1031 + 1) {
      piece = std::min(piece, length - at);
      h.update(data.data() + at, piece);
    }
    EXPECT_EQ(h.finish(), expected) << length << " in pieces";
  }
}

// A leaf's byte counter passes 2^32 only after 32 GiB of input, too far to
// hash here: the stripes are compressed directly from just below it, the high
// word starting at 0 and at 1, at an unaligned address.
TEST_P(Blake2spVectorKernels, AgreeWithThePortableKernelAcrossTheCounterCarry) {
  using namespace vellumox::engine::blake2;
  if (!kernelAvailable(GetParam())) GTEST_SKIP() << "not on this processor";
  std::vector<uint8_t> data(8 * kStripe + 1);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (uint64_t start : {(uint64_t{1} << 32) - 3 * kBlock, (uint64_t{2} << 32) - 3 * kBlock}) {
    LeafStates expected{}, actual{};
    for (size_t w = 0; w < 8; ++w)
      for (size_t leaf = 0; leaf < kLeaves; ++leaf)
        expected.h[w][leaf] = actual.h[w][leaf] = static_cast<uint32_t>(rng());
    stripeKernel(Kernel::Portable)(expected, data.data() + 1, 8, start);
    stripeKernel(GetParam())(actual, data.data() + 1, 8, start);
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof expected), 0) << std::hex << start;
  }
}

const auto kernelName = [](const auto& info) {
  switch (info.param) {
    case vellumox::engine::blake2::Kernel::Avx2: return "Avx2";
    case vellumox::engine::blake2::Kernel::Avx512: return "Avx512";
    default: return "Portable";
  }
};

INSTANTIATE_TEST_SUITE_P(Each, Blake2spKernels,
                         ::testing::Values(vellumox::engine::blake2::Kernel::Portable,
                                           vellumox::engine::blake2::Kernel::Avx2,
                                           vellumox::engine::blake2::Kernel::Avx512),
                         kernelName);
INSTANTIATE_TEST_SUITE_P(Each, Blake2spVectorKernels,
                         ::testing::Values(vellumox::engine::blake2::Kernel::Avx2,
                                           vellumox::engine::blake2::Kernel::Avx512),
                         kernelName);

}  // namespace
