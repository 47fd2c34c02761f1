// RAR 5 blocks: CRC32, size, type and flags as variable-length integers, an
// optional extra area of typed records, and an optional data area.
#include <algorithm>
#include <string>

#include "check/crc32.hpp"
#include "failure/failure.hpp"
#include "format/block.hpp"
#include "format/cursor.hpp"
#include "format/rar5_layout.hpp"
#include "format/times.hpp"
#include "text/unicode.hpp"
#include "vellumox/rar_interface.h"

namespace vellumox::engine {

namespace {

using namespace rar5;

// Bounds what next() will allocate for header_ on the word of a size field that may be damaged.
constexpr uint64_t kMaxHeaderSize = 2 * 1024 * 1024;

// Reads the CRC and the size field from the first bytes of a header; total size on success.
std::optional<size_t> headerTotalSize(const uint8_t* data, size_t available) {
  // The size field counts the bytes after itself, so the total adds the CRC and the field's own
  // length: a one-byte field holding 20 gives 4 + 1 + 20 = 25. With size 0 refused, the result is
  // at least 6.
  Cursor c(data, available);
  c.u32();
  const uint64_t size = c.vint();
  if (!c.ok() || size == 0 || size > kMaxHeaderSize) return std::nullopt;
  return c.position() + static_cast<size_t>(size);
}

// Values are stored as modification, creation, access, then their nanoseconds in the same order,
// so creation time is read and dropped just to keep the later fields aligned. A record that ends
// early changes nothing in the entry and does not make the header malformed.
void parseTimeRecord(Cursor& r, Entry& e) {
  const uint64_t flags = r.vint();
  const bool unixTime = flags & kUnixTimes;
  const bool hasM = flags & kHasMtime, hasC = flags & kHasCtime, hasA = flags & kHasAtime;
  const bool nanos = unixTime && (flags & kUnixNanoseconds);
  auto readTime = [&](bool present) -> std::optional<Timestamp> {
    if (!present) return std::nullopt;
    if (unixTime) return Timestamp{int64_t{r.u32()}, 0};
    return fileTimeToTimestamp(r.u64());
  };
  std::optional<Timestamp> m = readTime(hasM);
  std::optional<Timestamp> c = readTime(hasC);
  std::optional<Timestamp> a = readTime(hasA);
  if (nanos) {
    // The remainder keeps a damaged value below one second.
    if (m) m->nanoseconds = r.u32() % 1000000000;
    if (c) r.u32();
    if (a) a->nanoseconds = r.u32() % 1000000000;
  }
  if (!r.ok()) return;
  // Runs after parseFileHeader, so this time replaces the whole-second one from the header's fixed
  // fields. The DOS time has to be replaced with it to stay in step.
  if (m) {
    e.meta.modificationTime = m;
    e.dosTime = unixToDosTime(m->seconds);
  }
  if (a) e.meta.accessTime = a;
}

// Walks the records, each a size, a type and a body. False means a damaged record and makes next()
// reject the header; the entry may then be partly filled. isFile is false for service headers,
// whose redirection and version records leave the entry as it is.
bool parseExtraArea(Cursor area, Entry& e, bool isFile) {
  while (area.remaining() > 0) {
    const uint64_t size = area.vint();
    // The size covers the record's type as well, so 0 is impossible. The upper bound has to be
    // checked before the cast and before the sub-cursor is built.
    if (!area.ok() || size == 0 || size > area.remaining()) return false;
    Cursor r(area.here(), static_cast<size_t>(size));
    // Moving past the record before parsing it lets a case stop reading early, or leave the switch
    // at any point, and the loop still resumes at the next record. Reads through r stay inside
    // this record.
    area.skip(size);
    const uint64_t type = r.vint();
    switch (type) {
      case kEncryptionRecord: {
        e.encrypted = true;
        e.crypt.version = static_cast<unsigned>(r.vint());
        const uint64_t flags = r.vint();
        e.crypt.log2Iterations = r.u8();
        r.bytes(e.crypt.salt.data(), 16);
        r.bytes(e.crypt.iv.data(), 16);
        if (flags & kPasswordCheck) {
          e.crypt.hasCheck = true;
          r.bytes(e.crypt.check.data(), 12);
        }
        e.crypt.keyedChecksums = flags & kKeyedChecksums;
        if (!r.ok()) return false;
        break;
      }
      case kHashRecord: {
        // BLAKE2sp is the only hash there is; anything else is damage.
        if (r.vint() != kBlake2sp) return false;
        std::array<uint8_t, 32> digest{};
        if (!r.bytes(digest.data(), digest.size())) return false;
        e.blake2 = digest;
        break;
      }
      case kTimeRecord: parseTimeRecord(r, e); break;
      case kRedirectionRecord: {
        if (!isFile) break;
        const uint64_t kind = r.vint();
        r.vint();  // flags: kRedirectionToDirectory
        const uint64_t length = r.vint();
        std::string target = r.string(length);
        if (!r.ok()) return false;
        switch (kind) {
          case kUnixSymlink:
          case kWindowsSymlink: e.meta.kind = EntryKind::Symlink; break;
          case kJunction: e.meta.kind = EntryKind::Junction; break;
          case kHardLink: e.meta.kind = EntryKind::HardLink; break;
          case kFileCopy: e.meta.kind = EntryKind::FileCopy; break;
          // This acts on the while loop, not the switch, so linkTarget is left unset too.
          default: continue;  // an unknown redirection leaves the entry a plain file
        }
        e.meta.linkTarget = text::legacyNameToUtf8(target, false);
        break;
      }
      case kVersionRecord: {  // the archiver shows the file version as a ";N" suffix
        r.vint();
        const uint64_t version = r.vint();
        if (!r.ok()) return false;
        // Version 3 of "a.txt" becomes "a.txt;3". This makes the wideName set by parseFileHeader
        // stale, which is why next() builds it again after the extra area.
        if (isFile && version > 0) e.name += ";" + std::to_string(version);
        break;
      }
      case kOwnerRecord: {  // names and ids are not restored, but must be well formed
        const uint64_t flags = r.vint();
        if (flags & kUserName) r.skip(r.vint());
        if (flags & kGroupName) r.skip(r.vint());
        if (flags & kUserId) r.vint();
        if (flags & kGroupId) r.vint();
        if (!r.ok()) return false;
        break;
      }
      default: break;  // service data and unknown records change nothing we report
    }
  }
  return true;
}

// File and service headers share one layout.
bool parseFileHeader(Cursor& c, Entry& e) {
  // Fields are read strictly in stored order, and the optional ones only when their flag is set; a
  // skipped or extra read would shift everything after it. The single ok() check after the name
  // covers all of them.
  const uint64_t fileFlags = c.vint();
  e.unpSize = c.vint();
  e.unpSizeKnown = !(fileFlags & kUnknownSize);
  const uint64_t attributes = c.vint();
  e.attributes = static_cast<uint32_t>(attributes);
  if (fileFlags & kUnixMtime) {
    const uint32_t mtime = c.u32();
    e.meta.modificationTime = Timestamp{int64_t{mtime}, 0};
    e.dosTime = unixToDosTime(mtime);
  }
  if (fileFlags & kCrc32) e.crc32 = c.u32();
  const uint64_t compression = c.vint();
  const uint64_t host = c.vint();
  const uint64_t nameLength = c.vint();
  std::string name = c.string(nameLength);
  if (!c.ok()) return false;

  const unsigned algorithm = compression & kAlgorithmMask;
  e.solid = compression & kSolidEntry;
  // Worked example: a word of 0x1580 has algorithm 0, method 3 and dictionary exponent 5. That
  // gives method 0x33, unpVer 50, a dictionary of 128 KiB << 5 = 4 MiB, and dictionaryBits 6.
  const unsigned method = (compression >> kMethodShift) & 7;
  const unsigned dictExp = (compression >> kDictionaryShift) & 0x1F;
  e.method = 0x30 + method;
  e.unpVer = algorithm == 0 ? 50 : 70;
  if (algorithm > 1) e.unpVer = 50 + 20 * algorithm;  // unknown: the decoder refuses it
  // A newer-format entry packed within the older algorithm's limits is decoded by the older one.
  if (algorithm == 1 && (compression & kOlderAlgorithmSuffices)) e.unpVer = 50;
  // The exponent is at most 31, so the base is at most 2^48 and the fraction adds less than as
  // much again; 64 bits hold it. Exponent 15 with fraction 16 is 4 GiB + 16/32 of it = 6 GiB.
  uint64_t dictionary = uint64_t{128 * 1024} << std::min(dictExp, 40u);
  if (algorithm >= 1) dictionary += (dictionary / 32) * ((compression >> kDictionaryFractionShift) & 0x1F);
  e.dictionarySize = dictionary;
  // The smallest n for which 64 KiB << n holds the dictionary, capped at 6 (4 MiB) for larger
  // ones. It thus stays below 7, which marks a directory in the RAR 4 layout; dictionarySize keeps
  // the exact value.
  unsigned bits = 0;
  while (bits < 6 && (uint64_t{64 * 1024} << bits) < dictionary) ++bits;
  e.dictionaryBits = bits;

  if (host == kHostWindows) {
    e.hostOs = RAR_HOST_WINDOWS;
    e.meta.windowsAttributes = e.attributes;
  } else if (host == kHostUnix) {
    e.hostOs = RAR_HOST_UNIX;
    // Keeps the permission, set-id and sticky bits and drops the file type bits; whether the entry
    // is a directory comes from kDirectory below.
    e.meta.unixMode = e.attributes & 07777;
  } else {
    e.hostOs = static_cast<unsigned>(std::min<uint64_t>(host, 0xFF));
  }
  if (fileFlags & kDirectory) e.meta.kind = EntryKind::Directory;
  e.name = text::legacyNameToUtf8(name, false);
  e.wideName = text::utf8ToUtf16(e.name);
  return true;
}

// Reads one block per next() call from the file's current position. header_ holds the whole header
// while cursors point into it, so it must not be resized during parsing.
class Rar5BlockReader final : public BlockReader {
 public:
  // Loads and checks a whole header, then fills block according to its type. On success the file
  // is left at the start of the block's data, and nextOffset tells where the following block
  // begins.
  int next(BufferedFile& file, Block& block) override {
    block = Block{};
    block.headerOffset = file.tell();
    // A file that stops exactly between two blocks is reported as the end of the archive, even
    // without an end header; one that stops inside a header is reported as truncated.
    if (file.remaining() == 0) return ERAR_END_ARCHIVE;

    int rc = ERAR_SUCCESS;
    if (headersEncrypted()) {
      rc = readEncrypted(file, 16, headerTotalSize, header_);
    } else {
      // The first bytes are enough to learn the header's length; the rest is read once that is
      // known.
      uint8_t head[14] = {};
      const size_t got = file.read(head, std::min<uint64_t>(sizeof head, file.remaining()));
      const std::optional<size_t> total = headerTotalSize(head, got);
      if (!total) {
        if (got < 7) return endedInsideHeader();
        return fail(ERAR_BAD_ARCHIVE, RAR_REASON_DAMAGED_HEADER, "a header's size field is damaged");
      }
      header_.resize(*total);
      // A short header leaves surplus bytes in head that belong to its data or to the next block.
      // With a total of 8 and 14 bytes read, 8 are copied and the file goes back 6, so that tell()
      // below gives the data's offset.
      std::copy(head, head + std::min(got, *total), header_.begin());
      if (*total > got) {
        // Asking for the remaining length first separates a file that is too short from a read
        // that fails.
        if (*total - got > file.remaining()) return endedInsideHeader();
        if (file.read(header_.data() + got, *total - got) != *total - got) return ERAR_EREAD;
      } else {
        file.seek(block.headerOffset + *total);
      }
    }
    if (rc != ERAR_SUCCESS) return rc;

    Cursor c(header_.data(), header_.size());
    const uint32_t storedCrc = c.u32();
    c.vint();
    // The checksum covers everything after itself, size field included. Nothing past this point is
    // interpreted until it matches.
    if (crc32Of(header_.data() + 4, header_.size() - 4) != storedCrc)
      return fail(ERAR_BAD_DATA, RAR_REASON_DAMAGED_HEADER,
                  headersEncrypted() ? "header checksum mismatch: damaged, or a wrong password"
                                     : "header checksum mismatch: the archive is damaged");

    const uint64_t type = c.vint();
    const uint64_t flags = c.vint();
    uint64_t extraSize = (flags & kHasExtraArea) ? c.vint() : 0;
    const uint64_t dataSize = (flags & kHasData) ? c.vint() : 0;
    if (!c.ok()) return malformed();
    // Compared in 64 bits, before the size is cast and subtracted to find where the extra area
    // starts.
    if (extraSize > header_.size() - c.position()) {
      // The main header's extra area (locator, metadata) is never used: a bad one is ignored.
      if (type != kMainHeader) return malformed();
      extraSize = 0;
    }
    // The extra area is the header's tail, and the type-specific fields get what lies before it.
    // In a 40-byte header with the cursor at 8 and 10 extra bytes, extra starts at 30 and body has
    // 22 bytes, so neither parser can read into the other's part.
    const size_t extraStart = header_.size() - static_cast<size_t>(extraSize);
    Cursor body(c.here(), extraStart - c.position());
    Cursor extra(header_.data() + extraStart, static_cast<size_t>(extraSize));

    block.dataOffset = file.tell();
    block.dataSize = dataSize;
    // Written as a subtraction because dataOffset + dataSize could overflow with a damaged size.
    // Truncated data is no error here: the block is still returned, flagged, and the next read
    // from nextOffset finds the end of the file.
    if (dataSize > file.size() - block.dataOffset) {
      // Data running past the end of the volume: only the file's own damage can explain it.
      block.nextOffset = file.size();
      block.dataTruncated = true;
    } else {
      block.nextOffset = block.dataOffset + dataSize;
    }

    switch (type) {
      case kMainHeader: {
        block.type = BlockType::Main;
        const uint64_t archiveFlags = body.vint();
        uint64_t volumeNumber = 0;
        if (archiveFlags & kVolumeNumber) volumeNumber = body.vint();
        if (!body.ok()) return malformed();
        ArchiveInfo& m = block.main;
        m.format = ArchiveFormat::Rar5;
        m.volume = archiveFlags & kVolume;
        // A volume without a stored number counts as number 0, but block.volumeNumber is set only
        // when the number is present.
        m.firstVolume = m.volume && volumeNumber == 0;
        if (archiveFlags & kVolumeNumber) block.volumeNumber = volumeNumber;
        m.solid = archiveFlags & kSolid;
        m.recovery = archiveFlags & kRecoveryRecord;
        m.locked = archiveFlags & kLocked;
        // The RAR 5 archive flags have no bit for the naming scheme, so it follows from being a
        // volume.
        m.newNumbering = m.volume;
        break;
      }
      case kFileHeader:
      case kServiceHeader: {
        block.type = type == kFileHeader ? BlockType::File : BlockType::Service;
        Entry& e = block.entry;
        if (!parseFileHeader(body, e)) return malformed();
        if (!parseExtraArea(extra, e, type == kFileHeader)) return malformed();
        // Must come after parseExtraArea, which may have added a version suffix to the name.
        e.wideName = text::utf8ToUtf16(e.name);
        e.packSize = dataSize;
        e.splitBefore = flags & kSplitBefore;
        e.splitAfter = flags & kSplitAfter;
        if (type == kServiceHeader) block.serviceName = e.name;
        break;
      }
      case kEncryptionHeader: {
        block.type = BlockType::EncryptionHeader;
        EntryCrypt& k = block.headerCrypt;
        k.version = static_cast<unsigned>(body.vint());
        const uint64_t cryptFlags = body.vint();
        k.log2Iterations = body.u8();
        // Unlike the encryption record of a file, no IV is read between the salt and the check
        // value.
        body.bytes(k.salt.data(), 16);
        if (cryptFlags & kPasswordCheck) {
          k.hasCheck = true;
          body.bytes(k.check.data(), 12);
        }
        if (!body.ok()) return malformed();
        break;
      }
      case kEndHeader: {
        block.type = BlockType::End;
        const uint64_t endFlags = body.vint();
        block.moreVolumes = endFlags & kMoreVolumes;
        break;
      }
      default: block.type = BlockType::Other; break;
    }
    file.seek(block.dataOffset);
    return ERAR_SUCCESS;
  }

  // Works out where the block at this offset ends from its first bytes alone, without verifying
  // the checksum or filling a Block. It moves the file position. Nothing is returned if the fields
  // are unreadable or the block would run past the end of the file.
  std::optional<uint64_t> followingOffset(BufferedFile& file, uint64_t at) override {
    uint8_t head[32] = {};
    file.seek(at);
    const size_t got = file.read(head, sizeof head);
    Cursor c(head, got);
    c.u32();
    const uint64_t size = c.vint();
    const size_t sizeEnd = c.position();
    c.vint();  // type
    const uint64_t flags = c.vint();
    if (flags & kHasExtraArea) c.vint();
    const uint64_t dataSize = (flags & kHasData) ? c.vint() : 0;
    if (!c.ok() || size == 0 || size > kMaxHeaderSize) return std::nullopt;
    // The size counts from the end of its own field. For a block at 100 with a one-byte size field
    // holding 20 and 50 data bytes, end is 100 + 5 + 20 = 125 and the result is 175.
    const uint64_t end = at + sizeEnd + size;
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (dataSize > file.size() || end > file.size() - dataSize) return std::nullopt;
    return end + dataSize;
  }

  // A cheap filter for bytes that might be a file, service or end header; true means only that
  // nothing shown rules it out. If the bytes run out before the fields do, the answer is still
  // true. headerSize is written even when the answer is false, and excludes the CRC and the size
  // field.
  bool mayStartEntry(const uint8_t* bytes, size_t size, uint64_t& headerSize) const override {
    Cursor c(bytes, size);
    c.u32();
    headerSize = c.vint();
    const size_t bodyStart = c.position();
    const uint64_t type = c.vint();
    const uint64_t flags = c.vint();
    // Scanning looks for ordinary headers only: a few bytes to a few kilobytes.
    if (!c.ok() || headerSize < 3 || headerSize > kMaxScannedHeader || flags >= 0x40) return false;
    if (type == kEndHeader) return headerSize <= 16;
    if (type != kFileHeader && type != kServiceHeader) return false;
    const uint64_t extraSize = (flags & kHasExtraArea) ? c.vint() : 0;
    if (flags & kHasData) c.vint();
    const uint64_t fileFlags = c.vint();
    c.vint();  // unpacked size
    c.vint();  // attributes
    if (fileFlags & kUnixMtime) c.u32();
    if (fileFlags & kCrc32) c.u32();
    const uint64_t compression = c.vint();
    const uint64_t host = c.vint();
    const uint64_t nameLength = c.vint();
    // What the bytes at hand show must fit a real header; the checksum decides the rest.
    if (!c.ok()) return c.position() >= size;
    // The last condition adds the fields read so far, the name and the extra area, counted from
    // the end of the size field as headerSize is: 12 + 8 + 10 bytes need a headerSize of at least
    // 30.
    return fileFlags < 0x10 && (compression & kAlgorithmMask) <= 1 && ((compression >> kMethodShift) & 7) <= 5 &&
           host <= kHostUnix && nameLength > 0 && extraSize < headerSize &&
           c.position() - bodyStart + nameLength + extraSize <= headerSize;
  }

 private:
  static constexpr uint64_t kMaxScannedHeader = 64 * 1024;

  [[nodiscard]] static int malformed() {
    return fail(ERAR_BAD_ARCHIVE, RAR_REASON_DAMAGED_HEADER, "a header is malformed");
  }
  [[nodiscard]] static int endedInsideHeader() {
    return fail(ERAR_BAD_ARCHIVE, RAR_REASON_TRUNCATED, "the archive ends early, inside a header");
  }

  std::vector<uint8_t> header_;
};

}  // namespace

std::unique_ptr<BlockReader> makeRar5BlockReader() { return std::make_unique<Rar5BlockReader>(); }

}  // namespace vellumox::engine
