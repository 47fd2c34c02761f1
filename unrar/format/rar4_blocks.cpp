// RAR 1.5-4.x blocks: a 7-byte base (CRC16, type, flags, size), an optional
// 32-bit data size, type-specific fields, then the data area.
#include <algorithm>

#include "check/crc32.hpp"
#include "failure/failure.hpp"
#include "format/block.hpp"
#include "format/cursor.hpp"
#include "format/rar4_layout.hpp"
#include "format/times.hpp"
#include "io/byte_order.hpp"
#include "text/unicode.hpp"
#include "vellumox/rar_interface.h"

namespace vellumox::engine {

namespace {

using namespace rar4;

constexpr uint64_t kMaxLinkTargetSize = 64 * 1024;

// Takes the header size from bytes 5 and 6 of the first decrypted block, behind the CRC16, type
// and flags. A size below the base cannot be real; readEncrypted() reports the nullopt as a wrong
// password.
std::optional<size_t> encryptedHeaderSize(const uint8_t* plain, size_t) {
  const size_t size = load16(plain + 5);
  if (size < kBaseSize) return std::nullopt;
  return size;
}

// Extended times: a flag word, then per time (modification, creation, access,
// archiving) an optional DOS time and up to three bytes of 100 ns fractions.
void parseExtendedTimes(Cursor& c, Entry& e) {
  // Each time has four bits, the modification time the highest. In them 8 means present, 4 adds a
  // second and the low two bits count fraction bytes: 0xB080 is a modification time with three
  // such bytes and an access time with none.
  const unsigned flags = c.u16();
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned mode = (flags >> ((3 - i) * 4)) & 0xF;
    if (!(mode & 8)) continue;
    // The modification time has its DOS part in the fixed fields; the others bring their own.
    // Creation and archiving times must be read though they are not kept, or what follows them
    // would be read from the wrong place.
    uint32_t dos = i == 0 ? e.dosTime : c.u32();
    uint32_t fraction = 0;
    const unsigned count = mode & 3;
    // Bytes left out are the low ones: a single byte 0x40 becomes 0x400000, which is 4194304
    // ticks.
    for (unsigned k = 0; k < count; ++k) fraction |= uint32_t{c.u8()} << ((k + 3 - count) * 8);
    // Running out of bytes does not fail the entry; the times stored so far stay.
    if (!c.ok()) return;
    // Three bytes of 100 ns ticks reach past a second; the flag adds one more.
    const Timestamp t = timestampOf(dosTimeToUnix(dos) + ((mode & 4) ? 1 : 0), fraction);
    if (i == 0) e.meta.modificationTime = t;
    if (i == 2) e.meta.accessTime = t;
  }
}

// Reads the fields in their stored order, so no read can be moved. next() also uses the position
// where the cursor ends up to checksum a header with a file comment. False means malformed, and e
// may then be partly filled.
bool parseFileFields(Cursor& c, uint16_t flags, Entry& e) {
  const uint32_t packLow = c.u32();
  const uint32_t unpLow = c.u32();
  e.hostOs = c.u8();
  e.crc32 = c.u32();
  e.dosTime = c.u32();
  e.unpVer = c.u8();
  e.method = c.u8();
  const uint16_t nameSize = c.u16();
  e.attributes = c.u32();
  uint64_t packHigh = 0, unpHigh = 0;
  if (flags & kLargeSizes) {
    packHigh = c.u32();
    unpHigh = c.u32();
  }
  e.packSize = (packHigh << 32) | packLow;
  e.unpSize = (unpHigh << 32) | unpLow;
  // All ones in both halves is the mark for an unknown size; unpSize keeps that value, so
  // unpSizeKnown must be looked at first.
  if (unpLow == 0xFFFFFFFFu && (flags & kLargeSizes) && unpHigh == 0xFFFFFFFFu) e.unpSizeKnown = false;
  const std::string rawName = c.string(nameSize);
  if (flags & kSalt) {
    e.crypt.hasSalt = true;
    c.bytes(e.crypt.salt8.data(), 8);
  }
  if (!c.ok()) return false;

  const bool dosFamily = e.hostOs <= RAR_HOST_WINDOWS;
  std::string narrow = rawName;
  const size_t nul = rawName.find('\0');
  // Here the field holds two forms of the name: the plain one, a NUL, then packed data that is
  // decoded with the plain one at hand.
  if ((flags & kUnicodeName) && nul != std::string::npos) {
    narrow = rawName.substr(0, nul);
    const auto* packed = reinterpret_cast<const uint8_t*>(rawName.data()) + nul + 1;
    e.wideName = text::decodeRar4UnicodeName(narrow, packed, rawName.size() - nul - 1);
    e.name = text::utf16ToUtf8(e.wideName);
  } else {
    if (nul != std::string::npos) narrow.resize(nul);
    // With the Unicode flag and no NUL the name is UTF-8 already; invalid bytes fall back the same way.
    e.name = text::legacyNameToUtf8(narrow, dosFamily && !(flags & kUnicodeName));
  }
  // RAR 4 separates path components with a backslash whatever the host.
  std::replace(e.name.begin(), e.name.end(), '\\', '/');
  // Built again from the UTF-8 name once the separators are changed, so that both forms agree.
  e.wideName = text::utf8ToUtf16(e.name);

  if (flags & kExtendedTime) parseExtendedTimes(c, e);
  // Falls back on the DOS time, which counts in steps of two seconds.
  if (!e.meta.modificationTime) e.meta.modificationTime = Timestamp{dosTimeToUnix(e.dosTime), 0};

  e.splitBefore = flags & kSplitBefore;
  e.splitAfter = flags & kSplitAfter;
  e.encrypted = flags & kEncrypted;
  e.hasFileComment = flags & kFileComment;
  e.solid = flags & kSolidEntry;
  // 0 stands for 64 KiB and 6 for 4 MiB. One value is set aside to mark a directory, whose
  // dictionarySize stays 0.
  const unsigned dict = (flags & kDictionaryMask) >> kDictionaryShift;
  if (dict == kDirectoryDictionary) {
    e.meta.kind = EntryKind::Directory;
    e.dictionaryBits = kDirectoryDictionary;
  } else {
    e.dictionaryBits = dict;
    e.dictionarySize = uint64_t{64 * 1024} << dict;
  }
  if (e.hostOs == RAR_HOST_UNIX) {
    // The low 12 bits are the mode and the four above them the file type: 0x41ED gives mode 0755
    // and a directory.
    e.meta.unixMode = e.attributes & 07777;
    if ((e.attributes & 0xF000) == 0xA000) {
      e.meta.kind = EntryKind::Symlink;
      // The target is the data: a path, never megabytes.
      if (e.packSize > kMaxLinkTargetSize || e.unpSize > kMaxLinkTargetSize) return false;
    }
    if ((e.attributes & 0xF000) == 0x4000) e.meta.kind = EntryKind::Directory;
  } else if (dosFamily) {
    e.meta.windowsAttributes = e.attributes;
    if (e.attributes & 0x10) e.meta.kind = EntryKind::Directory;
  }
  return true;
}

// Plain and encrypted reading both leave the whole plain header in header_, so the parsing after
// them is shared. header_ belongs to the latest block only; its memory is reused from call to
// call.
class Rar4BlockReader final : public BlockReader {
 public:
  int next(BufferedFile& file, Block& block) override {
    block = Block{};
    block.headerOffset = file.tell();
    if (headersEncrypted()) {
      if (file.remaining() == 0) return ERAR_END_ARCHIVE;
      // An encrypted header takes at least 8 bytes of salt and one 16-byte cipher block.
      if (file.remaining() < 8 + 16) return endedInsideHeader();
      const int rc = readEncrypted(file, 8, encryptedHeaderSize, header_);
      if (rc != ERAR_SUCCESS) return rc;
    } else {
      if (file.remaining() == 0) return ERAR_END_ARCHIVE;
      if (file.remaining() < kBaseSize) return endedInsideHeader();
      // The base comes first because it holds the full size; the later resize keeps these bytes in
      // place.
      header_.resize(kBaseSize);
      if (file.read(header_.data(), kBaseSize) != kBaseSize) return ERAR_EREAD;
      const size_t size = load16(header_.data() + 5);
      if (size < kBaseSize) return malformed();
      if (size - kBaseSize > file.remaining()) return endedInsideHeader();
      header_.resize(size);
      if (file.read(header_.data() + kBaseSize, size - kBaseSize) != size - kBaseSize) return ERAR_EREAD;
    }

    Cursor c(header_.data(), header_.size());
    const uint16_t storedCrc = c.u16();
    const uint8_t type = c.u8();
    const uint16_t flags = c.u16();
    c.u16();
    // The checksum leaves out its own two bytes, and only the low half of the CRC32 is stored.
    const uint16_t crc = crc32Of(header_.data() + 2, header_.size() - 2) & 0xFFFF;
    bool crcOk = crc == storedCrc;
    // Old archivers checksum only the fixed part of a main header that embeds a comment.
    if (!crcOk && type == kMainBlock && header_.size() > kMainFixedSize)
      crcOk = (crc32Of(header_.data() + 2, kMainFixedSize - 2) & 0xFFFF) == storedCrc;

    uint64_t dataSize = 0;
    if (type == kFileBlock || type == kServiceBlock) {
      if (header_.size() < kFileFixedSize) return malformed();
      // Parsed before the checksum is judged, because the check for an embedded file comment needs
      // the cursor's position. Until that check has passed, the fields in block.entry may be
      // damaged.
      if (!parseFileFields(c, flags, block.entry)) return malformed();
      // ... and of a file header that embeds a file comment, only the part before it.
      if (!crcOk && (flags & kFileComment))
        crcOk = (crc32Of(header_.data() + 2, c.position() - 2) & 0xFFFF) == storedCrc;
      dataSize = block.entry.packSize;
    } else if (flags & kLongBlock) {
      // Other blocks with this flag carry a 32-bit data size right behind the base.
      Cursor d(header_.data() + kBaseSize, header_.size() - kBaseSize);
      dataSize = d.u32();
      if (!d.ok()) return malformed();
    }
    // The marker's checksum field is part of the signature; the old comment,
    // authenticity and recovery blocks are skipped unread, so only the blocks
    // whose contents are used must check out.
    const bool checked = type == kMainBlock || type == kFileBlock || type == kServiceBlock || type == kEndBlock;
    if (!crcOk && checked)
      return fail(ERAR_BAD_DATA, RAR_REASON_DAMAGED_HEADER,
                  headersEncrypted() ? "header checksum mismatch: damaged, or a wrong password"
                                     : "header checksum mismatch: the archive is damaged");

    // The reads have moved the file past the salt and the cipher padding too: an encrypted header
    // of 45 bytes takes 8 + 48 = 56. Adding the header size to headerOffset would fall short.
    block.dataOffset = file.tell();
    block.dataSize = dataSize;
    // Held to the end of the file: with 1000 bytes in the file, data at 900 and a size of 300,
    // nextOffset is 1000 and dataTruncated is set.
    block.nextOffset = block.dataOffset + std::min<uint64_t>(dataSize, file.size() - block.dataOffset);
    block.dataTruncated = dataSize > file.size() - block.dataOffset;

    switch (type) {
      case kMainBlock: {
        block.type = BlockType::Main;
        ArchiveInfo& m = block.main;
        m.format = ArchiveFormat::Rar4;
        m.volume = flags & kVolume;
        m.oldComment = flags & kArchiveComment;
        m.locked = flags & kLocked;
        m.solid = flags & kSolid;
        m.newNumbering = flags & kNewNumbering;
        m.authenticity = flags & kAuthenticity;
        m.recovery = flags & kRecoveryRecord;
        m.encryptedHeaders = flags & kEncryptedHeaders;
        m.firstVolume = flags & kFirstVolume;
        if (m.oldComment && header_.size() > kMainFixedSize + kCommentFixedSize) parseInlineComment(block);
        break;
      }
      case kFileBlock: block.type = BlockType::File; break;
      case kServiceBlock:
        block.type = BlockType::Service;
        block.serviceName = block.entry.name;
        break;
      case kEndBlock:
        block.type = BlockType::End;
        block.moreVolumes = flags & kMoreVolumes;
        if (flags & kEndVolumeNumber) {
          Cursor d(header_.data() + kBaseSize, header_.size() - kBaseSize);
          // The optional data CRC lies before the volume number and has to be stepped over.
          if (flags & kEndDataCrc) (void)d.u32();
          const uint16_t number = d.u16();
          // An end block too short for its number is still accepted; volumeNumber then stays
          // empty.
          if (d.ok()) block.volumeNumber = number;
        }
        break;
      case kMarkerBlock:
      case kOldCommentBlock:
      default: block.type = BlockType::Other; break;
    }
    return ERAR_SUCCESS;
  }

  // Uses the raw bytes without a look at the checksum, and moves the file position, so the caller
  // must seek before it reads on.
  std::optional<uint64_t> followingOffset(BufferedFile& file, uint64_t at) override {
    uint8_t head[kFileFixedSize] = {};
    file.seek(at);
    const size_t got = file.read(head, sizeof head);
    if (got < 7) return std::nullopt;
    const uint8_t type = head[2];
    const uint16_t flags = load16(head + 3);
    const size_t size = load16(head + 5);
    if (size < 7) return std::nullopt;
    uint64_t dataSize = 0;
    // Near the end of the file fewer bytes may come back; the size field counts only if all of
    // bytes 7 to 10 were read.
    if ((type == kFileBlock || type == kServiceBlock || (flags & kLongBlock)) && got >= 11) dataSize = load32(head + 7);
    if ((type == kFileBlock || type == kServiceBlock) && (flags & kLargeSizes)) {
      uint8_t high[4];
      // The high half follows the fixed fields, where parseFileFields() reads it as well.
      file.seek(at + kFileFixedSize);
      if (file.read(high, 4) != 4) return std::nullopt;
      dataSize |= uint64_t{load32(high)} << 32;
    }
    // Testing dataSize first keeps the subtraction from wrapping. In a file of 10000 bytes, a
    // 50-byte header at 9000 may have 950 bytes of data, but not 951.
    if (dataSize > file.size() || at + size > file.size() - dataSize) return std::nullopt;
    return at + size + dataSize;
  }

  bool mayStartEntry(const uint8_t* bytes, size_t size, uint64_t& headerSize) const override {
    if (size < kFileFixedSize) return false;
    const uint8_t type = bytes[2];
    const uint16_t flags = load16(bytes + 3);
    // Set before the verdict, so it means nothing when the result is false.
    headerSize = load16(bytes + 5);
    if (type == kEndBlock) return headerSize >= 7 && headerSize <= 32;
    if (type != kFileBlock && type != kServiceBlock) return false;
    // The fixed fields of a file header: a data size, a known host, version and method,
    // and a name that fits the header.
    const size_t nameSize = load16(bytes + 26);
    const unsigned host = bytes[14], version = bytes[24], method = bytes[25];
    return (flags & kLongBlock) && host <= 5 && version >= 13 && version <= 50 && method >= 0x30 && method <= 0x35 &&
           nameSize > 0 && kFileFixedSize + nameSize <= headerSize && headerSize <= kFileFixedSize + nameSize + 64;
  }

 private:
  [[nodiscard]] static int malformed() {
    return fail(ERAR_BAD_ARCHIVE, RAR_REASON_DAMAGED_HEADER, "a header is malformed");
  }
  [[nodiscard]] static int endedInsideHeader() {
    return fail(ERAR_BAD_ARCHIVE, RAR_REASON_TRUNCATED, "the archive ends early, inside a header");
  }

  // The comment block inside an old main header: base, unpacked size, version, method, CRC16, data.
  void parseInlineComment(Block& block) {
    Cursor c(header_.data() + kMainFixedSize, header_.size() - kMainFixedSize);
    c.u16();
    const uint8_t type = c.u8();
    c.u16();
    const uint16_t size = c.u16();
    block.inlineCommentSize = c.u16();
    block.inlineCommentVersion = c.u8();
    block.inlineCommentMethod = c.u8();
    block.inlineCommentCrc16 = c.u16();
    // size counts the comment block from its own base, while remaining() starts behind the fixed
    // part, so that part is added back. When the test fails inlineComment stays empty, though the
    // other inline fields are already set.
    if (!c.ok() || type != kOldCommentBlock || size < kCommentFixedSize || size > c.remaining() + kCommentFixedSize)
      return;
    block.inlineComment.assign(c.here(), c.here() + (size - kCommentFixedSize));
  }

  std::vector<uint8_t> header_;
};

}  // namespace

std::unique_ptr<BlockReader> makeRar4BlockReader() { return std::make_unique<Rar4BlockReader>(); }

}  // namespace vellumox::engine
