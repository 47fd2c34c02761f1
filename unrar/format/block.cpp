/*
 * Holds two steps that do not depend on one header layout: finding where the archive begins, and
 * reading a header that is stored encrypted. findSignature() scans the file in overlapping windows
 * and tells the format from the bytes after a common stem. readEncrypted() gets its cipher from
 * decryptor_, which must be set, and asks the caller's sizeOf for the length once the first 16
 * bytes are plain, since the length is encrypted too.
 */
#include "format/block.hpp"

#include <algorithm>
#include <cstring>

#include "failure/failure.hpp"
#include "vellumox/rar_interface.h"

namespace vellumox::engine {

namespace {
constexpr uint8_t kSignatureStem[6] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};
// Self-extracting stubs are small; a signature further in is not an archive's.
constexpr uint64_t kStubSearchLimit = uint64_t{8} << 20;
}  // namespace

int BlockReader::readEncrypted(BufferedFile& file, size_t prefixSize,
                               const std::function<std::optional<size_t>(const uint8_t*, size_t)>& sizeOf,
                               std::vector<uint8_t>& out) {
  if (file.remaining() == 0) return ERAR_END_ARCHIVE;
  const auto endedEarly = [] {
    return fail(ERAR_BAD_ARCHIVE, RAR_REASON_TRUNCATED, "the archive ends early, inside a header");
  };
  uint8_t prefix[16] = {};
  if (prefixSize > sizeof prefix || file.read(prefix, prefixSize) != prefixSize) return endedEarly();
  std::unique_ptr<crypto::BlockDecryptor> decryptor = decryptor_(prefix);
  if (!decryptor)
    return fail(ERAR_BAD_DATA, RAR_REASON_PASSWORD_NEEDED, "the headers are encrypted: a password is needed");
  out.assign(16, 0);
  if (file.read(out.data(), 16) != 16) return endedEarly();
  decryptor->decrypt(out.data(), 16);
  const std::optional<size_t> size = sizeOf(out.data(), 16);
  // A size that makes no sense after decryption: most likely a wrong password.
  if (!size || *size == 0)
    return fail(ERAR_BAD_DATA, RAR_REASON_WRONG_PASSWORD, "the headers cannot be decrypted: wrong password");
  // Rounds up to whole cipher blocks: 37 becomes 48, so 32 more bytes are read, while a size up to
  // 16 needs no more. The last resize drops the padding.
  const size_t padded = (*size + 15) & ~size_t{15};
  if (padded - 16 > file.remaining()) return endedEarly();
  out.resize(padded);
  if (padded > 16) {
    if (file.read(out.data() + 16, padded - 16) != padded - 16) return ERAR_BAD_ARCHIVE;
    decryptor->decrypt(out.data() + 16, padded - 16);
  }
  out.resize(*size);
  return ERAR_SUCCESS;
}

std::optional<ArchiveFormat> findSignature(BufferedFile& file, uint64_t& signatureOffset) {
  std::vector<uint8_t> window(64 * 1024 + 8);
  uint64_t base = 0;
  file.seek(0);
  // The limit applies to where a window starts, so the last window may reach 8 bytes past it.
  while (base < kStubSearchLimit && base < file.size()) {
    file.seek(base);
    const size_t got = file.read(window.data(), window.size());
    if (got < 7) break;
    for (size_t i = 0; i + 7 <= got; ++i) {
      if (window[i] != 0x52 || std::memcmp(window.data() + i, kSignatureStem, 6) != 0) continue;
      if (window[i + 6] == 0x00) {
        signatureOffset = base + i;
        file.seek(signatureOffset + 7);
        return ArchiveFormat::Rar4;
      }
      // This signature needs an eighth byte. If the window ends before it, the next window starts
      // early enough to hold the whole signature.
      if (window[i + 6] == 0x01 && i + 8 <= got && window[i + 7] == 0x00) {
        signatureOffset = base + i;
        file.seek(signatureOffset + 8);
        return ArchiveFormat::Rar5;
      }
    }
    if (got < window.size()) break;
    // A full window of 65544 bytes moves base on by 65536.
    base += got - 8;  // overlap so a signature across the seam is found
  }
  return std::nullopt;
}

}  // namespace vellumox::engine
