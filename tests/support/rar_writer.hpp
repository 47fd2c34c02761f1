// A test-only RAR writer: small RAR 5 and RAR 4 archives with stored
// (uncompressed) data, built in memory or on disk, for fixtures that real
// archives do not give us (hostile names, links, damaged sizes and checksums).
//
// Usage:
//   RarWriter w(RarFormat::Rar5);
//   w.directory("dir");
//   w.file("dir/a.txt", "hello").mtimeNs = 1'600'000'000'000'000'000;
//   w.symlink("link", "dir/a.txt");
//   w.file("../evil", "x").crc = 0;               // hostile name, wrong CRC
//   w.writeTo(dir / "t.rar");                      // or bytes(), or writeVolumes(...)
//
// Names and link targets are stored exactly as given (any bytes, NUL
// included). Real RAR 4 archives separate folders with '\' on every host;
// write names that way for realistic RAR 4 fixtures. Header checksums are always right; everything a test may want
// wrong is an explicit override on the entry.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vellumox::testing {

using Bytes = std::vector<uint8_t>;

enum class RarFormat { Rar4, Rar5 };
enum class RarHost { Windows, Unix };

// RAR 5 redirection record types (RAR 4 knows only Unix symlinks, stored as data).
enum class RarRedirection : uint8_t {
  None = 0,
  UnixSymlink = 1,
  WindowsSymlink = 2,
  Junction = 3,
  HardLink = 4,
  FileCopy = 5,
};

// A raw RAR 5 extra record (type + payload), for records this writer does not model.
struct RarExtraRecord {
  uint64_t type = 0;
  Bytes payload;
};

// RAR 5: one volume's part of an entry as stored when each part is encrypted
// on its own (as real archivers do): its bytes, its own encryption record, and
// for the last part the (keyed) checksums of the whole entry.
struct RarStoredPart {
  Bytes data;
  Bytes encryptionRecord;  // payload of the extra record
  std::optional<uint32_t> crc;
  std::optional<Bytes> hashRecord;  // payload of the hash record
};
using RarPartCipher = std::function<RarStoredPart(const std::string& plain, size_t part, bool last)>;

struct RarEntry {
  std::string name;  // stored as given
  std::string data;  // stored content (RAR 4 symlink: the target)
  bool directory = false;
  RarRedirection redirection = RarRedirection::None;  // RAR 5
  std::string linkTarget;                             // RAR 5 redirection target
  bool linkTargetIsDirectory = false;
  RarHost host = RarHost::Unix;
  // Unix mode (with file type bits) or Windows attribute word; a default by kind when unset.
  std::optional<uint32_t> attributes;
  // RAR 5: whole seconds in the header field, otherwise a nanosecond time record.
  // RAR 4: DOS date-time in local time (2-second steps). Unset: RAR 5 omits it, RAR 4 writes 1980-01-01.
  std::optional<int64_t> mtimeNs;
  bool blake2 = false;                   // RAR 5: add a BLAKE2sp hash record
  bool withCrc = true;                   // RAR 5: the CRC32 field is optional
  std::optional<uint32_t> crc;           // overrides the computed CRC32 (of the whole data)
  std::optional<uint64_t> unpackedSize;  // overrides the declared size
  // RAR 5: the compression information word (method, dictionary); store (0) when unset.
  // The data is written as given either way, so a decoder sees it as packed data.
  std::optional<uint64_t> rar5CompressionInfo;
  std::vector<RarExtraRecord> extraRecords;  // RAR 5, appended after the modelled ones
  // RAR 5: `data` is the plain packed data and each volume's part of it is
  // stored through this; parts before the last hold a multiple of 16 bytes.
  RarPartCipher partCipher;
  // RAR 4: file header flag bits to add (e.g. 0x04 encrypted), for extensions.
  uint16_t rar4ExtraFlags = 0;
};

class RarWriter {
 public:
  explicit RarWriter(RarFormat format) : format_(format) {}

  // Each returns the entry for further tweaks (valid for the writer's life).
  RarEntry& file(std::string name, std::string data);
  RarEntry& directory(std::string name);
  // RAR 5: a Unix symlink record; RAR 4: a Unix entry with symlink mode and the target as data.
  RarEntry& symlink(std::string name, std::string target);
  RarEntry& hardLink(std::string name, std::string target);  // RAR 5
  RarEntry& fileCopy(std::string name, std::string target);  // RAR 5
  RarEntry& junction(std::string name, std::string target);  // RAR 5
  RarEntry& add(RarEntry entry);

  RarFormat format() const { return format_; }
  const std::deque<RarEntry>& entries() const { return entries_; }

  // One complete archive.
  Bytes bytes() const;
  // A volume set: each volume holds at most `dataPerVolume` bytes of entry data
  // (headers aside); entries that do not fit continue in the next volume.
  // When everything fits in one, that one is a plain archive.
  std::vector<Bytes> volumes(size_t dataPerVolume) const;

  std::filesystem::path writeTo(const std::filesystem::path& file) const;
  // Writes `stem`.partN.rar (N at least one digit wide, as many as the count needs) into `dir`; first volume first.
  std::vector<std::filesystem::path> writeVolumes(const std::filesystem::path& dir, const std::string& stem,
                                                  size_t dataPerVolume) const;

 private:
  RarFormat format_;
  std::deque<RarEntry> entries_;
};

// One archive written straight to a file as entries are added, for archives
// too large to build in memory (benchmark workloads): a single volume, each
// entry's data held only while it is added. Links to earlier entries declare
// the size 0 unless `unpackedSize` says otherwise.
class RarFileWriter {
 public:
  RarFileWriter(const std::filesystem::path& file, RarFormat format);
  ~RarFileWriter();  // without finish() the file lacks its end block
  void add(const RarEntry& entry);
  void finish();

 private:
  void append(const Bytes& bytes);
  RarFormat format_;
  std::ofstream out_;
  std::filesystem::path path_;
  bool finished_ = false;
};

void writeBytes(const std::filesystem::path& file, const Bytes& bytes);
Bytes readBytes(const std::filesystem::path& file);

}  // namespace vellumox::testing
