// What the vector BLAKE2sp kernels share: the eight leaves in the eight
// 32-bit lanes of a 256-bit register, and the message transposed to match.
// The functions take AVX2 and are always inlined, so each kernel compiles
// them for its own target (a kernel for more than AVX2 may inline them too).
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "check/blake2sp.hpp"

namespace vellumox::engine::blake2::lanes {

#define VELLUMOX_LANES __attribute__((target("avx2"), always_inline)) inline

VELLUMOX_LANES __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }

// Eight rows of eight words (row i: leaf i's words) into eight columns (column w: word w of every leaf).
VELLUMOX_LANES void transpose(__m256i r[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

VELLUMOX_LANES void loadMessage(const uint8_t* stripe, __m256i m[16]) {
  for (int half = 0; half < 2; ++half) {
    __m256i* rows = m + 8 * half;
    for (int leaf = 0; leaf < 8; ++leaf)
      rows[leaf] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stripe + leaf * kBlock + 32 * half));
    transpose(rows);
  }
}

#undef VELLUMOX_LANES

}  // namespace vellumox::engine::blake2::lanes

#endif
