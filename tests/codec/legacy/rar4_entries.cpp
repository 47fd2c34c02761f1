/*
 * Reads the whole archive into memory, finds the signature, and then walks the blocks by offset,
 * copying out what a decoder test needs. Both public readers start with the same two steps,
 * readAll and firstBlock, and share no state between calls. The comment reader looks only inside
 * the archive header, while the entry reader hops from block to block by header size plus data
 * size until an end block or the end of the bytes. Multi-byte fields are little-endian and go
 * through le16 and le32, whose checked access turns a header cut short into an exception.
 */
#include "rar4_entries.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vellumox::testing {

namespace {

uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return b.at(at) | b.at(at + 1) << 8; }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  // Low half first: bytes 78 56 34 12 give 0x5678 | 0x1234 << 16 = 0x12345678.
  return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

std::vector<uint8_t> readAll(const std::filesystem::path& archive) {
  std::ifstream file(archive, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + archive.string());
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Offset of the first block after the signature.
size_t firstBlock(const std::vector<uint8_t>& b, const std::filesystem::path& archive) {
  static const uint8_t kSignature[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  // The scan moves byte by byte, so an archive that follows other data, such as a self-extracting
  // stub, is still found.
  size_t pos = 0;
  while (pos + 7 <= b.size() && !std::equal(kSignature, kSignature + 7, b.begin() + static_cast<long>(pos))) ++pos;
  // Reached without a match only when fewer than 7 bytes remain, which also covers a file shorter
  // than the signature.
  if (pos + 7 > b.size()) throw std::runtime_error("no RAR 4 signature in " + archive.string());
  return pos + 7;
}

}  // namespace

std::optional<Rar4CommentBlock> readRar4HeaderComment(const std::filesystem::path& archive) {
  std::vector<uint8_t> b = readAll(archive);
  size_t pos = firstBlock(b, archive);
  // Archive header: 7 common bytes, 6 reserved, then the comment block if flag 0x02.
  if (b.at(pos + 2) != 0x73 || !(le16(b, pos + 3) & 0x02)) return std::nullopt;
  size_t at = pos + 13;
  if (b.at(at + 2) != 0x75) return std::nullopt;
  // The size counts from the block's start, its 13 header bytes included: a size of 113 leaves 100
  // packed bytes.
  uint32_t size = le16(b, at + 5);
  Rar4CommentBlock c;
  c.unpackedSize = le16(b, at + 7);
  c.version = b.at(at + 9);
  c.method = b.at(at + 10);
  c.crc16 = static_cast<uint16_t>(le16(b, at + 11));
  c.packed.assign(b.begin() + static_cast<long>(at + 13), b.begin() + static_cast<long>(at + size));
  return c;
}

std::vector<Rar4PackedEntry> readRar4Entries(const std::filesystem::path& archive) {
  std::vector<uint8_t> b = readAll(archive);
  size_t pos = firstBlock(b, archive);

  std::vector<Rar4PackedEntry> entries;
  while (pos + 7 <= b.size()) {
    unsigned type = b[pos + 2];
    uint32_t flags = le16(b, pos + 3);
    uint32_t headSize = le16(b, pos + 5);
    // A block size of zero with no added data would leave pos where it is and loop forever.
    if (headSize < 7) throw std::runtime_error("bad block size");
    uint64_t addSize = (flags & 0x8000) ? le32(b, pos + 7) : 0;
    if (type == 0x74) {
      Rar4PackedEntry e;
      uint64_t packSize = le32(b, pos + 7);
      e.unpackedSize = le32(b, pos + 11);
      e.crc32 = le32(b, pos + 16);
      e.version = b.at(pos + 24);
      e.method = b.at(pos + 25);
      uint32_t nameSize = le16(b, pos + 26);
      size_t nameAt = pos + 32;
      // Large entries carry the high halves of both sizes between the fixed fields and the name,
      // which moves the name 8 bytes on.
      if (flags & 0x100) {
        packSize |= uint64_t{le32(b, pos + 32)} << 32;
        e.unpackedSize |= uint64_t{le32(b, pos + 36)} << 32;
        nameAt += 8;
      }
      e.name.assign(reinterpret_cast<const char*>(&b.at(nameAt)), nameSize);
      e.solid = flags & 0x10;
      e.encrypted = flags & 0x04;
      // Three flag bits choose the window: 0 gives 64 KiB, 4 gives 1 MiB, 6 gives 4 MiB. The value
      // 7 is no size but marks a directory.
      unsigned dictBits = (flags >> 5) & 7;
      e.directory = dictBits == 7;
      e.dictionarySize = e.directory ? 0 : (uint64_t{64} << 10) << dictBits;
      size_t dataAt = pos + headSize;
      if (dataAt + packSize > b.size()) throw std::runtime_error("entry data past the end");
      e.packed.assign(b.begin() + static_cast<long>(dataAt), b.begin() + static_cast<long>(dataAt + packSize));
      entries.push_back(std::move(e));
      // Replaces the 32-bit value read above, so the step to the next block also counts the high
      // half of a large entry.
      addSize = packSize;
    }
    if (type == 0x7B) break;  // end of archive
    pos += headSize + addSize;
  }
  return entries;
}

}  // namespace vellumox::testing
