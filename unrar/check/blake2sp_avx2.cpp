// The eight BLAKE2sp leaves in the eight 32-bit lanes of AVX2 registers: one
// stripe (a block for each leaf) per compression. The message words are
// transposed so that lane i holds leaf i's word. Compiled for AVX2 whatever
// the build's target; chosen at run time only where the processor has it.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "check/blake2s_core.hpp"
#include "check/blake2sp.hpp"
#include "check/blake2sp_lanes.hpp"

namespace vellumox::engine::blake2 {

namespace {

using lanes::add;
using lanes::loadMessage;

// The target attribute lets these helpers use AVX2 intrinsics in a build for a lesser processor;
// being always inlined, they may only be called from functions that enable AVX2 too.
#define VELLUMOX_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Rotating by whole bytes is a single shuffle: 0xAABBCCDD, stored as DD CC BB AA, becomes BB AA DD
// CC, or 0xCCDDAABB. The shuffle works within each 128-bit half, so the sixteen indices appear
// twice.
VELLUMOX_AVX2 __m256i rotr16(__m256i x) {
  const __m256i mask = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5,
                                        10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(x, mask);
}
VELLUMOX_AVX2 __m256i rotr8(__m256i x) {
  const __m256i mask = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5, 6, 7, 4, 9,
                                        10, 11, 8, 13, 14, 15, 12);
  return _mm256_shuffle_epi8(x, mask);
}
// 12 and 7 are not multiples of 8, so no byte shuffle can do these; the two shift counts must add
// up to 32.
VELLUMOX_AVX2 __m256i rotr12(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
VELLUMOX_AVX2 __m256i rotr7(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

// Assigns to its first four arguments, so they must be plain variables, and expands to several
// statements, so it needs braces under an unbraced loop or condition.
#define G(a, b, c, d, x, y)           \
  a = add(add(a, b), x);              \
  d = rotr16(_mm256_xor_si256(d, a)); \
  c = add(c, d);                      \
  b = rotr12(_mm256_xor_si256(b, c)); \
  a = add(add(a, b), y);              \
  d = rotr8(_mm256_xor_si256(d, a));  \
  c = add(c, d);                      \
  b = rotr7(_mm256_xor_si256(b, c));

}  // namespace

// `data` needs no alignment, but `states` is loaded and stored with aligned instructions and
// relies on the alignas(32) of LeafStates.
__attribute__((target("avx2"))) void stripesAvx2(LeafStates& states, const uint8_t* data, size_t count,
                                                 uint64_t bytesPerLeaf) {
  __m256i h[8];
  for (int w = 0; w < 8; ++w) h[w] = _mm256_load_si256(reinterpret_cast<const __m256i*>(states.h[w]));
  for (size_t s = 0; s < count; ++s, data += kStripe) {
    // Raised before use because the counter includes the current block: the first stripe after a
    // reset runs with 64.
    bytesPerLeaf += kBlock;
    __m256i m[16];
    loadMessage(data, m);
    __m256i v0 = h[0], v1 = h[1], v2 = h[2], v3 = h[3], v4 = h[4], v5 = h[5], v6 = h[6], v7 = h[7];
    __m256i v8 = _mm256_set1_epi32(static_cast<int>(kIv[0])), v9 = _mm256_set1_epi32(static_cast<int>(kIv[1]));
    __m256i v10 = _mm256_set1_epi32(static_cast<int>(kIv[2])), v11 = _mm256_set1_epi32(static_cast<int>(kIv[3]));
    // All leaves have hashed equally many bytes, so one counter is broadcast to every lane, low
    // half here and high half in v13.
    __m256i v12 = _mm256_set1_epi32(static_cast<int>(kIv[4] ^ static_cast<uint32_t>(bytesPerLeaf)));
    __m256i v13 = _mm256_set1_epi32(static_cast<int>(kIv[5] ^ static_cast<uint32_t>(bytesPerLeaf >> 32)));
    // Neither word is inverted as compress() does for final blocks; finish() handles those.
    __m256i v14 = _mm256_set1_epi32(static_cast<int>(kIv[6])), v15 = _mm256_set1_epi32(static_cast<int>(kIv[7]));
#pragma GCC unroll 10
    for (const auto& sg : kSigma) {
      G(v0, v4, v8, v12, m[sg[0]], m[sg[1]]);
      G(v1, v5, v9, v13, m[sg[2]], m[sg[3]]);
      G(v2, v6, v10, v14, m[sg[4]], m[sg[5]]);
      G(v3, v7, v11, v15, m[sg[6]], m[sg[7]]);
      // Diagonal step: each vector holds one state word of all leaves, so naming other variables
      // replaces any lane shuffling.
      G(v0, v5, v10, v15, m[sg[8]], m[sg[9]]);
      G(v1, v6, v11, v12, m[sg[10]], m[sg[11]]);
      G(v2, v7, v8, v13, m[sg[12]], m[sg[13]]);
      G(v3, v4, v9, v14, m[sg[14]], m[sg[15]]);
    }
    h[0] = _mm256_xor_si256(h[0], _mm256_xor_si256(v0, v8));
    h[1] = _mm256_xor_si256(h[1], _mm256_xor_si256(v1, v9));
    h[2] = _mm256_xor_si256(h[2], _mm256_xor_si256(v2, v10));
    h[3] = _mm256_xor_si256(h[3], _mm256_xor_si256(v3, v11));
    h[4] = _mm256_xor_si256(h[4], _mm256_xor_si256(v4, v12));
    h[5] = _mm256_xor_si256(h[5], _mm256_xor_si256(v5, v13));
    h[6] = _mm256_xor_si256(h[6], _mm256_xor_si256(v6, v14));
    h[7] = _mm256_xor_si256(h[7], _mm256_xor_si256(v7, v15));
  }
  for (int w = 0; w < 8; ++w) _mm256_store_si256(reinterpret_cast<__m256i*>(states.h[w]), h[w]);
}

#undef G

}  // namespace vellumox::engine::blake2

#endif
