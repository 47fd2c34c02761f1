// AES in CBC mode without padding, the block cipher of both newer generations.
#include <algorithm>

#include "crypto/cipher.hpp"
#include "crypto/evp_handles.hpp"

namespace vellumox::engine::crypto {
namespace {

class AesCbcDecryptor final : public BlockDecryptor {
 public:
  explicit AesCbcDecryptor(CipherCtx ctx) : ctx_(std::move(ctx)) {}
  size_t blockSize() const override { return 16; }
  void decrypt(uint8_t* data, size_t size) override {
    // libcrypto takes an int length; large buffers go through in slices.
    constexpr size_t kSlice = size_t{1} << 30;
    while (size > 0) {
      const size_t n = std::min(size, kSlice);
      int outLen = 0;
      if (libcrypto()->EVP_DecryptUpdate(ctx_.get(), data, &outLen, data, static_cast<int>(n)) != 1 ||
          static_cast<size_t>(outLen) != n) {
        // Cannot happen for whole blocks; if it does, hand on zeros, never
        // half-decrypted bytes, and let the checksum report the entry.
        std::fill(data, data + n, uint8_t{0});
      }
      data += n;
      size -= n;
    }
  }

 private:
  CipherCtx ctx_;  // holds the key schedule; freeing it wipes the schedule
};

std::unique_ptr<BlockDecryptor> makeAesCbc(const EVP_CIPHER* (*cipher)(), const uint8_t* key, const uint8_t* iv) {
  const LibCrypto* lc = libcrypto();
  if (!lc) return nullptr;
  CipherCtx ctx(lc->EVP_CIPHER_CTX_new());
  if (!ctx || lc->EVP_DecryptInit_ex(ctx.get(), cipher(), nullptr, key, iv) != 1 ||
      lc->EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    return nullptr;
  return std::make_unique<AesCbcDecryptor>(std::move(ctx));
}

}  // namespace

std::unique_ptr<BlockDecryptor> aes256Cbc(const Rar5Keys& keys, const uint8_t iv[16]) {
  const LibCrypto* lc = libcrypto();
  return lc ? makeAesCbc(lc->EVP_aes_256_cbc, keys.key.data(), iv) : nullptr;
}

std::unique_ptr<BlockDecryptor> aes128Cbc(const Rar3Keys& keys) {
  const LibCrypto* lc = libcrypto();
  if (!keys.derived || !lc) return nullptr;
  return makeAesCbc(lc->EVP_aes_128_cbc, keys.key.data(), keys.iv.data());
}

}  // namespace vellumox::engine::crypto
