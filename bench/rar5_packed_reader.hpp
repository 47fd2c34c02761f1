// A small reader of RAR 5 archive headers that collects each entry's packed
// bytes, joined across volumes. Only what feeding the decoder alone needs:
// no encryption, no checks beyond bounds. Benchmarks use it to time the
// decoder without the container around it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vellumox::bench {

struct PackedEntry {
  std::string name;
  uint64_t unpackedSize = 0;
  bool sizeKnown = true;
  unsigned method = 0;    // 0 stored, 1-5 compressed
  unsigned version = 50;  // 50 or 70
  bool solid = false;
  uint64_t dictionary = 0;
  bool encrypted = false;
  bool directory = false;
  std::optional<uint32_t> crc32;  // of the unpacked data
  std::optional<std::array<uint8_t, 32>> blake2sp;
  // Grows with each continued part, in volume order.
  std::vector<uint8_t> packed;
};

namespace detail {

// Bounds-checked reader over bytes it does not own, so the buffer must outlive it. at_ never
// passes n_, which keeps the subtractions below from wrapping.
class Cursor {
 public:
  Cursor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  // Seven bits per byte, lowest group first, with the high bit set while more follow: AC 02 gives
  // 0x2C + (2 << 7) = 300. Fails at the end of the data or when the tenth byte still asks for
  // more; the bytes read stay consumed.
  bool vint(uint64_t& v) {
    v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (at_ >= n_) return false;
      uint8_t b = p_[at_++];
      v |= uint64_t{b & 0x7fu} << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  bool skip(uint64_t n) {
    // Compared with the bytes left instead of added to at_, so a huge n cannot overflow.
    if (n > n_ - at_) return false;
    at_ += static_cast<size_t>(n);
    return true;
  }
  size_t at() const { return at_; }
  const uint8_t* here() const { return p_ + at_; }
  size_t left() const { return n_ - at_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

inline std::vector<uint8_t> slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace detail

struct PackedArchive {
  std::vector<PackedEntry> entries;
  bool complete = false;  // false: a header did not parse, or the headers are encrypted
};

// Entries of the volumes in order, as far as the headers parse.
inline PackedArchive readPackedEntries(const std::vector<std::filesystem::path>& volumes) {
  static const uint8_t kSignature[8] = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x01, 0x00};
  PackedArchive archive;
  std::vector<PackedEntry>& entries = archive.entries;
  bool continuing = false;
  for (const auto& volume : volumes) {
    std::vector<uint8_t> bytes = detail::slurp(volume);
    if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin())) return archive;
    size_t at = 8;
    // Four CRC bytes, which are skipped, plus at least one byte each for size, type and flags. A
    // shorter tail ends the volume without an error.
    while (at + 7 <= bytes.size()) {
      detail::Cursor c(bytes.data() + at + 4, bytes.size() - at - 4);
      uint64_t headerSize, type, flags, extraSize = 0, dataSize = 0;
      if (!c.vint(headerSize)) return archive;
      size_t bodyStart = c.at();
      if (headerSize > c.left()) return archive;
      // This cursor ends with the header, so no field or extra record can run on into the data.
      detail::Cursor h(c.here(), static_cast<size_t>(headerSize));
      if (!h.vint(type) || !h.vint(flags)) return archive;
      if ((flags & 1) && !h.vint(extraSize)) return archive;
      if ((flags & 2) && !h.vint(dataSize)) return archive;
      // headerSize counts from behind its own field, hence bodyStart: at = 8 with a one-byte size
      // of 10 puts the data at 8 + 4 + 1 + 10 = 23.
      size_t dataStart = at + 4 + bodyStart + static_cast<size_t>(headerSize);
      if (dataSize > bytes.size() - dataStart) return archive;
      if (type == 4) return archive;  // encrypted headers
      if (type == 5) break;           // end of this volume
      if (type == 2) {
        uint64_t fileFlags, size, attr, info, host, nameLen;
        if (!h.vint(fileFlags) || !h.vint(size) || !h.vint(attr)) return archive;
        if ((fileFlags & 2) && !h.skip(4)) return archive;
        std::optional<uint32_t> crc;
        if (fileFlags & 4) {
          if (h.left() < 4) return archive;
          const uint8_t* p = h.here();
          crc = p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
          h.skip(4);
        }
        if (!h.vint(info) || !h.vint(host) || !h.vint(nameLen) || nameLen > h.left()) return archive;
        std::string name(reinterpret_cast<const char*>(h.here()), static_cast<size_t>(nameLen));
        h.skip(nameLen);
        bool encrypted = false;
        std::optional<std::array<uint8_t, 32>> blake;
        while (h.left() > 0) {  // extra records: encryption and hash
          uint64_t recSize, recType, hashType;
          if (!h.vint(recSize)) break;
          size_t recStart = h.at();
          if (!h.vint(recType)) break;
          if (recType == 1) encrypted = true;
          if (recType == 2 && h.vint(hashType) && hashType == 0 && h.left() >= 32) {
            blake.emplace();
            std::copy_n(h.here(), 32, blake->begin());
          }
          // recSize counts from the record type, so what was already read is subtracted; the
          // copied hash was not consumed and is skipped here. If the record claims less than was
          // read, the difference wraps to a huge number, skip refuses it and the loop ends with
          // the entry kept.
          if (!h.skip(recSize - (h.at() - recStart))) break;
        }
        const uint8_t* data = bytes.data() + dataStart;
        // A continued part is joined only when the last file header announced one; otherwise it
        // starts an entry of its own. Size and checksums are replaced by each part's, so those of
        // the last part stand.
        if ((flags & 8) && continuing && !entries.empty()) {
          entries.back().packed.insert(entries.back().packed.end(), data, data + dataSize);
          entries.back().unpackedSize = size;
          entries.back().crc32 = crc;
          entries.back().blake2sp = blake;
        } else {
          PackedEntry e;
          e.name = name;
          e.unpackedSize = size;
          e.sizeKnown = (fileFlags & 8) == 0;
          e.directory = (fileFlags & 1) != 0;
          unsigned algorithm = info & 0x3f;
          e.version = algorithm == 0 ? 50 : 70;
          e.solid = (info >> 6) & 1;
          e.method = (info >> 7) & 7;
          unsigned dictBits = algorithm == 0 ? (info >> 10) & 15 : (info >> 10) & 31;
          // 128 KiB doubled dictBits times: 5 gives 4 MiB.
          e.dictionary = uint64_t{128 * 1024} << dictBits;
          // Adds 32nds of the base size: 4 MiB with a fraction of 16 becomes 4 + 2 = 6 MiB.
          if (algorithm != 0) e.dictionary += e.dictionary / 32 * ((info >> 15) & 31);
          e.encrypted = encrypted;
          e.crc32 = crc;
          e.blake2sp = blake;
          e.packed.assign(data, data + dataSize);
          entries.push_back(std::move(e));
        }
        // Changed by file headers only, so other blocks and the volume change between two parts do
        // not break the join.
        continuing = (flags & 16) != 0;
      }
      at = dataStart + static_cast<size_t>(dataSize);
    }
  }
  archive.complete = true;
  return archive;
}

}  // namespace vellumox::bench
