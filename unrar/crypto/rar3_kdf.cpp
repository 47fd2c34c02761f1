// The 3.x/4.x derivation: SHA-1 over 0x40000 rounds of (password, salt,
// 3-byte round number). One IV byte is sampled every 0x4000 rounds; the AES
// key is the final digest with each 32-bit word in little-endian order.
//
// The archivers' SHA-1 wrote its message schedule back into the caller's
// buffer for every 64-byte block it took straight from the input, and the
// derivation hashes that same buffer again each round. Passwords long enough
// for such blocks (29 or more UTF-16 units with a salt) therefore hash altered
// bytes from the second round on; the rounds here reproduce that.
#include <algorithm>
#include <vector>

#include "crypto/evp_handles.hpp"
#include "crypto/kdf.hpp"
#include "crypto/secrets.hpp"

namespace vellumox::engine::crypto {
namespace {

constexpr uint32_t kRounds = 0x40000;
constexpr uint32_t kIvStep = kRounds / 16;

void putUtf16(std::string& out, uint32_t unit) {
  out.push_back(char(unit & 0xFF));
  out.push_back(char(unit >> 8));
}

// Wipes a byte vector before it is released.
struct WipedBytes {
  std::vector<uint8_t> bytes;
  ~WipedBytes() {
    if (!bytes.empty()) secureWipe(bytes.data(), bytes.size());
  }
};

// What one update of `raw` at stream offset `offset` (mod 64) left in it: the
// first block always went through the hash's own buffer, each later whole
// block came straight from `raw` and got W[64..79] written over it.
void alterLikeTheArchivers(std::vector<uint8_t>& raw, size_t offset) {
  const size_t len = raw.size();
  if (offset + len <= 63) return;
  for (size_t start = 64 - offset; start + 63 < len; start += 64) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
      const uint8_t* p = raw.data() + start + 4 * t;
      w[t] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    for (int t = 16; t < 80; ++t) {
      const uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
      w[t] = (x << 1) | (x >> 31);
    }
    for (int k = 0; k < 16; ++k) {
      uint8_t* p = raw.data() + start + 4 * k;
      for (int b = 0; b < 4; ++b) p[b] = uint8_t(w[64 + k] >> (8 * b));
    }
    secureWipe(w, sizeof w);
  }
}

}  // namespace

std::string utf16leBytes(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    const uint8_t b = s[i];
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool valid = len != 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) {
      valid = (s[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static constexpr uint32_t kMinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && cp >= kMinForLength[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (!valid) {
      putUtf16(out, b);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      putUtf16(out, 0xD800 | (cp >> 10));
      putUtf16(out, 0xDC00 | (cp & 0x3FF));
    } else {
      putUtf16(out, cp);
    }
    i += len;
  }
  return out;
}

bool deriveRar3Keys(const std::string& passwordUtf8, const uint8_t* salt8OrNull, Rar3Keys& keys) {
  WipedBytes raw;
  {
    std::string wide = utf16leBytes(passwordUtf8);
    raw.bytes.assign(wide.begin(), wide.end());
    if (!wide.empty()) secureWipe(wide.data(), wide.size());
  }
  if (salt8OrNull) raw.bytes.insert(raw.bytes.end(), salt8OrNull, salt8OrNull + 8);

  const LibCrypto* lc = libcrypto();
  if (!lc) return false;
  MdCtx ctx(lc->EVP_MD_CTX_new());
  MdCtx snapshot(lc->EVP_MD_CTX_new());
  if (!ctx || !snapshot || lc->EVP_DigestInit_ex(ctx.get(), lc->EVP_sha1(), nullptr) != 1) return false;

  // Rounds are hashed in batches; a batch ends where an IV byte is sampled.
  const size_t roundSize = raw.bytes.size() + 3;
  const size_t maxBatch = std::max<size_t>(1, 16384 / roundSize);
  WipedBytes batch;
  batch.bytes.reserve(maxBatch * roundSize);
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned digestLen = 0;
  bool ok = true;
  uint64_t hashed = 0;
  for (uint32_t i = 0; ok && i < kRounds; ++i) {
    batch.bytes.insert(batch.bytes.end(), raw.bytes.begin(), raw.bytes.end());
    alterLikeTheArchivers(raw.bytes, hashed % 64);
    hashed += roundSize;
    batch.bytes.push_back(uint8_t(i));
    batch.bytes.push_back(uint8_t(i >> 8));
    batch.bytes.push_back(uint8_t(i >> 16));
    const bool sample = i % kIvStep == 0;
    if (sample || batch.bytes.size() / roundSize >= maxBatch || i + 1 == kRounds) {
      ok = lc->EVP_DigestUpdate(ctx.get(), batch.bytes.data(), batch.bytes.size()) == 1;
      secureWipe(batch.bytes.data(), batch.bytes.size());
      batch.bytes.clear();
    }
    if (ok && sample) {
      ok = lc->EVP_MD_CTX_copy_ex(snapshot.get(), ctx.get()) == 1 &&
           lc->EVP_DigestFinal_ex(snapshot.get(), digest, &digestLen) == 1 && digestLen == 20;
      if (ok) keys.iv[i / kIvStep] = digest[19];
    }
  }
  ok = ok && lc->EVP_DigestFinal_ex(ctx.get(), digest, &digestLen) == 1 && digestLen == 20;
  if (ok) {
    for (size_t word = 0; word < 4; ++word)
      for (size_t b = 0; b < 4; ++b) keys.key[word * 4 + b] = digest[word * 4 + 3 - b];
  }
  secureWipe(digest, sizeof digest);
  return ok;
}

}  // namespace vellumox::engine::crypto
