// Decryption for the archive container: key derivation for each format,
// password checks, keyed checksums and block decryption. All primitives come
// from OpenSSL's libcrypto. Keys are wiped when their holders are destroyed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/stream.hpp"

namespace vellumox::engine::crypto {

// RAR 5: PBKDF2-HMAC-SHA256 with 2^log2Iterations rounds over the UTF-8 password.
struct Rar5KdfParams {
  std::array<uint8_t, 16> salt{};
  unsigned log2Iterations = 0;
};

struct Rar5Keys {
  std::array<uint8_t, 32> key{};           // AES-256 key
  std::array<uint8_t, 32> hashKey{};       // keys the entry checksums
  std::array<uint8_t, 8> passwordCheck{};  // compared with the stored check value
  ~Rar5Keys();
};

// RAR 2.9 (3.x/4.x archivers): AES-128 key and IV derived with SHA-1 from the
// UTF-16LE password and an optional 8-byte salt.
struct Rar3Keys {
  std::array<uint8_t, 16> key{};
  std::array<uint8_t, 16> iv{};
  bool derived = false;  // false only when libcrypto failed (out of memory)
  ~Rar3Keys();
};

// Derives each (password, salt, parameters) once and hands the same keys back,
// so a solid archive of many encrypted entries is not slowed by derivations.
// Keys handed out stay valid until clear() or the cache's end.
class KeyCache {
 public:
  KeyCache();
  ~KeyCache();
  // nullptr when the iteration count is beyond what the format allows (or libcrypto fails).
  const Rar5Keys* rar5(const std::string& passwordUtf8, const Rar5KdfParams& params);
  // The password is hashed as UTF-16LE; `derived` is false if libcrypto failed.
  const Rar3Keys& rar3(const std::string& passwordUtf8, const uint8_t* salt8OrNull);
  void clear();  // forget and wipe every key

 private:
  struct Entries;
  std::unique_ptr<Entries> entries_;
};

// The stored 12-byte check value (8 bytes of check, 4 of its SHA-256 checksum).
// False means the password is wrong; a damaged check value also reads as wrong.
bool rar5PasswordMatches(const Rar5Keys& keys, const uint8_t storedCheck[12]);
// True when the 8 check bytes are consistent with their 4-byte checksum.
bool rar5CheckValueIntact(const uint8_t storedCheck[12]);

// Entries whose checksums are keyed store these transforms instead of the plain values.
uint32_t rar5KeyedCrc32(const Rar5Keys& keys, uint32_t crc32);
void rar5KeyedBlake2(const Rar5Keys& keys, uint8_t digest[32]);

// Decrypts whole blocks in place.
class BlockDecryptor {
 public:
  virtual ~BlockDecryptor() = default;
  virtual size_t blockSize() const = 0;
  // `size` is a multiple of blockSize().
  virtual void decrypt(uint8_t* data, size_t size) = 0;
};

// Both give nullptr when libcrypto cannot set the cipher up (or the keys were never derived).
std::unique_ptr<BlockDecryptor> aes256Cbc(const Rar5Keys& keys, const uint8_t iv[16]);
std::unique_ptr<BlockDecryptor> aes128Cbc(const Rar3Keys& keys);
// The 2.0 archivers' cipher (16-byte blocks) and the 1.5 stream cipher (block size 1).
// rar20Cipher gives nullptr: that cipher is not available in this engine.
std::unique_ptr<BlockDecryptor> rar20Cipher(const std::string& passwordUtf8);
std::unique_ptr<BlockDecryptor> rar15Cipher(const std::string& passwordUtf8);

// Packed data of an encrypted entry: reads whole blocks from `inner` and hands
// out plain bytes. The packed size is a multiple of the block size; the padding
// after the real data is the decoder's to ignore. Without a decryptor it reads
// as empty.
class DecryptingSource : public ByteSource {
 public:
  DecryptingSource(ByteSource& inner, std::unique_ptr<BlockDecryptor> decryptor);
  ~DecryptingSource() override;
  size_t read(uint8_t* dst, size_t n) override;
  // True when the packed data ended inside a block: the archive is damaged and
  // those trailing bytes were not handed out.
  bool partialBlock() const { return partialBlock_; }

 private:
  ByteSource& inner_;
  std::unique_ptr<BlockDecryptor> decryptor_;
  std::array<uint8_t, 4096> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  bool partialBlock_ = false;
};

}  // namespace vellumox::engine::crypto
