// Encryption for fixtures of the test-only RAR writer, with each format's own
// scheme: RAR 5 AES-256 (PBKDF2-HMAC-SHA256, check value, keyed checksums) and
// RAR 4 AES-128 (the SHA-1 derivation). Derivations here use libcrypto
// directly, independent of the engine's own code.
//
// Usage:
//   RarWriter w(RarFormat::Rar5);
//   RarEncryption enc{"secret"};
//   w.add(encryptedEntry(w.format(), plainEntry, enc));   // stored data, encrypted
//   Bytes archive = encryptHeaders(w.format(), w.bytes(), enc);  // optional
#pragma once

#include <string>

#include "support/rar_writer.hpp"

namespace vellumox::testing {

struct RarEncryption {
  std::string password;         // UTF-8; RAR 4 hashes it as UTF-16LE
  unsigned log2Iterations = 4;  // RAR 5: low, so fixtures build fast
  bool keyedChecksums = true;   // RAR 5: store CRC32/BLAKE2sp in their keyed form
  bool checkValue = true;       // RAR 5 entries: store the password check value
  uint8_t saltSeed = 0;         // RAR 5: entries sharing a seed share one salt, as real archivers do
  bool saltPerPart = false;     // RAR 5: each volume's part of an entry has a salt of its own
};

// The entry with its data encrypted: RAR 5 adds the encryption record and keys
// the checksums, each volume's part encrypted on its own with its own IV; RAR 4 sets the encrypted flag (no salt: the
// unsalted variant). Only plain files are encrypted; other kinds come back unchanged.
RarEntry encryptedEntry(RarFormat format, RarEntry plain, const RarEncryption& encryption);

// One archive or volume with every header after the signature (RAR 5: behind
// a new encryption header) or after the main header (RAR 4) encrypted.
Bytes encryptHeaders(RarFormat format, const Bytes& archive, const RarEncryption& encryption);

}  // namespace vellumox::testing
