// The AVX2 kernel's layout (leaf i in lane i of a 256-bit register) with the
// AVX-512 additions: `vprord` rotates each lane in one instruction where AVX2
// needs two shifts and an or, `vpternlogd` folds three-way xors, and the
// sixteen extra registers hold the whole state and message without spills.
// Compiled for AVX-512F/VL whatever the build's target; chosen at run time
// only where the processor has both.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "check/blake2s_core.hpp"
#include "check/blake2sp.hpp"
#include "check/blake2sp_lanes.hpp"

namespace vellumox::engine::blake2 {

namespace {

using lanes::add;
using lanes::loadMessage;

#define VELLUMOX_AVX512 __attribute__((target("avx2,avx512f,avx512vl"), always_inline)) inline

template <int N>
VELLUMOX_AVX512 __m256i xorRotr(__m256i a, __m256i b) {
  return _mm256_ror_epi32(_mm256_xor_si256(a, b), N);
}
// a ^ b ^ c in one instruction (0x96: the truth table of a three-way xor).
VELLUMOX_AVX512 __m256i xor3(__m256i a, __m256i b, __m256i c) { return _mm256_ternarylogic_epi32(a, b, c, 0x96); }

#define G(a, b, c, d, x, y) \
  a = add(add(a, b), x);    \
  d = xorRotr<16>(d, a);    \
  c = add(c, d);            \
  b = xorRotr<12>(b, c);    \
  a = add(add(a, b), y);    \
  d = xorRotr<8>(d, a);     \
  c = add(c, d);            \
  b = xorRotr<7>(b, c);

}  // namespace

__attribute__((target("avx2,avx512f,avx512vl"))) void stripesAvx512(LeafStates& states, const uint8_t* data,
                                                                    size_t count, uint64_t bytesPerLeaf) {
  __m256i h[8];
  for (int w = 0; w < 8; ++w) h[w] = _mm256_load_si256(reinterpret_cast<const __m256i*>(states.h[w]));
  for (size_t s = 0; s < count; ++s, data += kStripe) {
    bytesPerLeaf += kBlock;
    __m256i m[16];
    loadMessage(data, m);
    __m256i v0 = h[0], v1 = h[1], v2 = h[2], v3 = h[3], v4 = h[4], v5 = h[5], v6 = h[6], v7 = h[7];
    __m256i v8 = _mm256_set1_epi32(static_cast<int>(kIv[0])), v9 = _mm256_set1_epi32(static_cast<int>(kIv[1]));
    __m256i v10 = _mm256_set1_epi32(static_cast<int>(kIv[2])), v11 = _mm256_set1_epi32(static_cast<int>(kIv[3]));
    __m256i v12 = _mm256_set1_epi32(static_cast<int>(kIv[4] ^ static_cast<uint32_t>(bytesPerLeaf)));
    __m256i v13 = _mm256_set1_epi32(static_cast<int>(kIv[5] ^ static_cast<uint32_t>(bytesPerLeaf >> 32)));
    __m256i v14 = _mm256_set1_epi32(static_cast<int>(kIv[6])), v15 = _mm256_set1_epi32(static_cast<int>(kIv[7]));
#pragma GCC unroll 10
    for (const auto& sg : kSigma) {
      G(v0, v4, v8, v12, m[sg[0]], m[sg[1]]);
      G(v1, v5, v9, v13, m[sg[2]], m[sg[3]]);
      G(v2, v6, v10, v14, m[sg[4]], m[sg[5]]);
      G(v3, v7, v11, v15, m[sg[6]], m[sg[7]]);
      G(v0, v5, v10, v15, m[sg[8]], m[sg[9]]);
      G(v1, v6, v11, v12, m[sg[10]], m[sg[11]]);
      G(v2, v7, v8, v13, m[sg[12]], m[sg[13]]);
      G(v3, v4, v9, v14, m[sg[14]], m[sg[15]]);
    }
    h[0] = xor3(h[0], v0, v8);
    h[1] = xor3(h[1], v1, v9);
    h[2] = xor3(h[2], v2, v10);
    h[3] = xor3(h[3], v3, v11);
    h[4] = xor3(h[4], v4, v12);
    h[5] = xor3(h[5], v5, v13);
    h[6] = xor3(h[6], v6, v14);
    h[7] = xor3(h[7], v7, v15);
  }
  for (int w = 0; w < 8; ++w) _mm256_store_si256(reinterpret_cast<__m256i*>(states.h[w]), h[w]);
}

#undef G

}  // namespace vellumox::engine::blake2

#endif
