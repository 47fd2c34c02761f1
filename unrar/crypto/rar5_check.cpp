// RAR 5 password check values and the keyed form of entry checksums, which
// keeps plain checksums of encrypted data from revealing anything about it.
#include <array>

#include "crypto/cipher.hpp"
#include "crypto/libcrypto.hpp"
#include "crypto/secrets.hpp"

namespace vellumox::engine::crypto {
namespace {

bool checksumOfCheck(const uint8_t check[8], uint8_t out[4]) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned len = 0;
  const LibCrypto* lc = libcrypto();
  if (!lc || lc->EVP_Digest(check, 8, digest.data(), &len, lc->EVP_sha256(), nullptr) != 1 || len != 32) return false;
  for (int i = 0; i < 4; ++i) out[i] = digest[i];
  return true;
}

bool hmacWithHashKey(const Rar5Keys& keys, const uint8_t* data, size_t size, uint8_t out[32]) {
  unsigned len = 0;
  const LibCrypto* lc = libcrypto();
  return lc &&
         lc->HMAC(lc->EVP_sha256(), keys.hashKey.data(), static_cast<int>(keys.hashKey.size()), data, size, out,
                  &len) != nullptr &&
         len == 32;
}

}  // namespace

bool rar5CheckValueIntact(const uint8_t storedCheck[12]) {
  uint8_t sum[4];
  return checksumOfCheck(storedCheck, sum) && constantTimeEqual(sum, storedCheck + 8, 4);
}

bool rar5PasswordMatches(const Rar5Keys& keys, const uint8_t storedCheck[12]) {
  return rar5CheckValueIntact(storedCheck) && constantTimeEqual(keys.passwordCheck.data(), storedCheck, 8);
}

uint32_t rar5KeyedCrc32(const Rar5Keys& keys, uint32_t crc32) {
  const uint8_t le[4] = {uint8_t(crc32), uint8_t(crc32 >> 8), uint8_t(crc32 >> 16), uint8_t(crc32 >> 24)};
  uint8_t mac[32];
  // A failed MAC yields a value that matches no stored checksum rather than the plain CRC.
  if (!hmacWithHashKey(keys, le, sizeof le, mac)) return ~crc32;
  uint32_t folded = 0;
  for (size_t i = 0; i < sizeof mac; ++i) folded ^= uint32_t{mac[i]} << ((i & 3) * 8);
  return folded;
}

void rar5KeyedBlake2(const Rar5Keys& keys, uint8_t digest[32]) {
  uint8_t mac[32];
  if (!hmacWithHashKey(keys, digest, 32, mac)) {
    for (int i = 0; i < 32; ++i) digest[i] = uint8_t(~digest[i]);
    return;
  }
  for (int i = 0; i < 32; ++i) digest[i] = mac[i];
}

}  // namespace vellumox::engine::crypto
