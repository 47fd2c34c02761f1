// Decryption with a fixed password: key parameters, IV and check value come
// from the input, the rest is ciphertext that is decrypted and handed to the
// matching decoder, as the container does for an encrypted entry.
//
//   byte 0   scheme: 0 RAR 5 AES-256, 1 RAR 2.9 AES-128, 2 the 1.5 cipher
//   RAR 5:   salt (16), log2 iterations (1), IV (16), check value (12)
//   RAR 2.9: salt present (1), salt (8)
//   then the decoder job (see decoder_job.hpp) and the ciphertext
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "codec/decompressor.hpp"
#include "crypto/cipher.hpp"
#include "crypto/kdf.hpp"
#include "decoder_job.hpp"
#include "memory_limit.hpp"

using namespace vellumox;
namespace crypto = vellumox::engine::crypto;

namespace {

const std::string kPassword = "password";  // the corpus's encrypted archives use it

// Derivations are slow by design; keep the cache but do not let mutated salts grow it without end.
crypto::KeyCache& keyCache() {
  static crypto::KeyCache cache;
  static unsigned uses = 0;
  if (++uses % 256 == 0) cache.clear();
  return cache;
}

// The format allows up to 2^24 rounds (seconds each); above 2^16 only the
// refusal past the limit is interesting, so values in between are lowered.
unsigned fuzzLog2Iterations(uint8_t value) {
  if (value > crypto::kRar5MaxLog2Iterations) return value;
  return value > 16 ? 16 : value;
}

void decodeDecrypted(engine::ByteSource& inner, std::unique_ptr<crypto::BlockDecryptor> decryptor,
                     engine::Decompressor& decoder, const engine::UnpackJob& job) {
  if (!decryptor) return;
  crypto::DecryptingSource source(inner, std::move(decryptor));
  // Wrong keys make garbage, so any answer is fine: the target looks for crashes.
  static_cast<void>(fuzz::runJob(decoder, source, job));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t scheme = data[0] % 3;
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  const engine::MemoryLimit limit = fuzz::fuzzMemoryLimit();

  if (scheme == 0) {
    constexpr size_t kFixed = 16 + 1 + 16 + 12;
    if (left < kFixed) return 0;
    crypto::Rar5KdfParams params;
    std::memcpy(params.salt.data(), p, 16);
    params.log2Iterations = fuzzLog2Iterations(p[16]);
    const uint8_t* iv = p + 17;
    const uint8_t* check = p + 33;
    p += kFixed;
    left -= kFixed;
    const crypto::Rar5Keys* keys = keyCache().rar5(kPassword, params);
    if (!keys) return 0;
    crypto::rar5CheckValueIntact(check);
    crypto::rar5PasswordMatches(*keys, check);
    fuzz::DecoderInput in;
    if (!fuzz::parseDecoderInput(p, left, in)) return 0;
    in.job.version = (data[0] & 0x80) ? 70 : 50;
    crypto::rar5KeyedCrc32(*keys, static_cast<uint32_t>(in.job.unpackedSize));
    auto decoder = engine::makeRar5Decompressor(limit);
    engine::MemorySource inner(in.packed, in.packedSize);
    decodeDecrypted(inner, crypto::aes256Cbc(*keys, iv), *decoder, in.job);
    return 0;
  }

  std::unique_ptr<crypto::BlockDecryptor> decryptor;
  if (scheme == 1) {
    if (left < 9) return 0;
    const bool salted = p[0] & 1;
    const crypto::Rar3Keys& keys = keyCache().rar3(kPassword, salted ? p + 1 : nullptr);
    decryptor = crypto::aes128Cbc(keys);
    p += 9;
    left -= 9;
  } else {
    decryptor = crypto::rar15Cipher(kPassword);
  }
  fuzz::DecoderInput in;
  if (!fuzz::parseDecoderInput(p, left, in)) return 0;
  if (scheme == 2) in.job.version = 15;
  auto decoder = engine::makeRar4Decompressor(limit);
  engine::MemorySource inner(in.packed, in.packedSize);
  decodeDecrypted(inner, std::move(decryptor), *decoder, in.job);
  return 0;
}
