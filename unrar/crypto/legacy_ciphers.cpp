// Ciphers of the oldest archivers, which libcrypto does not provide: the 1.5
// stream cipher, driven by the CRC32 table and four 16-bit keys set up from the
// password. Encryption and decryption are the same XOR.
#include "check/crc32.hpp"
#include "crypto/cipher.hpp"
#include "crypto/secrets.hpp"

namespace vellumox::engine::crypto {
namespace {

uint16_t ror16(uint16_t v) { return uint16_t((v >> 1) | (v << 15)); }

class Rar15Cipher final : public BlockDecryptor {
 public:
  explicit Rar15Cipher(const std::string& password) : crc_(crc32Table()) {
    // The CRC register without its final inversion.
    uint32_t reg = 0xFFFFFFFFu;
    for (unsigned char c : password) reg = crc_[(reg ^ c) & 0xFF] ^ (reg >> 8);
    key_[0] = uint16_t(reg);
    key_[1] = uint16_t(reg >> 16);
    for (unsigned char c : password) {
      key_[2] ^= uint16_t(c ^ crc_[c]);
      key_[3] = uint16_t(key_[3] + c + (crc_[c] >> 16));
    }
  }
  ~Rar15Cipher() override { secureWipe(key_, sizeof key_); }

  size_t blockSize() const override { return 1; }
  void decrypt(uint8_t* data, size_t size) override {
    for (size_t i = 0; i < size; ++i) {
      key_[0] = uint16_t(key_[0] + 0x1234);
      const uint32_t t = crc_[(key_[0] & 0x1FE) >> 1];
      key_[1] ^= uint16_t(t);
      key_[2] = uint16_t(key_[2] - (t >> 16));
      key_[0] ^= key_[2];
      key_[3] = ror16(uint16_t(ror16(key_[3]) ^ key_[1]));
      key_[0] ^= key_[3];
      data[i] ^= uint8_t(key_[0] >> 8);
    }
  }

 private:
  const uint32_t* crc_;
  uint16_t key_[4] = {0, 0, 0, 0};
};

}  // namespace

std::unique_ptr<BlockDecryptor> rar15Cipher(const std::string& passwordUtf8) {
  return std::make_unique<Rar15Cipher>(passwordUtf8);
}

// The 2.0 cipher's round function starts from a fixed 256-byte substitution
// table that no sample archive here lets us confirm; rather than guess it and
// produce plausible garbage, entries using it are reported as unsupported.
std::unique_ptr<BlockDecryptor> rar20Cipher(const std::string&) { return nullptr; }

}  // namespace vellumox::engine::crypto
