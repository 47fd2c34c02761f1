// The key cache hands back one derivation per (password, salt, parameters),
// and the decrypting source turns whole blocks into plain bytes however the
// caller slices its reads.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/cipher.hpp"

namespace vellumox::engine::crypto {
namespace {

using Bytes = std::vector<uint8_t>;

// Pointer identity is the evidence here: a repeat call with equal inputs must return the address
// already handed out, while changed inputs must give both another address and another key.
TEST(KeyCache, DerivesEachPasswordSaltAndCountOnce) {
  KeyCache cache;
  Rar5KdfParams p;
  p.log2Iterations = 3;
  p.salt.fill(7);
  const Rar5Keys* first = cache.rar5("pw", p);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache.rar5("pw", p), first);

  // Each variant changes one input: a longer password, a prefix of it, the last salt byte (7
  // becomes 8), or the iteration exponent. A lookup that ignored one of them would return `first`.
  Rar5KdfParams otherSalt = p;
  otherSalt.salt[15] = 8;
  Rar5KdfParams otherCount = p;
  otherCount.log2Iterations = 4;
  const Rar5Keys* variants[] = {cache.rar5("pw2", p), cache.rar5("p", p), cache.rar5("pw", otherSalt),
                                cache.rar5("pw", otherCount)};
  for (const Rar5Keys* v : variants) {
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v, first);
    EXPECT_NE(v->key, first->key);
  }
  EXPECT_EQ(cache.rar5("pw", p), first) << "earlier entries survive later ones";

  const std::array<uint8_t, 8> salt{1, 2, 3, 4, 5, 6, 7, 8};
  const std::array<uint8_t, 8> zeroSalt{};
  // rar3() returns a reference, so a cache hit is shown by comparing addresses. `salted` is read
  // again after two further derivations and must still refer to the same entry.
  const Rar3Keys& salted = cache.rar3("pw", salt.data());
  EXPECT_TRUE(salted.derived);
  EXPECT_EQ(&cache.rar3("pw", salt.data()), &salted);
  const Rar3Keys& unsalted = cache.rar3("pw", nullptr);
  const Rar3Keys& zeroSalted = cache.rar3("pw", zeroSalt.data());
  EXPECT_NE(unsalted.key, salted.key);
  EXPECT_NE(unsalted.key, zeroSalted.key) << "no salt is not the same as a zero salt";

  // Copied by value, because `first` must not be read once the cache is cleared. The new
  // derivation is compared by content, as its address may differ.
  const auto keyBefore = first->key;
  cache.clear();
  const Rar5Keys* again = cache.rar5("pw", p);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->key, keyBefore);
}

// With padding off, the output is as long as the input, so `plain` must be a multiple of 16 bytes.
// Trailing bytes of an incomplete block would stay inside the context and never reach `out`.
Bytes encrypt256(const Rar5Keys& keys, const uint8_t iv[16], const Bytes& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, keys.key.data(), iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(plain.size());
  int len = 0;
  EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), int(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

struct Slicing {
  const char* name;
  std::vector<size_t> reads;  // repeated until the data ends
};

TEST(DecryptingSource, HandsOutThePlainBytesForAnySlicing) {
  Rar5Keys keys;
  for (size_t i = 0; i < keys.key.size(); ++i) keys.key[i] = uint8_t(i * 37);
  const uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  Bytes plain(3 * 4096 + 16 * 7);  // spans several of the source's buffers
  // The `i >> 8` term raises the pattern by one every 256 bytes, so a buffer repeated or delivered
  // out of order changes the result.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 131 + (i >> 8));
  const Bytes cipher = encrypt256(keys, iv, plain);

  const Slicing slicings[] = {
      {"one-byte", {1}}, {"odd", {7, 4093, 1, 15}}, {"buffer-sized", {4096}}, {"all-at-once", {1 << 20}}};
  for (const auto& s : slicings) {
    SCOPED_TRACE(s.name);
    MemorySource inner(cipher);
    DecryptingSource source(inner, aes256Cbc(keys, iv));
    Bytes out;
    for (size_t k = 0;; ++k) {
      // The read sizes are used in rotation. For "odd" the reads end at offsets 7, 4100, 4101 and
      // 4116, so several end inside a 16-byte block.
      Bytes chunk(s.reads[k % s.reads.size()]);
      const size_t got = source.read(chunk.data(), chunk.size());
      out.insert(out.end(), chunk.begin(), chunk.begin() + got);
      // A short count is the end signal. The 12400 bytes end with a read of 112 for
      // "buffer-sized", but with an extra read returning 0 for "one-byte".
      if (got < chunk.size()) break;
    }
    EXPECT_EQ(out, plain);
    EXPECT_FALSE(source.partialBlock());
    uint8_t more = 0;
    EXPECT_EQ(source.read(&more, 1), 0u) << "stays at its end";
  }
}

TEST(DecryptingSource, ReportsDataThatEndsInsideABlock) {
  Rar5Keys keys;
  const uint8_t iv[16] = {};
  Bytes plain(64, 0x41);
  Bytes cipher = encrypt256(keys, iv, plain);
  cipher.resize(cipher.size() + 5, 0xEE);  // a damaged size: five stray bytes
  MemorySource inner(cipher);
  DecryptingSource source(inner, aes256Cbc(keys, iv));
  Bytes out(200);
  // 69 bytes lie behind the source: four whole blocks are delivered, and the five left over are
  // withheld and show up only through partialBlock().
  EXPECT_EQ(source.read(out.data(), out.size()), 64u);
  out.resize(64);
  EXPECT_EQ(out, plain);
  EXPECT_TRUE(source.partialBlock());
}

TEST(DecryptingSource, WithoutACipherReadsAsEmpty) {
  const Bytes ones(32, 1);
  MemorySource inner(ones);
  DecryptingSource source(inner, rar20Cipher("pw"));
  uint8_t b[32];
  EXPECT_EQ(source.read(b, sizeof b), 0u);
}

}  // namespace
}  // namespace vellumox::engine::crypto
