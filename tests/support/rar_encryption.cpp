/*
 * Encrypts fixture entries and whole header streams for both archive formats. For RAR 5 the entry
 * keeps its plain data and gets a closure that the writer later calls per volume part, since the
 * cut points are not known yet; for RAR 4 the data is encrypted at once. Header encryption works
 * on finished archive bytes, so it comes after the entries were added and written out. Salts and
 * IVs are hashes of fixed strings, so the same input gives the same archive bytes.
 */
#include "support/rar_encryption.hpp"

#include <array>
#include <map>
#include <optional>
#include <stdexcept>

#include <blake2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include "format/rar4_layout.hpp"
#include "format/rar5_layout.hpp"
#include "io/byte_order.hpp"

namespace vellumox::testing {
namespace {

// The cast drops the bits above the eighth, and the bit that 0x80 covers is not lost because the
// shift by 7 carries it into the next byte. 300 becomes AC 02.
void putVint(Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// Moves `pos` past the number, so successive calls read successive fields. AC 02 gives 0x2C + (2
// << 7) = 300. Input that runs out, or a tenth byte that still has its high bit set, ends in the
// exception.
uint64_t getVint(const Bytes& b, size_t& pos) {
  uint64_t v = 0;
  for (int shift = 0; pos < b.size() && shift < 64; shift += 7) {
    const uint8_t c = b[pos++];
    v |= uint64_t(c & 0x7F) << shift;
    if (!(c & 0x80)) return v;
  }
  throw std::invalid_argument("archive ends inside a number");
}

std::array<uint8_t, 32> sha256(const void* data, size_t size) {
  std::array<uint8_t, 32> out{};
  unsigned len = 0;
  EVP_Digest(data, size, out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

// Deterministic "random" bytes, so fixtures are reproducible.
template <size_t N>
std::array<uint8_t, N> pseudoRandom(const std::string& what) {
  const auto digest = sha256(what.data(), what.size());
  std::array<uint8_t, N> out{};
  // Up to 32 bytes this is a prefix of the digest; a larger N would repeat it.
  for (size_t i = 0; i < N; ++i) out[i] = digest[i % digest.size()];
  return out;
}

Bytes aesCbcEncrypt(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, Bytes data) {
  // Zero-fills to whole 16-byte blocks: 20 bytes become 32, while 0 and 16 stay as they are. The
  // reader needs the true length from elsewhere, such as the entry's unpacked size.
  data.resize((data.size() + 15) / 16 * 16, 0);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // Encrypts in place. With padding off and whole blocks going in, the update call puts out
  // everything, so no final call is needed. A null context stops the chain early, and freeing null
  // is harmless.
  const bool ok = ctx && EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, data.data(), &len, data.data(), static_cast<int>(data.size())) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("AES encryption failed");
  return data;
}

// ---- RAR 5 -----------------------------------------------------------------

struct Rar5Secrets {
  std::array<uint8_t, 32> key{}, hashKey{};
  std::array<uint8_t, 12> check{};  // 8 bytes folded check + 4 bytes of its SHA-256
};

// Three plain PBKDF2 runs: n, n+16 and n+32 rounds are the key, the hash key and the check.
Rar5Secrets rar5Secrets(const RarEncryption& enc, const std::array<uint8_t, 16>& salt) {
  Rar5Secrets s;
  // The exponent 4 gives n = 16, so the three runs below take 16, 32 and 48 rounds.
  const int n = 1 << enc.log2Iterations;
  std::array<uint8_t, 32> check{};
  auto run = [&](int rounds, uint8_t* out) {
    if (PKCS5_PBKDF2_HMAC(enc.password.data(), static_cast<int>(enc.password.size()), salt.data(), 16, rounds,
                          EVP_sha256(), 32, out) != 1)
      throw std::runtime_error("PBKDF2 failed");
  };
  run(n, s.key.data());
  run(n + 16, s.hashKey.data());
  run(n + 32, check.data());
  // Folds 32 bytes into 8 by XOR: bytes 0, 8, 16 and 24 all land in byte 0. The SHA-256 below is
  // taken over the folded bytes, so the fold has to be finished first.
  for (size_t i = 0; i < 32; ++i) s.check[i % 8] ^= check[i];
  const auto sum = sha256(s.check.data(), 8);
  std::copy(sum.begin(), sum.begin() + 4, s.check.begin() + 8);
  return s;
}

std::array<uint8_t, 16> rar5Salt(const RarEncryption& enc) {
  // Entry data and encrypted headers both take their salt from here, so one seed and password give
  // them the same key.
  return pseudoRandom<16>("salt" + std::to_string(enc.saltSeed));
}

std::array<uint8_t, 32> hmacSha256(const std::array<uint8_t, 32>& key, const uint8_t* data, size_t size) {
  std::array<uint8_t, 32> out{};
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), 32, data, size, out.data(), &len);
  return out;
}

// Each volume's part is encrypted on its own, as real archivers do: its own
// IV (and, with saltPerPart, its own salt) in its own encryption record. The
// last part carries the checksums of the whole entry, keyed with its key.
RarEntry encryptRar5(RarEntry e, const RarEncryption& enc) {
  using namespace engine::rar5;
  // Both checksums are taken here over the whole plain data, because the closure sees one part at
  // a time. A CRC the test set itself wins over the computed one.
  const uint32_t plainCrc = e.crc.value_or(static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
  std::optional<std::array<uint8_t, 32>> plainBlake2;
  if (e.blake2) {
    plainBlake2.emplace();
    ::blake2sp(plainBlake2->data(), e.data.data(), nullptr, plainBlake2->size(), e.data.size(), 0);
    // Keeps the writer from adding its own unkeyed hash record; the closure hands over the record
    // for the last part instead.
    e.blake2 = false;
  }
  e.unpackedSize = e.unpackedSize.value_or(e.data.size());
  e.crc.reset();
  const std::string name = e.name;
  // Captures by value because the closure runs when the archive is written, after this function's
  // arguments are gone. Changing the caller's RarEncryption later has no effect on this entry.
  e.partCipher = [enc, name, plainCrc, plainBlake2](const std::string& plain, size_t part, bool last) {
    // Part 0 keeps the shared salt even with saltPerPart. With seed 0, part 1 hashes "salt0#1"
    // instead of "salt0", so its keys and check value differ too, which is why the secrets are
    // derived inside the closure.
    const auto salt = enc.saltPerPart && part > 0
                          ? pseudoRandom<16>("salt" + std::to_string(enc.saltSeed) + "#" + std::to_string(part))
                          : rar5Salt(enc);
    const auto iv = pseudoRandom<16>(part == 0 ? "iv" + name : "iv" + name + "#" + std::to_string(part));
    const Rar5Secrets s = rar5Secrets(enc, salt);
    RarStoredPart out;
    Bytes& record = out.encryptionRecord;
    putVint(record, 0);  // AES-256
    // These flags must agree with what follows: kPasswordCheck tells a reader that 12 check bytes
    // come after the IV, so it is set under the same condition as the last insert.
    putVint(record, (enc.checkValue ? kPasswordCheck : 0) | (enc.keyedChecksums ? kKeyedChecksums : 0));
    record.push_back(static_cast<uint8_t>(enc.log2Iterations));
    record.insert(record.end(), salt.begin(), salt.end());
    record.insert(record.end(), iv.begin(), iv.end());
    if (enc.checkValue) record.insert(record.end(), s.check.begin(), s.check.end());
    out.data = aesCbcEncrypt(EVP_aes_256_cbc(), s.key.data(), iv.data(), Bytes(plain.begin(), plain.end()));
    // For earlier parts `crc` stays unset, and the writer then stores the CRC32 of that part's
    // encrypted bytes.
    if (last) {
      uint32_t crc = plainCrc;
      if (enc.keyedChecksums) {
        // The MAC is computed over the CRC's four bytes in little-endian order, whatever the
        // host's byte order is.
        const uint8_t le[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
        const auto mac = hmacSha256(s.hashKey, le, 4);
        crc = 0;
        // Folds the 32 MAC bytes into 32 bits: bytes 0, 4, ... 28 go to the low byte, bytes 1, 5,
        // ... 29 to the next, and so on.
        for (size_t i = 0; i < 32; ++i) crc ^= uint32_t{mac[i]} << ((i & 3) * 8);
      }
      out.crc = crc;
      if (plainBlake2) {
        std::array<uint8_t, 32> digest = *plainBlake2;
        if (enc.keyedChecksums) digest = hmacSha256(s.hashKey, digest.data(), digest.size());
        Bytes hash;
        putVint(hash, kBlake2sp);
        hash.insert(hash.end(), digest.begin(), digest.end());
        out.hashRecord = hash;
      }
    }
    return out;
  };
  return e;
}

Bytes rar5EncryptHeaders(const Bytes& in, const RarEncryption& enc) {
  if (in.size() < 8) throw std::invalid_argument("not a RAR 5 archive");
  // The 8 signature bytes stay readable; the new encryption header goes right behind them, ahead
  // of the old main header.
  Bytes out(in.begin(), in.begin() + 8);
  const auto salt = rar5Salt(enc);
  const Rar5Secrets s = rar5Secrets(enc, salt);

  using namespace engine::rar5;
  Bytes body;
  putVint(body, kEncryptionHeader);
  putVint(body, 0);
  putVint(body, 0);  // AES-256
  // The check value is written here whatever `enc.checkValue` says; that switch affects entry
  // records.
  putVint(body, kPasswordCheck);
  body.push_back(static_cast<uint8_t>(enc.log2Iterations));
  body.insert(body.end(), salt.begin(), salt.end());
  body.insert(body.end(), s.check.begin(), s.check.end());
  // The size counts the body without itself, and the CRC covers size and body, so they are built
  // from the inside out.
  Bytes sized;
  putVint(sized, body.size());
  sized.insert(sized.end(), body.begin(), body.end());
  const uint32_t crc = static_cast<uint32_t>(::crc32(0, sized.data(), static_cast<uInt>(sized.size())));
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(crc >> (8 * i)));
  out.insert(out.end(), sized.begin(), sized.end());

  size_t pos = 8;
  for (int n = 0; pos < in.size(); ++n) {
    // Skips the CRC. The size counts from the byte after itself, so with a one-byte size of 10 the
    // header ends at pos + 4 + 1 + 10.
    size_t p = pos + 4;
    const uint64_t size = getVint(in, p);
    const size_t end = p + size;
    getVint(in, p);  // type
    const uint64_t flags = getVint(in, p);
    // The extra area's size is read just to step over it, as the data size comes next.
    if (flags & kHasExtraArea) getVint(in, p);
    const uint64_t dataSize = (flags & kHasData) ? getVint(in, p) : 0;
    if (end + dataSize > in.size()) throw std::invalid_argument("header or data past the end");
    // One key serves the whole stream, so the counter gives each header an IV of its own.
    const auto iv = pseudoRandom<16>("header-iv" + std::to_string(n));
    // Seals the header with its CRC and size, padded to whole blocks: a 15-byte header takes 16
    // bytes of IV plus 16 sealed. The entry data behind it is copied as it is.
    const Bytes sealed =
        aesCbcEncrypt(EVP_aes_256_cbc(), s.key.data(), iv.data(), Bytes(in.begin() + pos, in.begin() + end));
    out.insert(out.end(), iv.begin(), iv.end());
    out.insert(out.end(), sealed.begin(), sealed.end());
    out.insert(out.end(), in.begin() + end, in.begin() + end + dataSize);
    pos = end + dataSize;
  }
  return out;
}

// ---- RAR 4 -----------------------------------------------------------------

std::string utf16le(const std::string& utf8) {
  // Decodes by hand: C3 A9 has the lead bits 3, then (3 << 6) | 0x29 = 0xE9, written as E9 00. A
  // sequence cut off by the end of the string is read as far as it goes.
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    uint32_t cp = b;
    size_t len = 1;
    if (b >= 0xF0)
      cp = b & 0x07, len = 4;
    else if (b >= 0xE0)
      cp = b & 0x0F, len = 3;
    else if (b >= 0xC0)
      cp = b & 0x1F, len = 2;
    for (size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += len;
    auto unit = [&out](uint32_t u) {
      out.push_back(char(u & 0xFF));
      out.push_back(char(u >> 8));
    };
    // Code points past 16 bits need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives
    // D83D and DE00.
    if (cp >= 0x10000) {
      unit(0xD800 | ((cp - 0x10000) >> 10));
      unit(0xDC00 | ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// The 16 words of block at `start` become W[64..79] of its SHA-1 message
// schedule, in little-endian order.
void overwriteWithSchedule(std::string& raw, size_t start) {
  // Needs 64 readable bytes from `start`. Words are read big-endian, as SHA-1 does, but written
  // back little-endian.
  std::array<uint32_t, 80> w{};
  for (size_t t = 0; t < 16; ++t) {
    for (size_t b = 0; b < 4; ++b) w[t] = (w[t] << 8) | static_cast<uint8_t>(raw[start + 4 * t + b]);
  }
  for (size_t t = 16; t < 80; ++t) {
    const uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = (x << 1) | (x >> 31);
  }
  for (size_t k = 0; k < 16; ++k) {
    for (size_t b = 0; b < 4; ++b) raw[start + 4 * k + b] = static_cast<char>(w[64 + k] >> (8 * b));
  }
}

struct Rar4Secrets {
  std::array<uint8_t, 16> key{}, iv{};
};

// SHA-1 over 0x40000 rounds of password, salt and a 3-byte round number; an IV
// byte from a digest every 0x4000 rounds; the key from the final digest's words.
Rar4Secrets deriveRar4Secrets(std::string raw);

// Fixtures reuse passwords and salts a lot; each derivation is 0x40000 rounds.
Rar4Secrets rar4Secrets(const std::string& password, const uint8_t* salt8) {
  // The password with the salt appended is both the hash input and the cache key. The map has no
  // lock, so calls need to come from one thread at a time.
  std::string raw = utf16le(password);
  if (salt8) raw.append(reinterpret_cast<const char*>(salt8), 8);
  static std::map<std::string, Rar4Secrets> known;
  const auto it = known.find(raw);
  if (it != known.end()) return it->second;
  // The derivation changes its input as it runs; it gets a copy, so the key stored in the map
  // stays the original string.
  return known[raw] = deriveRar4Secrets(raw);
}

Rar4Secrets deriveRar4Secrets(std::string raw) {
  Rar4Secrets s;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  uint8_t digest[20];
  unsigned len = 0;
  // Counts the hashed bytes, counters included; modulo 64 it tells how full SHA-1's block buffer
  // is when a round starts. With 22 input bytes a round adds 25, so the fourth starts at 75 % 64 =
  // 11.
  uint64_t hashed = 0;
  for (uint32_t i = 0; i < 0x40000; ++i) {
    EVP_DigestUpdate(ctx, raw.data(), raw.size());
    // The archivers' SHA-1 overwrote every input block it hashed in place
    // (all but the first completed in a call) with its message schedule, and
    // the next round hashes the altered bytes.
    size_t fill = hashed % 64;
    bool first = true;
    for (size_t k = 0; k < raw.size(); ++k) {
      // `k` is the byte that completes a block, which therefore began at k - 63. The first
      // completed block may have begun in bytes of an earlier call, and skipping it also keeps k -
      // 63 from going below zero. An input of 64 bytes or fewer cannot complete a second block and
      // stays unchanged.
      if (++fill < 64) continue;
      fill = 0;
      if (!first) overwriteWithSchedule(raw, k - 63);
      first = false;
    }
    hashed += raw.size() + 3;
    const uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    EVP_DigestUpdate(ctx, counter, 3);
    // Hits 16 times in 0x40000 rounds, once per IV byte. Finalizing ends a digest, so it is done
    // on a copy while the running one goes on.
    if (i % 0x4000 == 0) {
      EVP_MD_CTX_copy_ex(copy, ctx);
      EVP_DigestFinal_ex(copy, digest, &len);
      s.iv[i / 0x4000] = digest[19];
    }
  }
  EVP_DigestFinal_ex(ctx, digest, &len);
  // Reverses the bytes within each of the first four digest words: key[0] is digest[3], key[4] is
  // digest[7].
  for (int w = 0; w < 4; ++w)
    for (int b = 0; b < 4; ++b) s.key[w * 4 + b] = digest[w * 4 + 3 - b];
  EVP_MD_CTX_free(copy);
  EVP_MD_CTX_free(ctx);
  return s;
}

RarEntry encryptRar4(RarEntry e, const RarEncryption& enc) {
  const Rar4Secrets s = rar4Secrets(enc.password, nullptr);
  // CRC and size must be fixed before the data is replaced: 20 plain bytes become 32 encrypted
  // ones, and the writer would otherwise describe those.
  e.crc = e.crc.value_or(static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
  e.unpackedSize = e.unpackedSize.value_or(e.data.size());
  const Bytes cipher = aesCbcEncrypt(EVP_aes_128_cbc(), s.key.data(), s.iv.data(), Bytes(e.data.begin(), e.data.end()));
  e.data.assign(cipher.begin(), cipher.end());
  e.rar4ExtraFlags |= engine::rar4::kEncrypted;
  return e;
}

Bytes rar4EncryptHeaders(const Bytes& in, const RarEncryption& enc) {
  using namespace engine::rar4;
  // Offsets count from the 7-byte signature: CRC at 7, type at 9, flags at 10, size at 12.
  // Fourteen bytes are thus the least that can be read here.
  if (in.size() < 7 + 7 || in[9] != kMainBlock) throw std::invalid_argument("not a RAR 4 archive");
  const size_t mainSize = engine::load16(in.data() + 12);
  Bytes out(in.begin(), in.begin() + 7 + mainSize);
  out[10] |= kEncryptedHeaders;
  // The flag just set changed the main header, so its CRC is redone. It covers the header from the
  // type on, hence 2 bytes less than its size, and the low 16 bits are stored.
  const uint32_t mainCrc = static_cast<uint32_t>(::crc32(0, out.data() + 9, static_cast<uInt>(mainSize - 2)));
  out[7] = uint8_t(mainCrc);
  out[8] = uint8_t(mainCrc >> 8);

  size_t pos = 7 + mainSize;
  for (int n = 0; pos + 7 <= in.size(); ++n) {
    const uint16_t flags = engine::load16(in.data() + pos + 3);
    const size_t size = engine::load16(in.data() + pos + 5);
    // With this flag bit the block is followed by data, whose length stands right after the 7 base
    // bytes.
    const size_t dataSize = (flags & 0x8000) ? engine::load32(in.data() + pos + 7) : 0;
    if (pos + size + dataSize > in.size()) throw std::invalid_argument("block past the end");
    const auto salt = pseudoRandom<8>("header-salt" + std::to_string(n));
    // Every header has its own salt and so its own key and IV. The salts depend on the counter
    // alone, so further archives with the same password find them in the cache.
    const Rar4Secrets s = rar4Secrets(enc.password, salt.data());
    const Bytes sealed =
        aesCbcEncrypt(EVP_aes_128_cbc(), s.key.data(), s.iv.data(), Bytes(in.begin() + pos, in.begin() + pos + size));
    // The salt goes out in the clear ahead of the sealed header, since the key cannot be derived
    // without it. `pos` advances by the unpadded source sizes.
    out.insert(out.end(), salt.begin(), salt.end());
    out.insert(out.end(), sealed.begin(), sealed.end());
    out.insert(out.end(), in.begin() + pos + size, in.begin() + pos + size + dataSize);
    pos += size + dataSize;
  }
  return out;
}

bool isPlainFile(const RarEntry& e) { return !e.directory && e.redirection == RarRedirection::None; }

}  // namespace

RarEntry encryptedEntry(RarFormat format, RarEntry plain, const RarEncryption& encryption) {
  if (!isPlainFile(plain)) return plain;
  return format == RarFormat::Rar5 ? encryptRar5(std::move(plain), encryption)
                                   : encryptRar4(std::move(plain), encryption);
}

Bytes encryptHeaders(RarFormat format, const Bytes& archive, const RarEncryption& encryption) {
  return format == RarFormat::Rar5 ? rar5EncryptHeaders(archive, encryption) : rar4EncryptHeaders(archive, encryption);
}

}  // namespace vellumox::testing
