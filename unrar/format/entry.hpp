// One neutral model of what both archive generations' headers say, so the
// session, the record mapping and the extraction never look at raw layouts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vellumox::engine {

enum class ArchiveFormat { Rar4, Rar5 };

enum class EntryKind { File, Directory, Symlink, HardLink, FileCopy, Junction };

// A time as the archive gives it: seconds since 1970-01-01 UTC, whatever
// year the header can hold (Windows times span 1601 to 60056), and the
// nanoseconds within that second. Never narrowed here: the file system
// clamps what it cannot store.
struct Timestamp {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;  // 0 to 999 999 999
  bool operator==(const Timestamp&) const = default;
};

struct EntryMetadata {
  EntryKind kind = EntryKind::File;
  // For links and copies: the target as stored, UTF-8, '/' separators.
  std::string linkTarget;
  // When the archive has them.
  std::optional<Timestamp> modificationTime;
  std::optional<Timestamp> accessTime;
  // Unix permission bits of entries made on Unix; set-uid, set-gid and sticky bits are never applied.
  std::optional<uint32_t> unixMode;
  // Attribute word of entries made on DOS/Windows (read-only bit 0x01, directory 0x10).
  std::optional<uint32_t> windowsAttributes;
};

// Per-entry encryption parameters, as stored.
struct EntryCrypt {
  // RAR 5
  unsigned version = 0;
  unsigned log2Iterations = 0;
  std::array<uint8_t, 16> salt{};
  std::array<uint8_t, 16> iv{};
  std::array<uint8_t, 12> check{};
  bool hasCheck = false;
  bool keyedChecksums = false;
  // RAR 4
  bool hasSalt = false;
  std::array<uint8_t, 8> salt8{};
};

struct Entry {
  std::string name;         // UTF-8, '/' separators, as stored
  std::u16string wideName;  // the same name in UTF-16
  uint64_t packSize = 0;    // packed bytes of this part
  uint64_t unpSize = 0;
  bool unpSizeKnown = true;
  std::optional<uint32_t> crc32;
  std::optional<std::array<uint8_t, 32>> blake2;
  bool splitBefore = false;
  bool splitAfter = false;
  bool solid = false;
  bool encrypted = false;
  bool hasFileComment = false;
  unsigned hostOs = 0;  // record value: 0 DOS, 1 OS/2, 2 Windows, 3 Unix, others as stored
  uint32_t attributes = 0;
  uint32_t dosTime = 0;    // local DOS date-time
  unsigned unpVer = 0;     // RAR 4: as stored; RAR 5: 50 or 70
  unsigned method = 0x30;  // record value 0x30-0x35
  uint64_t dictionarySize = 0;
  unsigned dictionaryBits = 0;  // 0-6, the record's dictionary field
  EntryMetadata meta;           // kind, link target, times, mode
  EntryCrypt crypt;

  bool isDirectory() const { return meta.kind == EntryKind::Directory; }
  bool isStored() const { return method == 0x30; }
};

// What the archive's main header (and, for RAR 5, its encryption header) say.
struct ArchiveInfo {
  ArchiveFormat format = ArchiveFormat::Rar5;
  uint64_t signatureOffset = 0;  // non-zero behind an executable stub
  bool volume = false;
  bool firstVolume = false;
  bool solid = false;
  bool locked = false;
  bool recovery = false;
  bool authenticity = false;
  bool newNumbering = false;
  bool encryptedHeaders = false;
  bool oldComment = false;  // RAR 1.5-2.x comment inside the main header
};

}  // namespace vellumox::engine
