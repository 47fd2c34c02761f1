// RAR 5 blocks: CRC32, size, type and flags as variable-length integers, an
// optional extra area of typed records, and an optional data area.
#include <algorithm>
#include <string>

#include "check/crc32.hpp"
#include "failure/failure.hpp"
#include "format/block.hpp"
#include "format/cursor.hpp"
#include "format/times.hpp"
#include "text/unicode.hpp"
#include "vellumox/rar_interface.h"

namespace vellumox::engine {

namespace {

constexpr uint64_t kMaxHeaderSize = 2 * 1024 * 1024;

enum : uint64_t {
  kHeadMain = 1,
  kHeadFile = 2,
  kHeadService = 3,
  kHeadCrypt = 4,
  kHeadEnd = 5,
};

enum : uint64_t {
  kFlagExtra = 0x01,
  kFlagData = 0x02,
  kFlagSplitBefore = 0x08,
  kFlagSplitAfter = 0x10,
};

// Reads the CRC and the size field from the first bytes of a header; total size on success.
std::optional<size_t> headerTotalSize(const uint8_t* data, size_t available) {
  Cursor c(data, available);
  c.u32();
  const uint64_t size = c.vint();
  if (!c.ok() || size == 0 || size > kMaxHeaderSize) return std::nullopt;
  return c.position() + static_cast<size_t>(size);
}

void parseTimeRecord(Cursor& r, Entry& e) {
  const uint64_t flags = r.vint();
  const bool unixTime = flags & 0x01;
  const bool hasM = flags & 0x02, hasC = flags & 0x04, hasA = flags & 0x08;
  const bool nanos = unixTime && (flags & 0x10);
  auto readTime = [&](bool present) -> std::optional<int64_t> {
    if (!present) return std::nullopt;
    if (unixTime) return int64_t{r.u32()} * 1000000000;
    return fileTimeToUnixNs(r.u64());
  };
  std::optional<int64_t> m = readTime(hasM);
  std::optional<int64_t> c = readTime(hasC);
  std::optional<int64_t> a = readTime(hasA);
  if (nanos) {
    if (m) *m += r.u32() % 1000000000;
    if (c) r.u32();
    if (a) *a += r.u32() % 1000000000;
  }
  if (!r.ok()) return;
  if (m) {
    e.meta.modificationTimeNs = m;
    const int64_t seconds = *m >= 0 ? *m / 1000000000 : -((-*m + 999999999) / 1000000000);
    e.dosTime = unixToDosTime(seconds);
  }
  if (a) e.meta.accessTimeNs = a;
}

bool parseExtraArea(Cursor area, Entry& e, bool isFile) {
  while (area.remaining() > 0) {
    const uint64_t size = area.vint();
    if (!area.ok() || size == 0 || size > area.remaining()) return false;
    Cursor r(area.here(), static_cast<size_t>(size));
    area.skip(size);
    const uint64_t type = r.vint();
    switch (type) {
      case 0x01: {  // encryption
        e.encrypted = true;
        e.crypt.version = static_cast<unsigned>(r.vint());
        const uint64_t flags = r.vint();
        e.crypt.log2Iterations = r.u8();
        r.bytes(e.crypt.salt.data(), 16);
        r.bytes(e.crypt.iv.data(), 16);
        if (flags & 0x01) {
          e.crypt.hasCheck = true;
          r.bytes(e.crypt.check.data(), 12);
        }
        e.crypt.keyedChecksums = flags & 0x02;
        if (!r.ok()) return false;
        break;
      }
      case 0x02: {  // hash
        // BLAKE2sp is the only hash there is; anything else is damage.
        if (r.vint() != 0) return false;
        std::array<uint8_t, 32> digest{};
        if (!r.bytes(digest.data(), digest.size())) return false;
        e.blake2 = digest;
        break;
      }
      case 0x03: parseTimeRecord(r, e); break;
      case 0x05: {  // redirection
        if (!isFile) break;
        const uint64_t kind = r.vint();
        r.vint();  // flags: target is a directory
        const uint64_t length = r.vint();
        std::string target = r.string(length);
        if (!r.ok()) return false;
        switch (kind) {
          case 1:
          case 2: e.meta.kind = EntryKind::Symlink; break;
          case 3: e.meta.kind = EntryKind::Junction; break;
          case 4: e.meta.kind = EntryKind::HardLink; break;
          case 5: e.meta.kind = EntryKind::FileCopy; break;
          default: continue;  // an unknown redirection leaves the entry a plain file
        }
        e.meta.linkTarget = text::legacyNameToUtf8(target, false);
        break;
      }
      case 0x04: {  // file version: the archiver shows it as a ";N" suffix
        r.vint();
        const uint64_t version = r.vint();
        if (!r.ok()) return false;
        if (isFile && version > 0) e.name += ";" + std::to_string(version);
        break;
      }
      case 0x06: {  // Unix owner: names and ids are not restored, but must be well formed
        const uint64_t flags = r.vint();
        if (flags & 0x01) r.skip(r.vint());
        if (flags & 0x02) r.skip(r.vint());
        if (flags & 0x04) r.vint();
        if (flags & 0x08) r.vint();
        if (!r.ok()) return false;
        break;
      }
      default: break;  // service data and unknown records change nothing we report
    }
  }
  return true;
}

// File and service headers share one layout.
bool parseFileHeader(Cursor& c, Entry& e, bool isFile) {
  const uint64_t fileFlags = c.vint();
  e.unpSize = c.vint();
  e.unpSizeKnown = !(fileFlags & 0x08);
  const uint64_t attributes = c.vint();
  e.attributes = static_cast<uint32_t>(attributes);
  if (fileFlags & 0x02) {
    const uint32_t mtime = c.u32();
    e.meta.modificationTimeNs = int64_t{mtime} * 1000000000;
    e.dosTime = unixToDosTime(mtime);
  }
  if (fileFlags & 0x04) e.crc32 = c.u32();
  const uint64_t compression = c.vint();
  const uint64_t host = c.vint();
  const uint64_t nameLength = c.vint();
  std::string name = c.string(nameLength);
  if (!c.ok()) return false;

  const unsigned algorithm = compression & 0x3F;
  e.solid = compression & 0x40;
  const unsigned method = (compression >> 7) & 7;
  const unsigned dictExp = (compression >> 10) & 0x1F;
  e.method = 0x30 + method;
  e.unpVer = algorithm == 0 ? 50 : 70;
  if (algorithm > 1) e.unpVer = 50 + 20 * algorithm;  // unknown: the decoder refuses it
  // A newer-format entry packed within the older algorithm's limits is decoded by the older one.
  if (algorithm == 1 && (compression & 0x100000)) e.unpVer = 50;
  uint64_t dictionary = uint64_t{128 * 1024} << std::min(dictExp, 40u);
  if (algorithm >= 1) dictionary += (dictionary / 32) * ((compression >> 15) & 0x1F);
  e.dictionarySize = dictionary;
  unsigned bits = 0;
  while (bits < 6 && (uint64_t{64 * 1024} << bits) < dictionary) ++bits;
  e.dictionaryBits = bits;

  if (host == 0) {
    e.hostOs = RAR_HOST_WINDOWS;
    e.meta.windowsAttributes = e.attributes;
  } else if (host == 1) {
    e.hostOs = RAR_HOST_UNIX;
    e.meta.unixMode = e.attributes & 07777;
  } else {
    e.hostOs = static_cast<unsigned>(std::min<uint64_t>(host, 0xFF));
  }
  if (fileFlags & 0x01) e.meta.kind = EntryKind::Directory;
  e.name = text::legacyNameToUtf8(name, false);
  e.wideName = text::utf8ToUtf16(e.name);
  (void)isFile;
  return true;
}

class Rar5BlockReader final : public BlockReader {
 public:
  int next(BufferedFile& file, Block& block) override {
    block = Block{};
    block.headerOffset = file.tell();
    if (file.remaining() == 0) return ERAR_END_ARCHIVE;

    int rc = ERAR_SUCCESS;
    if (headersEncrypted()) {
      rc = readEncrypted(file, 16, headerTotalSize, header_);
    } else {
      uint8_t head[14] = {};
      const size_t got = file.read(head, std::min<uint64_t>(sizeof head, file.remaining()));
      const std::optional<size_t> total = headerTotalSize(head, got);
      if (!total) {
        if (got < 7) return endedInsideHeader();
        return fail(ERAR_BAD_ARCHIVE, RAR_REASON_DAMAGED_HEADER, "a header's size field is damaged");
      }
      header_.resize(*total);
      std::copy(head, head + std::min(got, *total), header_.begin());
      if (*total > got) {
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
    if (crc32Of(header_.data() + 4, header_.size() - 4) != storedCrc)
      return fail(ERAR_BAD_DATA, RAR_REASON_DAMAGED_HEADER,
                  headersEncrypted() ? "header checksum mismatch: damaged, or a wrong password"
                                     : "header checksum mismatch: the archive is damaged");

    const uint64_t type = c.vint();
    const uint64_t flags = c.vint();
    uint64_t extraSize = (flags & kFlagExtra) ? c.vint() : 0;
    const uint64_t dataSize = (flags & kFlagData) ? c.vint() : 0;
    if (!c.ok()) return malformed();
    if (extraSize > header_.size() - c.position()) {
      // The main header's extra area (locator, metadata) is never used: a bad one is ignored.
      if (type != kHeadMain) return malformed();
      extraSize = 0;
    }
    const size_t extraStart = header_.size() - static_cast<size_t>(extraSize);
    Cursor body(c.here(), extraStart - c.position());
    Cursor extra(header_.data() + extraStart, static_cast<size_t>(extraSize));

    block.dataOffset = file.tell();
    block.dataSize = dataSize;
    if (dataSize > file.size() - block.dataOffset) {
      // Data running past the end of the volume: only the file's own damage can explain it.
      block.nextOffset = file.size();
      block.dataTruncated = true;
    } else {
      block.nextOffset = block.dataOffset + dataSize;
    }

    switch (type) {
      case kHeadMain: {
        block.type = BlockType::Main;
        const uint64_t archiveFlags = body.vint();
        uint64_t volumeNumber = 0;
        if (archiveFlags & 0x02) volumeNumber = body.vint();
        if (!body.ok()) return malformed();
        ArchiveInfo& m = block.main;
        m.format = ArchiveFormat::Rar5;
        m.volume = archiveFlags & 0x01;
        m.firstVolume = m.volume && volumeNumber == 0;
        m.solid = archiveFlags & 0x04;
        m.recovery = archiveFlags & 0x08;
        m.locked = archiveFlags & 0x10;
        m.newNumbering = m.volume;
        break;
      }
      case kHeadFile:
      case kHeadService: {
        block.type = type == kHeadFile ? BlockType::File : BlockType::Service;
        Entry& e = block.entry;
        if (!parseFileHeader(body, e, type == kHeadFile)) return malformed();
        if (!parseExtraArea(extra, e, type == kHeadFile)) return malformed();
        e.wideName = text::utf8ToUtf16(e.name);
        e.packSize = dataSize;
        e.splitBefore = flags & kFlagSplitBefore;
        e.splitAfter = flags & kFlagSplitAfter;
        if (type == kHeadService) block.serviceName = e.name;
        break;
      }
      case kHeadCrypt: {
        block.type = BlockType::EncryptionHeader;
        EntryCrypt& k = block.headerCrypt;
        k.version = static_cast<unsigned>(body.vint());
        const uint64_t cryptFlags = body.vint();
        k.log2Iterations = body.u8();
        body.bytes(k.salt.data(), 16);
        if (cryptFlags & 0x01) {
          k.hasCheck = true;
          body.bytes(k.check.data(), 12);
        }
        if (!body.ok()) return malformed();
        break;
      }
      case kHeadEnd: {
        block.type = BlockType::End;
        const uint64_t endFlags = body.vint();
        block.moreVolumes = endFlags & 0x01;
        break;
      }
      default: block.type = BlockType::Other; break;
    }
    file.seek(block.dataOffset);
    return ERAR_SUCCESS;
  }

 private:
  static int malformed() { return fail(ERAR_BAD_ARCHIVE, RAR_REASON_DAMAGED_HEADER, "a header is malformed"); }
  static int endedInsideHeader() {
    return fail(ERAR_BAD_ARCHIVE, RAR_REASON_TRUNCATED, "the archive ends early, inside a header");
  }

  std::vector<uint8_t> header_;
};

}  // namespace

std::unique_ptr<BlockReader> makeRar5BlockReader() { return std::make_unique<Rar5BlockReader>(); }

}  // namespace vellumox::engine
