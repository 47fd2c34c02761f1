// Keys derived from the corpus passwords against what real archives store:
// password check values, keyed checksums and encrypted headers of both
// generations. The archives are parsed only as far as these fields need.
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include "crypto/cipher.hpp"
#include "io/byte_order.hpp"
#include "support/corpus.hpp"

namespace vellumox::engine::crypto {
namespace {

using Bytes = std::vector<uint8_t>;

// Loads the whole archive in binary mode, so no byte is translated. A file that cannot be opened
// gives an empty vector, not an error.
Bytes readArchive(const std::string& id) {
  const auto& c = testing::corpusCase(id);
  std::ifstream in(c.openWith, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// --- just enough of the RAR 5 layout -------------------------------------------------

struct Cursor {
  // Held by reference together with an index, not a pointer. The vector must outlive the cursor,
  // but may be resized while the cursor is in use.
  const Bytes& b;
  size_t pos;
  // Reads seven bits per byte, lowest group first, until a byte without the high bit. The bytes
  // 0x85 0x01 give 5 + (1 << 7) = 133. It throws when the data runs out or when the tenth byte
  // still asks for another.
  uint64_t vint() {
    uint64_t v = 0;
    for (int shift = 0; pos < b.size() && shift < 64; shift += 7) {
      const uint8_t c = b[pos++];
      v |= uint64_t(c & 0x7F) << shift;
      if (!(c & 0x80)) return v;
    }
    throw std::runtime_error("vint past end");
  }
  // Returns the start of the field and moves past it. The check comes first, so `pos` is unchanged
  // when it throws. The pointer is valid only until the buffer is reallocated.
  const uint8_t* take(size_t n) {
    if (pos + n > b.size()) throw std::runtime_error("field past end");
    pos += n;
    return b.data() + pos - n;
  }
};

// Encryption fields shared by file records and the archive's encryption header. `check` holds data
// only when bit 0 of `flags` is set, and `iv` stays zero when the source has none.
struct Rar5Crypt {
  Rar5KdfParams params;
  std::array<uint8_t, 16> iv{};
  std::array<uint8_t, 12> check{};
  uint64_t flags = 0;
};

// The fields are read in stored order, so no step can be moved. `withIv` is false for the
// archive's encryption header, because there each following header brings its own IV.
Rar5Crypt readCryptFields(Cursor& c, bool withIv) {
  Rar5Crypt out;
  EXPECT_EQ(c.vint(), 0u) << "AES-256 is the only version";
  out.flags = c.vint();
  out.params.log2Iterations = *c.take(1);
  std::memcpy(out.params.salt.data(), c.take(16), 16);
  if (withIv) std::memcpy(out.iv.data(), c.take(16), 16);
  if (out.flags & 1) std::memcpy(out.check.data(), c.take(12), 12);
  return out;
}

struct Rar5File {
  std::string name;
  std::optional<uint32_t> storedCrc;
  std::optional<Rar5Crypt> crypt;
};

// File headers of an archive whose headers are not encrypted.
std::vector<Rar5File> rar5Files(const Bytes& b) {
  std::vector<Rar5File> files;
  // The RAR 5 signature takes the first 8 bytes.
  Cursor c{b, 8};
  while (c.pos + 4 < b.size()) {
    // Skips the header's CRC32 without checking it.
    c.take(4);
    const uint64_t size = c.vint();
    // The size counts from the byte after the size field, so `end` must be computed before
    // anything else is read.
    const size_t end = c.pos + size;
    const uint64_t type = c.vint();
    const uint64_t flags = c.vint();
    // The size of the extra area is read just to move past it. That area closes the header, so
    // whatever lies between the name and `end` is its records.
    if (flags & 1) c.vint();
    const uint64_t dataSize = (flags & 2) ? c.vint() : 0;
    if (type == 2) {
      Rar5File f;
      const uint64_t fileFlags = c.vint();
      c.vint();
      c.vint();
      if (fileFlags & 2) c.take(4);
      if (fileFlags & 4) {
        const uint8_t* p = c.take(4);
        f.storedCrc = engine::load32(p);
      }
      c.vint();
      c.vint();
      const uint64_t nameLen = c.vint();
      f.name.assign(reinterpret_cast<const char*>(c.take(nameLen)), nameLen);
      // Record type 1 holds the encryption fields. Jumping to `recEnd` passes over other record
      // types and any bytes left unread, so unknown records do no harm.
      while (c.pos < end) {
        const uint64_t recSize = c.vint();
        const size_t recEnd = c.pos + recSize;
        if (c.vint() == 1) f.crypt = readCryptFields(c, true);
        c.pos = recEnd;
      }
      files.push_back(f);
    }
    // Type 5 is the end-of-archive header.
    if (type == 5) break;
    // Packed data follows its header directly, so the next header starts `dataSize` bytes after
    // `end`.
    c.pos = end + dataSize;
  }
  return files;
}

// The result refers into `files`, so the vector must be kept alive by the caller. A missing name
// throws and thereby fails the test.
const Rar5File& fileNamed(const std::vector<Rar5File>& files, const std::string& name) {
  for (const auto& f : files)
    if (f.name == name) return f;
  throw std::runtime_error("no entry " + name);
}

// Entries of one archive with their own passwords: each check value accepts
// its password only, and a damaged check value accepts none.
TEST(Rar5PasswordCheck, AcceptsOnlyTheEntrysPassword) {
  const auto files = rar5Files(readArchive("test_read_format_rar5_encrypted"));
  const struct {
    const char* entry;
    const char* right;
    const char* wrong;
  } cases[] = {{"b.txt", "password", "password2"}, {"d.txt", "password2", "password"}};
  KeyCache cache;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.entry);
    const Rar5File& f = fileNamed(files, tc.entry);
    ASSERT_TRUE(f.crypt && (f.crypt->flags & 1));
    EXPECT_TRUE(rar5CheckValueIntact(f.crypt->check.data()));
    const Rar5Keys* right = cache.rar5(tc.right, f.crypt->params);
    const Rar5Keys* wrong = cache.rar5(tc.wrong, f.crypt->params);
    ASSERT_TRUE(right && wrong);
    EXPECT_TRUE(rar5PasswordMatches(*right, f.crypt->check.data()));
    EXPECT_FALSE(rar5PasswordMatches(*wrong, f.crypt->check.data()));

    // Bytes 0 and 7 bound the 8-byte check value, 8 and 11 the 4-byte checksum behind it. One
    // flipped bit in either part must be noticed, even with the right password.
    for (size_t byte : {0u, 7u, 8u, 11u}) {
      auto damaged = f.crypt->check;
      damaged[byte] ^= 0x01;
      EXPECT_FALSE(rar5CheckValueIntact(damaged.data())) << "byte " << byte;
      EXPECT_FALSE(rar5PasswordMatches(*right, damaged.data())) << "byte " << byte;
    }
  }
}

// b.txt asks for keyed checksums; the manifest gives its plain CRC32.
TEST(Rar5KeyedChecksum, Crc32MatchesWhatTheArchiveStores) {
  const auto& c = testing::corpusCase("test_read_format_rar5_encrypted");
  const auto files = rar5Files(readArchive(c.id));
  const Rar5File& f = fileNamed(files, "b.txt");
  ASSERT_TRUE(f.crypt && (f.crypt->flags & 2)) << "entry uses keyed checksums";
  std::optional<uint32_t> plain;
  for (const auto& e : c.entries)
    if (e.path == "b.txt") plain = e.crc32;
  // When the manifest has no CRC32 for b.txt, the second entry of the RAR 4 archive supplies it.
  // This holds only while both entries have the same content.
  if (!plain) plain = testing::corpusCase("test_read_format_rar4_encrypted").entries.at(1).crc32;
  ASSERT_TRUE(plain && f.storedCrc);
  KeyCache cache;
  const Rar5Keys* keys = cache.rar5("password", f.crypt->params);
  ASSERT_NE(keys, nullptr);
  // Shows that the stored value is not the plain CRC32; otherwise a keyed function that returned
  // its input unchanged would pass the next check.
  EXPECT_NE(*f.storedCrc, *plain);
  EXPECT_EQ(rar5KeyedCrc32(*keys, *plain), *f.storedCrc);
  const Rar5Keys* other = cache.rar5("password2", f.crypt->params);
  EXPECT_NE(rar5KeyedCrc32(*other, *plain), *f.storedCrc);
}

TEST(Rar5KeyedChecksum, Blake2IsReplacedByItsMac) {
  Rar5Keys a;
  Rar5Keys b;
  // The two key sets differ in this one byte, so different results can come only from the hash
  // key.
  b.hashKey[0] = 1;
  std::array<uint8_t, 32> digest{};
  digest.fill(0xAB);
  // rar5KeyedBlake2() overwrites the digest it is given, so each call works on its own copy and
  // `digest` remains as the HMAC input.
  auto da = digest;
  auto db = digest;
  rar5KeyedBlake2(a, da.data());
  rar5KeyedBlake2(b, db.data());
  EXPECT_NE(da, digest);
  EXPECT_NE(da, db);
  // HMAC-SHA256 with the 32-byte zero key over 32 bytes of 0xAB, from libcrypto directly.
  unsigned len = 0;
  std::array<uint8_t, 32> expected{};
  HMAC(EVP_sha256(), a.hashKey.data(), 32, digest.data(), 32, expected.data(), &len);
  EXPECT_EQ(da, expected);
}

// Encrypted headers: the encryption header's check value, then every header
// behind its own IV, decrypted and checked against its own CRC32.
struct HeaderCase {
  const char* id;
};

class Rar5EncryptedHeaders : public ::testing::TestWithParam<HeaderCase> {};

// Reads the plain encryption header, proves the password by its check value, then walks the
// encrypted headers. Every header starts a new CBC chain, hence a new source on each turn of the
// loop.
TEST_P(Rar5EncryptedHeaders, DecryptWithTheArchivePassword) {
  const auto& tc = testing::corpusCase(GetParam().id);
  const Bytes b = readArchive(tc.id);
  Cursor c{b, 8};
  c.take(4);
  const uint64_t size = c.vint();
  const size_t end = c.pos + size;
  ASSERT_EQ(c.vint(), 4u) << "archive starts with the encryption header";
  c.vint();
  const Rar5Crypt crypt = readCryptFields(c, false);
  ASSERT_TRUE(crypt.flags & 1);

  KeyCache cache;
  EXPECT_FALSE(rar5PasswordMatches(*cache.rar5("Password", crypt.params), crypt.check.data()));
  const Rar5Keys* keys = cache.rar5(*tc.password, crypt.params);
  ASSERT_NE(keys, nullptr);
  ASSERT_TRUE(rar5PasswordMatches(*keys, crypt.check.data()));

  std::vector<std::string> names;
  size_t pos = end;
  // At least a 16-byte IV and one cipher block must remain. The guard ends the walk after 64
  // headers, whatever sizes are read.
  for (int guard = 0; guard < 64 && pos + 32 <= b.size(); ++guard) {
    const uint8_t* iv = b.data() + pos;
    const Bytes tail(b.begin() + pos + 16, b.end());
    MemorySource rest(tail);
    DecryptingSource plain(rest, aes256Cbc(*keys, iv));
    // The header's length is itself encrypted, so the first block is decrypted alone to learn how
    // much more to read.
    Bytes head(16);
    ASSERT_EQ(plain.read(head.data(), 16), 16u);
    // Starts at 4 to step over the CRC32.
    Cursor hc{head, 4};
    const uint64_t hsize = hc.vint();
    const size_t total = hc.pos + hsize;
    // Headers are padded to whole blocks: a total of 42 bytes occupies (42 + 15) / 16 * 16 = 48.
    // The CRC32 below covers `total - 4` bytes and leaves the padding out.
    const size_t padded = (total + 15) / 16 * 16;
    head.resize(padded);
    ASSERT_EQ(plain.read(head.data() + 16, padded - 16), padded - 16);
    const uint32_t crc = engine::load32(head.data());
    ASSERT_EQ(crc32(0, head.data() + 4, uInt(total - 4)), crc) << "header at " << pos;
    const uint64_t type = hc.vint();
    const uint64_t flags = hc.vint();
    if (flags & 1) hc.vint();
    const uint64_t dataSize = (flags & 2) ? hc.vint() : 0;
    if (type == 2) {
      // Unlike rar5Files(), this does not look at the file flags. It expects a layout with a CRC32
      // and no 4-byte time field; other archives would need the conditional reads.
      hc.vint();
      hc.vint();
      hc.vint();
      hc.pos += 4;  // the data CRC32 (present in these archives)
      hc.vint();
      hc.vint();
      const uint64_t nameLen = hc.vint();
      names.emplace_back(reinterpret_cast<const char*>(hc.take(nameLen)), nameLen);
    }
    if (type == 5) break;
    // The step covers the IV, the padded header and its data; using `total` here would land inside
    // the padding.
    pos += 16 + padded + dataSize;
  }
  std::vector<std::string> expected;
  for (const auto& e : tc.entries) expected.push_back(e.path);
  EXPECT_EQ(names, expected);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Rar5EncryptedHeaders,
                         ::testing::Values(HeaderCase{"test_read_format_rar5_encrypted_filenames"},
                                           HeaderCase{"test_read_format_rar5_solid_encrypted_filenames"}),
                         [](const auto& info) { return testing::testNameFor(info.param.id); });

// RAR 4 with encrypted headers: each header follows an 8-byte salt; the
// derived key and IV must turn it into a header with a valid CRC16.
class Rar3EncryptedHeaders : public ::testing::TestWithParam<HeaderCase> {};

// Returns the file names found, or a marker as the last element when a header fails. Reporting by
// value instead of asserting lets the caller treat a wrong password as an expected result.
std::vector<std::string> rar3HeaderNames(const Bytes& b, const std::string& password, KeyCache& cache) {
  std::vector<std::string> names;
  size_t pos = 7 + 13;  // signature and the plain main header
  while (pos + 8 + 16 <= b.size()) {
    const uint8_t* salt = b.data() + pos;
    const Bytes tail(b.begin() + pos + 8, b.end());
    MemorySource rest(tail);
    // The salt differs from header to header, so the key and IV are looked up again each time.
    auto aes = aes128Cbc(cache.rar3(password, salt));
    if (!aes) return {"<no cipher>"};
    DecryptingSource plain(rest, std::move(aes));
    Bytes head(16);
    if (plain.read(head.data(), 16) != 16) return names;
    // Bytes 0-1 hold the CRC16, byte 2 the type, 3-4 the flags and 5-6 the size, low byte first.
    const size_t size = head[5] | head[6] << 8;
    const size_t padded = (size + 15) / 16 * 16;
    // A wrong password can decrypt to size 0, which would shrink the buffer to nothing. Keeping 16
    // bytes preserves the block already read.
    head.resize(std::max<size_t>(padded, 16));
    // The order matters: `size < 7` is tested first, because size 0 would make `padded - 16` wrap
    // around. The CRC16 is the low half of a CRC32 that starts at byte 2, after the CRC field
    // itself.
    if (size < 7 || plain.read(head.data() + 16, padded - 16) != padded - 16 ||
        (crc32(0, head.data() + 2, uInt(size - 2)) & 0xFFFF) != unsigned(head[0] | head[1] << 8)) {
      names.push_back("<bad header>");
      return names;
    }
    size_t dataSize = 0;
    // 0x74 is a file header, with the packed size at offset 7, the name length at 26 and the name
    // from 32.
    if (head[2] == 0x74) {
      dataSize = engine::load32(head.data() + 7);
      const size_t nameLen = engine::load16(head.data() + 26);
      names.emplace_back(reinterpret_cast<const char*>(head.data() + 32), nameLen);
    }
    // 0x7B is the end-of-archive header.
    if (head[2] == 0x7B) break;
    pos += 8 + padded + dataSize;
  }
  return names;
}

TEST_P(Rar3EncryptedHeaders, DecryptWithTheArchivePasswordOnly) {
  const auto& tc = testing::corpusCase(GetParam().id);
  const Bytes b = readArchive(tc.id);
  // After the 7-byte signature and two CRC bytes, offset 9 is the main header's type and offset 10
  // the low byte of its flags.
  ASSERT_EQ(b[9], 0x73);
  ASSERT_TRUE(b[10] & 0x80) << "main header announces encrypted headers";
  KeyCache cache;
  const auto names = rar3HeaderNames(b, *tc.password, cache);
  ASSERT_FALSE(names.empty());
  if (!tc.entries.empty()) {
    std::vector<std::string> expected;
    for (const auto& e : tc.entries) expected.push_back(e.path);
    EXPECT_EQ(names, expected);
  } else {
    // Without a list of entries in the manifest, it is enough that every header passed its CRC16.
    for (const auto& n : names) EXPECT_NE(n, "<bad header>");
  }
  // The very first header must fail, so the result is the marker alone. Sharing the cache also
  // shows that keys of the right password are not reused for the wrong one.
  EXPECT_EQ(rar3HeaderNames(b, *tc.password + "x", cache), std::vector<std::string>{"<bad header>"});
}

INSTANTIATE_TEST_SUITE_P(Corpus, Rar3EncryptedHeaders,
                         ::testing::Values(HeaderCase{"test_read_format_rar4_encrypted_filenames"},
                                           HeaderCase{"test_read_format_rar4_solid_encrypted_filenames"},
                                           HeaderCase{"test_read_format_rar_encryption_header"}),
                         [](const auto& info) { return testing::testNameFor(info.param.id); });

}  // namespace
}  // namespace vellumox::engine::crypto
