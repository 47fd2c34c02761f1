// Known-answer tests of the derivations and ciphers against published vectors
// and against libcrypto's own PBKDF2.
#include <array>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/cipher.hpp"
#include "crypto/kdf.hpp"
#include "hex.hpp"

namespace vellumox::engine::crypto {
namespace {

using testing::fromHex;
using testing::toHex;

// A view, not a copy: a temporary string passed here lives only to the end of the full expression,
// which is long enough for a direct call argument.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

struct Pbkdf2Vector {
  std::string password, salt;
  uint32_t rounds;
  std::string first32Hex;
};

// RFC 7914, section 11: PBKDF2-HMAC-SHA256, first 32 bytes of each result.
TEST(Pbkdf2Chain, MatchesPublishedVectors) {
  const Pbkdf2Vector vectors[] = {
      {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
      {"Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
  };
  for (const auto& v : vectors) {
    // A chain of one stage, so its only output is plain PBKDF2 with v.rounds rounds.
    std::array<std::array<uint8_t, 32>, 1> out{};
    const uint32_t rounds[] = {v.rounds};
    ASSERT_TRUE(pbkdf2HmacSha256Chain(bytes(v.password), bytes(v.salt), rounds, out));
    EXPECT_EQ(toHex(out[0]), v.first32Hex) << v.password << " x" << v.rounds;
  }
}

// Each later stage of the chain is plain PBKDF2 with that many more rounds.
TEST(Pbkdf2Chain, LaterStagesEqualLongerPbkdf2) {
  const std::string password = "pässword";  // non-ASCII: hashed as its UTF-8 bytes
  const std::array<uint8_t, 16> salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint32_t stages[] = {1024, 16, 16};
  std::array<std::array<uint8_t, 32>, 3> chain{};
  ASSERT_TRUE(pbkdf2HmacSha256Chain(bytes(password), salt, stages, chain));
  // The running sums of the stages above: 1024, then 1024 + 16, then 1040 + 16. Change both arrays
  // together, or the comparison uses the wrong round counts.
  const int totals[] = {1024, 1040, 1056};
  for (int i = 0; i < 3; ++i) {
    std::array<uint8_t, 32> expected{};
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()), totals[i],
                                EVP_sha256(), 32, expected.data()),
              1);
    EXPECT_EQ(toHex(chain[i]), toHex(expected)) << "after " << totals[i] << " rounds";
  }
}

// With log2Iterations at 4 the first stage has 2^4 = 16 rounds, and two further stages of 16
// follow. The key is therefore the output after 16 rounds, the hash key after 32, and the password
// check comes from the output after 48. The chain is run separately here to get the values to
// compare with.
TEST(Rar5Keys, DerivationFoldsCheckAndRejectsTooManyRounds) {
  Rar5KdfParams params;
  params.salt.fill(0x5A);
  params.log2Iterations = 4;
  Rar5Keys keys;
  ASSERT_TRUE(deriveRar5Keys("secret", params, keys));
  const uint32_t stages[] = {16, 16, 16};
  std::array<std::array<uint8_t, 32>, 3> chain{};
  ASSERT_TRUE(pbkdf2HmacSha256Chain(bytes("secret"), params.salt, stages, chain));
  EXPECT_EQ(toHex(keys.key), toHex(chain[0]));
  EXPECT_EQ(toHex(keys.hashKey), toHex(chain[1]));
  std::array<uint8_t, 8> folded{};
  // XORs the 32 bytes down to 8: check byte 0 is the XOR of bytes 0, 8, 16 and 24 of the last
  // stage.
  for (size_t i = 0; i < 32; ++i) folded[i % 8] ^= chain[2][i];
  EXPECT_EQ(toHex(keys.passwordCheck), toHex(folded));

  // One past the limit must be refused by the derivation itself, and the cache must hand back a
  // null pointer instead of keys.
  params.log2Iterations = kRar5MaxLog2Iterations + 1;
  EXPECT_FALSE(deriveRar5Keys("secret", params, keys));
  KeyCache cache;
  EXPECT_EQ(cache.rar5("secret", params), nullptr);
}

// The key length picks the cipher in the test: 64 hex digits make 32 bytes and select AES-256, the
// 32-digit keys take the AES-128 branch.
struct AesVector {
  const char* name;
  std::string keyHex, ivHex, plainHex, cipherHex;
};

// Works on its own copy of the data, in place. firstCall must be a whole number of blocks and no
// larger than the data. For a one-block vector the second call gets 0 bytes, so the decryptor has
// to accept an empty call.
std::vector<uint8_t> decryptWith(BlockDecryptor& d, std::vector<uint8_t> data, size_t firstCall) {
  // Two calls: the CBC chain must carry over between them.
  d.decrypt(data.data(), firstCall);
  d.decrypt(data.data() + firstCall, data.size() - firstCall);
  return data;
}

// FIPS-197 appendix C (one block, zero IV) and SP 800-38A F.2 (CBC, two blocks).
TEST(AesCbc, DecryptsPublishedVectors) {
  const AesVector vectors[] = {
      {"fips197-128", "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
       "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"fips197-256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00000000000000000000000000000000", "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      {"sp800-38a-cbc128", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
       "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
      {"sp800-38a-cbc256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    const auto key = fromHex(v.keyHex);
    const auto iv = fromHex(v.ivHex);
    std::unique_ptr<BlockDecryptor> d;
    // The two factories take the IV differently: AES-256 as a separate argument, AES-128 from
    // inside the key struct.
    if (key.size() == 32) {
      Rar5Keys k;
      std::copy(key.begin(), key.end(), k.key.begin());
      d = aes256Cbc(k, iv.data());
    } else {
      Rar3Keys k;
      std::copy(key.begin(), key.end(), k.key.begin());
      std::copy(iv.begin(), iv.end(), k.iv.begin());
      // Set by hand because this key is copied in from the vector; without the flag aes128Cbc
      // returns null, as the test after this one shows for default keys.
      k.derived = true;
      d = aes128Cbc(k);
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->blockSize(), 16u);
    const auto cipher = fromHex(v.cipherHex);
    // Splitting after 16 bytes puts the block boundary of the two-block vectors between the calls.
    // The second block then decrypts correctly only if the first ciphertext block was kept as its
    // chaining value.
    EXPECT_EQ(toHex(decryptWith(*d, cipher, 16)), v.plainHex);
  }
}

TEST(AesCbc, Aes128RefusesKeysThatWereNeverDerived) { EXPECT_EQ(aes128Cbc(Rar3Keys{}), nullptr); }

// The surrogate case by numbers: U+1F511 less 0x10000 is 0xF511, whose top bits 0x3D give D83D and
// whose low ten bits 0x111 give DD11, stored low byte first as 3d d8 11 dd. The stray-byte literal
// is split in two because a "b" right after \xFF would be read as part of the hex escape.
TEST(Utf16leBytes, EncodesPasswordsAsThe3xDerivationHashesThem) {
  const struct {
    std::string utf8, utf16leHex;
  } cases[] = {
      {"", ""},
      {"Ab1", "410062003100"},
      {"\xC3\xA9", "e900"},              // é: two-byte sequence
      {"\xE2\x82\xAC", "ac20"},          // €: three-byte sequence
      {"\xF0\x9F\x94\x91", "3dd811dd"},  // 🔑: a surrogate pair
      {"a\xFF"
       "b",
       "6100ff006200"},          // a stray byte stays one character
      {"\xE2\x82", "e2008200"},  // cut-off sequence
      {"\xC0\xAF", "c000af00"},  // overlong form is not a character
  };
  for (const auto& c : cases) {
    const std::string out = utf16leBytes(c.utf8);
    // The length comes from size(), since the encoded string contains zero bytes that would end a
    // C string early.
    EXPECT_EQ(toHex(reinterpret_cast<const uint8_t*>(out.data()), out.size()), c.utf16leHex) << c.utf16leHex;
  }
}

}  // namespace
}  // namespace vellumox::engine::crypto
