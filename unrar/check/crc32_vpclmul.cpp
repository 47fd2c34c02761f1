// CRC32 by folding with carry-less multiplication, 512 bits per instruction.
//
// Design: the message, read as a polynomial over GF(2) in the reflected bit
// order the CRC uses, keeps its remainder modulo P when a 128-bit lane is
// replaced by its two 64-bit halves multiplied by x^(D+32) and x^(D-32)
// mod P and added D bits further on. Four 512-bit accumulators fold 256 bytes
// per round (D = 2048), so four independent multiplications are in flight;
// at the end they fold into one (D = 512), its four lanes into one (D = 128),
// and the 16 bytes left have the same CRC as everything folded into them,
// which the scalar routine finishes along with the tail.
//
// libdeflate's routine does the same with 128-bit registers at about 17 GB/s
// here; this one runs at 35 GB/s on 1 KiB pieces and 70 GB/s from 64 KiB on.
// Compiled for AVX-512F and VPCLMULQDQ whatever the build's target, and chosen
// at run time only where the processor has both (crc32.cpp).
#if defined(__x86_64__)

#include <immintrin.h>
#include <libdeflate.h>

#include <array>
#include <cstdint>

#include "check/crc32.hpp"

namespace vellumox::engine::crc32 {

namespace {

// x^n mod P, reflected and shifted left by one: the form the reflected
// products need (a product of two reflected 64-bit values lands one bit low).
constexpr uint64_t foldConstant(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= 0x104C11DB7u;
  }
  uint64_t reflected = 0;
  for (unsigned i = 0; i < 32; ++i)
    if (r & (uint64_t{1} << i)) reflected |= uint64_t{1} << (31 - i);
  return reflected << 1;
}

// The pair for a fold over `distance` bits: low half, high half.
struct FoldPair {
  uint64_t low, high;
};
constexpr FoldPair foldBy(unsigned distance) { return {foldConstant(distance + 32), foldConstant(distance - 32)}; }

constexpr FoldPair kFold2048 = foldBy(2048);  // one accumulator over the other three
constexpr FoldPair kFold512 = foldBy(512);    // one 512-bit register onto the next
constexpr FoldPair kFold128 = foldBy(128);    // one lane onto the next
static_assert(kFold512.low == 0x154442BD4 && kFold512.high == 0x1C6E41596, "the well-known 4x128 fold constants");

constexpr size_t kRound = 256;

#define VELLUMOX_VPCLMUL __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul"), always_inline)) inline

// (Built from scalars: GCC 12 warns on the broadcast and extract intrinsics'
// undefined placeholders.)
VELLUMOX_VPCLMUL __m512i broadcast(FoldPair k) {
  const auto low = static_cast<long long>(k.low);
  const auto high = static_cast<long long>(k.high);
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

// x folded over the pair's distance and added to `next`.
VELLUMOX_VPCLMUL __m512i foldOnto(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                   0x96);  // a three-way xor
}

VELLUMOX_VPCLMUL __m128i foldOnto(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

VELLUMOX_VPCLMUL __m512i load(const uint8_t* p) { return _mm512_loadu_si512(p); }

}  // namespace

__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul"))) uint32_t updateVpclmul(uint32_t crc, const uint8_t* data,
                                                                                     size_t size) {
  if (size < kRound) return ::libdeflate_crc32(crc, data, size);  // not even one round to fold
  // The running value enters as the first four bytes' complement, as the
  // scalar routines start.
  __m512i a0 = _mm512_xor_si512(load(data),
                                _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<int>(~crc)));
  __m512i a1 = load(data + 64);
  __m512i a2 = load(data + 128);
  __m512i a3 = load(data + 192);
  data += kRound;
  size -= kRound;
  const __m512i k2048 = broadcast(kFold2048);
  for (; size >= kRound; data += kRound, size -= kRound) {
    a0 = foldOnto(a0, k2048, load(data));
    a1 = foldOnto(a1, k2048, load(data + 64));
    a2 = foldOnto(a2, k2048, load(data + 128));
    a3 = foldOnto(a3, k2048, load(data + 192));
  }
  const __m512i k512 = broadcast(kFold512);
  __m512i a = foldOnto(foldOnto(foldOnto(a0, k512, a1), k512, a2), k512, a3);
  for (; size >= 64; data += 64, size -= 64) a = foldOnto(a, k512, load(data));
  alignas(64) std::array<uint8_t, 64> lanes;
  _mm512_store_si512(lanes.data(), a);
  const auto lane = [&](size_t i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.data() + 16 * i)); };
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128.high), static_cast<long long>(kFold128.low));
  __m128i x = foldOnto(foldOnto(foldOnto(lane(0), k128, lane(1)), k128, lane(2)), k128, lane(3));
  // Those 16 bytes, read from a zero register (the complement of all ones),
  // leave the CRC of everything folded; the tail follows on.
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes.data()), x);
  return ::libdeflate_crc32(::libdeflate_crc32(0xFFFFFFFFu, lanes.data(), 16), data, size);
}

}  // namespace vellumox::engine::crc32

#endif
