/*
 * Builds stored, uncompressed RAR 4 and RAR 5 archives from entry descriptions. RarWriter gathers
 * entries, cuts their data into pieces per volume, and then writes a start, the pieces and an end
 * for each volume in the chosen format. Pieces point into the entry list, which must stay alive
 * and in place until the volumes are written. RarFileWriter uses the same header code to write a
 * single archive straight to disk, one entry at a time, and needs finish() for the end header.
 */
#include "support/rar_writer.hpp"

#include <blake2.h>
#include <zlib.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "format/rar4_layout.hpp"
#include "format/rar5_layout.hpp"

namespace vellumox::testing {
namespace {

// ---- little-endian and variable-length integers -------------------------

void put16(Bytes& out, uint16_t v) {
  // Low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// RAR 5 vint: 7 bits per byte, low bits first, high bit set on all but the last byte.
void putVint(Bytes& out, uint64_t v) {
  // Zero still takes one byte, 00, and 128 becomes 80 01.
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}
void putBytes(Bytes& out, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}
void putString(Bytes& out, const std::string& s) { putBytes(out, s.data(), s.size()); }

uint32_t crc32Of(const void* data, size_t size) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  const auto* p = static_cast<const Bytef*>(data);
  while (size > 0) {
    // zlib takes the length as a uInt, which may be narrower than size_t, so large data goes
    // through in chunks of at most 1 GiB. Empty input gives 0.
    const uInt chunk = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
    crc = ::crc32(crc, p, chunk);
    p += chunk;
    size -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

// ---- volume layout -------------------------------------------------------

// A run of one entry's data inside one volume.
struct Piece {
  // Borrowed from the list given to layout(). declaredSize() also compares this address with the
  // list's elements, so it must not point to a copy.
  const RarEntry* entry;
  // Start of the run within the entry's data, not within the volume.
  size_t offset;
  size_t length;
  bool continuesFromPrevious;
  bool continuesInNext;
  size_t part = 0;  // index of this piece among the entry's
};

std::vector<std::vector<Piece>> layout(const std::deque<RarEntry>& entries, size_t dataPerVolume) {
  if (dataPerVolume == 0) throw std::invalid_argument("dataPerVolume must be positive");
  // There is one volume from the start, so a writer without entries still yields a valid plan.
  std::vector<std::vector<Piece>> volumes(1);
  size_t room = dataPerVolume;
  for (const RarEntry& e : entries) {
    if (e.data.empty()) {
      // Entries without data use up no room, so they stay in the current volume even when it is
      // full.
      volumes.back().push_back({&e, 0, 0, false, false});
      continue;
    }
    // With 100 bytes per volume, 250 plain bytes split into 100, 100 and 50. With a partCipher the
    // same data splits into 96, 96 and 58, because each part but the last is cut to a multiple of
    // 16.
    size_t offset = 0;
    for (size_t part = 0; offset < e.data.size();) {
      size_t take = std::min(room, e.data.size() - offset);
      // Parts encrypted on their own end on a cipher block, all but the last.
      if (e.partCipher && offset + take < e.data.size()) take -= take % 16;
      // The volume is full, or has less than one cipher block left for an encrypted part, so the
      // same data is tried again in a new volume.
      if (take == 0) {
        volumes.emplace_back();
        // With at least 16 bytes of room, rounding down cannot give zero again, so the loop is
        // sure to advance. A smaller dataPerVolume is therefore raised to 16 from the second
        // volume on.
        room = std::max<size_t>(dataPerVolume, 16);
        continue;
      }
      // `part` counts the pieces placed and not the volumes tried, so an entry's first piece is 0
      // even if it had to wait for a new volume.
      volumes.back().push_back({&e, offset, take, offset > 0, offset + take < e.data.size(), part++});
      offset += take;
      room -= take;
    }
  }
  return volumes;
}

uint64_t declaredSize(const RarEntry& e, const std::deque<RarEntry>& all) {
  // A size set by the test wins, even where it contradicts the data.
  if (e.unpackedSize) return *e.unpackedSize;
  switch (e.redirection) {
    case RarRedirection::UnixSymlink:
    case RarRedirection::WindowsSymlink:
    case RarRedirection::Junction: return e.linkTarget.size();
    case RarRedirection::HardLink:
    case RarRedirection::FileCopy:
      // Real archives declare the size of the data the link stands for.
      for (const RarEntry& other : all) {
        // Only entries before the link can be its target, so the search stops at the link itself.
        if (&other == &e) break;
        if (other.name == e.linkTarget) return other.data.size();
      }
      // No earlier entry has that name. RarFileWriter ends up here for its links and copies, as it
      // passes a list that holds just the one entry.
      return 0;
    case RarRedirection::None: break;
  }
  return e.data.size();
}

uint32_t defaultAttributes(const RarEntry& e) {
  const bool link = e.redirection == RarRedirection::UnixSymlink || e.redirection == RarRedirection::WindowsSymlink ||
                    e.redirection == RarRedirection::Junction;
  // Unix hosts get a file type and permissions in octal, Windows hosts get attribute bits. Hard
  // links and file copies count as ordinary files here.
  if (e.host == RarHost::Unix) {
    if (e.directory) return 040755;
    return link ? 0120777 : 0100644;
  }
  if (e.directory) return 0x10;
  return link ? 0x420 : 0x20;  // archive, plus reparse point for links
}

// ---- RAR 5 ---------------------------------------------------------------

static_assert(static_cast<uint64_t>(RarRedirection::UnixSymlink) == engine::rar5::kUnixSymlink &&
                  static_cast<uint64_t>(RarRedirection::WindowsSymlink) == engine::rar5::kWindowsSymlink &&
                  static_cast<uint64_t>(RarRedirection::Junction) == engine::rar5::kJunction &&
                  static_cast<uint64_t>(RarRedirection::HardLink) == engine::rar5::kHardLink &&
                  static_cast<uint64_t>(RarRedirection::FileCopy) == engine::rar5::kFileCopy,
              "the writer's redirection kinds are the record's");

// CRC32 | size | type | flags | [extra size] | [data size] | fields | extra.
void rar5Header(Bytes& out, uint64_t type, uint64_t flags, const Bytes& fields, const Bytes& extra,
                std::optional<uint64_t> dataSize) {
  // Callers pass just the split flags; the bits for extra area and data are set here, so they
  // cannot disagree with the fields written. A data size of 0 still counts as present, while
  // nullopt leaves the field out.
  Bytes body;
  putVint(body, type);
  if (!extra.empty()) flags |= engine::rar5::kHasExtraArea;
  if (dataSize) flags |= engine::rar5::kHasData;
  putVint(body, flags);
  if (!extra.empty()) putVint(body, extra.size());
  if (dataSize) putVint(body, *dataSize);
  body.insert(body.end(), fields.begin(), fields.end());
  body.insert(body.end(), extra.begin(), extra.end());
  // The size leaves out itself and the CRC, but the CRC covers the size. A body of three one-byte
  // fields gives size 3, a CRC over 4 bytes and a header of 8 bytes. The caller must append the
  // data right after it.
  Bytes sized;
  putVint(sized, body.size());
  sized.insert(sized.end(), body.begin(), body.end());
  put32(out, crc32Of(sized.data(), sized.size()));
  out.insert(out.end(), sized.begin(), sized.end());
}

void rar5Record(Bytes& extra, uint64_t type, const Bytes& payload) {
  Bytes typed;
  putVint(typed, type);
  typed.insert(typed.end(), payload.begin(), payload.end());
  // The size counts the type and the payload, not itself: a 33-byte payload with a one-byte type
  // is stored as 34.
  putVint(extra, typed.size());
  extra.insert(extra.end(), typed.begin(), typed.end());
}

void rar5File(Bytes& out, const Piece& piece, const std::deque<RarEntry>& all) {
  using namespace engine::rar5;
  const RarEntry& e = *piece.entry;
  const bool last = !piece.continuesInNext;

  Bytes extra;
  // The hash is of the whole entry, so it goes into the last part alone. Encrypted entries arrive
  // with `blake2` cleared and bring their own record.
  if (e.blake2 && last) {
    Bytes hash;
    putVint(hash, kBlake2sp);
    uint8_t digest[BLAKE2S_OUTBYTES];
    ::blake2sp(digest, e.data.data(), nullptr, sizeof digest, e.data.size(), 0);
    putBytes(hash, digest, sizeof digest);
    rar5Record(extra, kHashRecord, hash);
  }
  std::optional<uint32_t> headerTime;
  if (e.mtimeNs) {
    // Rounds down instead of toward zero, so the nanoseconds come out non-negative: -1 ns becomes
    // second -1 with 999,999,999 ns.
    const int64_t seconds = *e.mtimeNs / 1'000'000'000 - (*e.mtimeNs % 1'000'000'000 < 0 ? 1 : 0);
    const int64_t nanos = *e.mtimeNs - seconds * 1'000'000'000;
    // Whole seconds that fit 32 unsigned bits go into the header's own field. A fraction needs a
    // time record, and times outside that range need the record's Windows form.
    if (nanos == 0 && seconds >= 0 && seconds <= 0xFFFFFFFFLL) {
      headerTime = static_cast<uint32_t>(seconds);
    } else if (seconds >= 0 && seconds <= 0xFFFFFFFFLL) {
      Bytes time;
      putVint(time, kUnixTimes | kHasMtime | kUnixNanoseconds);
      put32(time, static_cast<uint32_t>(seconds));
      put32(time, static_cast<uint32_t>(nanos));
      rar5Record(extra, kTimeRecord, time);
    } else {
      Bytes time;
      putVint(time, kHasMtime);  // Windows FILETIME: 100 ns since 1601
      // Shifts the 1970 epoch to 1601 in 100 ns steps, so one second before 1970 becomes
      // 116444735990000000.
      put64(time, static_cast<uint64_t>(*e.mtimeNs / 100 + 116444736000000000LL));
      rar5Record(extra, kTimeRecord, time);
    }
  }
  if (e.redirection != RarRedirection::None) {
    Bytes redirect;
    putVint(redirect, static_cast<uint64_t>(e.redirection));
    putVint(redirect, e.linkTargetIsDirectory ? kRedirectionToDirectory : 0);
    // The length is in bytes, and no terminator follows the target.
    putVint(redirect, e.linkTarget.size());
    putString(redirect, e.linkTarget);
    rar5Record(extra, kRedirectionRecord, redirect);
  }
  // Records a test supplies go out as given, after the ones built above.
  for (const auto& record : e.extraRecords) rar5Record(extra, record.type, record.payload);
  std::optional<RarStoredPart> stored;
  if (e.partCipher) {
    // The cipher gets this piece's plain bytes alone. What it returns replaces them below, for the
    // data as well as for its size and CRC.
    stored = e.partCipher(e.data.substr(piece.offset, piece.length), piece.part, last);
    Bytes withEncryption;
    rar5Record(withEncryption, kEncryptionRecord, stored->encryptionRecord);
    // Puts the encryption record ahead of the records already gathered, while a hash record from
    // the cipher goes to the end.
    extra.insert(extra.begin(), withEncryption.begin(), withEncryption.end());
    if (stored->hashRecord) rar5Record(extra, kHashRecord, *stored->hashRecord);
  }

  uint64_t fileFlags = 0;
  if (e.directory) fileFlags |= kDirectory;
  // This flag and the next one announce optional fields, so they must be set under the same
  // conditions as the two writes below.
  if (headerTime) fileFlags |= kUnixMtime;
  if (e.withCrc) fileFlags |= kCrc32;
  // Parts before the last carry the CRC32 of their own data; the last one that of the whole file.
  uint32_t crc = 0;
  if (e.redirection == RarRedirection::None && !e.directory) {
    crc = last ? crc32Of(e.data.data(), e.data.size()) : crc32Of(e.data.data() + piece.offset, piece.length);
  }
  // A CRC set by the test replaces the computed one in the last part, and a cipher overrides both.
  // If the cipher gives none, the CRC is that of the encrypted bytes.
  if (e.crc && last) crc = *e.crc;
  if (stored) crc = stored->crc.value_or(crc32Of(stored->data.data(), stored->data.size()));

  // The order of the fields is fixed by the format; a reader finds the optional time and CRC by
  // the flags alone.
  Bytes fields;
  putVint(fields, fileFlags);
  putVint(fields, declaredSize(e, all));
  putVint(fields, e.attributes.value_or(defaultAttributes(e)));
  if (headerTime) put32(fields, *headerTime);
  if (e.withCrc) put32(fields, crc);
  putVint(fields, e.rar5CompressionInfo.value_or(0));  // 0: version 0, method 0 (store), smallest dictionary
  putVint(fields, e.host == RarHost::Windows ? kHostWindows : kHostUnix);
  putVint(fields, e.name.size());
  putString(fields, e.name);

  uint64_t flags = 0;
  if (piece.continuesFromPrevious) flags |= kSplitBefore;
  if (piece.continuesInNext) flags |= kSplitAfter;
  if (stored) {
    // The data size is that of the encrypted part: 58 plain bytes are stored as 64. The declared
    // size among the fields stays that of the plain entry.
    rar5Header(out, kFileHeader, flags, fields, extra, stored->data.size());
    putBytes(out, stored->data.data(), stored->data.size());
    return;
  }
  rar5Header(out, kFileHeader, flags, fields, extra, piece.length);
  putBytes(out, e.data.data() + piece.offset, piece.length);
}

// Signature and main header.
Bytes rar5Start(size_t number, bool multi) {
  using namespace engine::rar5;
  Bytes out(std::begin(kSignature), std::end(kSignature));
  Bytes main;
  uint64_t archiveFlags = multi ? kVolume : 0;
  if (number > 0) archiveFlags |= kVolumeNumber;  // absent in the first
  putVint(main, archiveFlags);
  // Numbers count from zero: the second volume writes 1, and the first leaves out both flag and
  // field.
  if (number > 0) putVint(main, number);
  rar5Header(out, engine::rar5::kMainHeader, 0, main, {}, std::nullopt);
  return out;
}

void rar5End(Bytes& out, bool lastVolume) {
  Bytes end;
  // A reader learns from this flag whether to look for another volume, so it must be clear in the
  // last one.
  putVint(end, lastVolume ? 0 : engine::rar5::kMoreVolumes);
  rar5Header(out, engine::rar5::kEndHeader, 0, end, {}, std::nullopt);
}

Bytes rar5Volume(const std::vector<Piece>& pieces, const std::deque<RarEntry>& all, size_t number, bool multi,
                 bool lastVolume) {
  Bytes out = rar5Start(number, multi);
  for (const Piece& p : pieces) rar5File(out, p, all);
  rar5End(out, lastVolume);
  return out;
}

// ---- RAR 4 ---------------------------------------------------------------

// CRC16 | type | flags | size | rest; the CRC is the low half of the CRC32 from `type` on.
void rar4Block(Bytes& out, uint8_t type, uint16_t flags, const Bytes& rest) {
  Bytes block;
  block.push_back(type);
  put16(block, flags);
  // The size includes the two CRC bytes, although the CRC itself covers just what follows it.
  // `block` is therefore two bytes shorter than the size it states.
  put16(block, static_cast<uint16_t>(engine::rar4::kBaseSize + rest.size()));
  block.insert(block.end(), rest.begin(), rest.end());
  put16(out, static_cast<uint16_t>(crc32Of(block.data(), block.size()) & 0xFFFF));
  out.insert(out.end(), block.begin(), block.end());
}

uint32_t dosTime(const std::optional<int64_t>& ns) {
  if (!ns) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  // DOS times are local times, so the same nanoseconds give other bytes under another time zone.
  time_t seconds = static_cast<time_t>(*ns / 1'000'000'000);
  tm local{};
  ::localtime_r(&seconds, &local);
  // The year has seven bits counted from 1980, so earlier years become 1980 and those after 2107
  // become 2107. Seconds are kept in steps of two: 10:20:31 is stored as 10, 20 and 15.
  const uint32_t year = local.tm_year + 1900 < 1980 ? 0 : static_cast<uint32_t>(local.tm_year + 1900 - 1980);
  return (std::min<uint32_t>(year, 127) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
         (static_cast<uint32_t>(local.tm_min) << 5) | (static_cast<uint32_t>(local.tm_sec) / 2);
}

void rar4File(Bytes& out, const Piece& piece) {
  using namespace engine::rar4;
  const RarEntry& e = *piece.entry;
  // Throws before a byte of this entry is written.
  if (e.redirection != RarRedirection::None && e.redirection != RarRedirection::UnixSymlink) {
    throw std::invalid_argument("RAR 4 has no hard links, copies or junctions");
  }
  if (e.name.size() > 0xFFFF) throw std::invalid_argument("RAR 4 names are at most 65535 bytes");
  const bool last = !piece.continuesInNext;
  // A RAR 4 symlink stores its target as the entry's data.
  const std::string& data = e.redirection == RarRedirection::UnixSymlink ? e.linkTarget : e.data;
  const uint64_t unpacked = e.unpackedSize.value_or(data.size());
  // The fixed fields hold 32 bits per size; once either size exceeds them, the high halves of both
  // are written.
  const bool large = unpacked > 0xFFFFFFFFu || piece.length > 0xFFFFFFFFu;

  uint16_t flags = kLongBlock | e.rar4ExtraFlags;
  if (piece.continuesFromPrevious) flags |= kSplitBefore;
  if (piece.continuesInNext) flags |= kSplitAfter;
  // A directory has no flag bit of its own here but is marked by a special value in the dictionary
  // bits.
  if (e.directory) flags |= kDirectoryDictionary << kDictionaryShift;
  if (large) flags |= kLargeSizes;

  // A part before the last carries the CRC of its own bytes, the last one that of the whole data.
  // For encrypted entries the data is already ciphertext, and the plain CRC arrives through
  // `e.crc` for the last part.
  uint32_t crc = last ? crc32Of(data.data(), data.size()) : crc32Of(data.data() + piece.offset, piece.length);
  if (e.directory) crc = 0;
  if (e.crc && last) crc = *e.crc;

  Bytes rest;
  put32(rest, static_cast<uint32_t>(piece.length));
  put32(rest, static_cast<uint32_t>(unpacked));
  rest.push_back(e.host == RarHost::Windows ? 2 : 3);
  put32(rest, crc);
  put32(rest, dosTime(e.mtimeNs));
  rest.push_back(29);    // version needed to extract: 2.9
  rest.push_back(0x30);  // method: store
  put16(rest, static_cast<uint16_t>(e.name.size()));
  put32(rest, e.attributes.value_or(defaultAttributes(e)));
  // The high halves belong between the attributes and the name. 5 GiB is split into 0x40000000 in
  // the fixed field and 1 here.
  if (large) {
    put32(rest, static_cast<uint32_t>(static_cast<uint64_t>(piece.length) >> 32));
    put32(rest, static_cast<uint32_t>(unpacked >> 32));
  }
  putString(rest, e.name);
  rar4Block(out, kFileBlock, flags, rest);
  putBytes(out, data.data() + piece.offset, piece.length);
}

Bytes rar4Start(size_t number, bool multi) {
  using namespace engine::rar4;
  Bytes out(std::begin(kSignature), std::end(kSignature));
  Bytes main(kMainFixedSize - kBaseSize, 0);  // two reserved fields
  uint16_t flags = 0;
  if (multi) flags |= kVolume | kNewNumbering;
  // Just volume 0 of a set is marked as the first; a single archive gets none of the three flags.
  if (multi && number == 0) flags |= kFirstVolume;
  rar4Block(out, kMainBlock, flags, main);
  return out;
}

// Volumes record their number at the end, as real archivers write them.
void rar4End(Bytes& out, size_t number, bool multi, bool lastVolume) {
  using namespace engine::rar4;
  uint16_t flags = kSkipIfUnknown | (lastVolume ? 0 : kMoreVolumes);
  Bytes body;
  if (multi) {
    flags |= kEndVolumeNumber;
    // Zero-based and low byte first: volume 258 is stored as 02 01. A single archive has an end
    // block without a body.
    body = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)};
  }
  rar4Block(out, kEndBlock, flags, body);
}

Bytes rar4Volume(const std::vector<Piece>& pieces, size_t number, bool multi, bool lastVolume) {
  Bytes out = rar4Start(number, multi);
  for (const Piece& p : pieces) rar4File(out, p);
  rar4End(out, number, multi, lastVolume);
  return out;
}

// RAR 4 symlinks are data entries: lay them out by the target they store.
std::deque<RarEntry> rar4View(const std::deque<RarEntry>& entries) {
  // Works on a copy, so the writer's own entries keep their data. Without this step a symlink
  // would have a piece of length 0 and its target would not be written.
  std::deque<RarEntry> view = entries;
  for (RarEntry& e : view) {
    if (e.redirection == RarRedirection::UnixSymlink) e.data = e.linkTarget;
  }
  return view;
}

}  // namespace

RarEntry& RarWriter::add(RarEntry entry) {
  entries_.push_back(std::move(entry));
  // The reference lets a test set further fields afterwards. Later additions do not invalidate it,
  // because appending to a deque leaves its elements in place.
  return entries_.back();
}

RarEntry& RarWriter::file(std::string name, std::string data) {
  RarEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  return add(std::move(e));
}

RarEntry& RarWriter::directory(std::string name) {
  RarEntry e;
  e.name = std::move(name);
  e.directory = true;
  return add(std::move(e));
}

namespace {
RarEntry linkEntry(std::string name, std::string target, RarRedirection kind) {
  RarEntry e;
  e.name = std::move(name);
  e.linkTarget = std::move(target);
  e.redirection = kind;
  return e;
}
}  // namespace

RarEntry& RarWriter::symlink(std::string name, std::string target) {
  return add(linkEntry(std::move(name), std::move(target), RarRedirection::UnixSymlink));
}
RarEntry& RarWriter::hardLink(std::string name, std::string target) {
  return add(linkEntry(std::move(name), std::move(target), RarRedirection::HardLink));
}
RarEntry& RarWriter::fileCopy(std::string name, std::string target) {
  return add(linkEntry(std::move(name), std::move(target), RarRedirection::FileCopy));
}
RarEntry& RarWriter::junction(std::string name, std::string target) {
  RarEntry& e = add(linkEntry(std::move(name), std::move(target), RarRedirection::Junction));
  // Set through the reference after adding. Default attributes are worked out when the archive is
  // written, so they follow the Windows host and become 0x420.
  e.host = RarHost::Windows;
  e.linkTargetIsDirectory = true;
  return e;
}

Bytes RarWriter::bytes() const {
  // With unlimited room the data is not split, so the first volume is the whole archive.
  const std::vector<Bytes> one = volumes(SIZE_MAX);
  return one.front();
}

std::vector<Bytes> RarWriter::volumes(size_t dataPerVolume) const {
  // A named local on purpose: the plan's pieces point into it until the loop below is done.
  const std::deque<RarEntry> view = format_ == RarFormat::Rar4 ? rar4View(entries_) : entries_;
  const auto plan = layout(view, dataPerVolume);
  // Each volume's start depends on whether there are others, so the layout must be complete before
  // the first one is written.
  const bool multi = plan.size() > 1;
  std::vector<Bytes> out;
  for (size_t i = 0; i < plan.size(); ++i) {
    const bool lastVolume = i + 1 == plan.size();
    out.push_back(format_ == RarFormat::Rar5 ? rar5Volume(plan[i], view, i, multi, lastVolume)
                                             : rar4Volume(plan[i], i, multi, lastVolume));
  }
  return out;
}

std::filesystem::path RarWriter::writeTo(const std::filesystem::path& file) const {
  writeBytes(file, bytes());
  return file;
}

std::vector<std::filesystem::path> RarWriter::writeVolumes(const std::filesystem::path& dir, const std::string& stem,
                                                           size_t dataPerVolume) const {
  const std::vector<Bytes> parts = volumes(dataPerVolume);
  // Pads the numbers to the width of the highest, so names sort in volume order: 12 volumes run
  // from part01 to part12, 9 from part1 to part9.
  const size_t width = std::to_string(parts.size()).size();
  std::vector<std::filesystem::path> paths;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string number = std::to_string(i + 1);
    number.insert(0, width - number.size(), '0');
    paths.push_back(dir / (stem + ".part" + number + ".rar"));
    writeBytes(paths.back(), parts[i]);
  }
  return paths;
}

// The start goes to disk right away, so a path that cannot be opened already throws here, from
// append().
RarFileWriter::RarFileWriter(const std::filesystem::path& file, RarFormat format)
    : format_(format), out_(file, std::ios::binary | std::ios::trunc), path_(file) {
  append(format_ == RarFormat::Rar5 ? rar5Start(0, false) : rar4Start(0, false));
}

// Does not call finish(): an archive dropped before that has no end header.
RarFileWriter::~RarFileWriter() = default;

void RarFileWriter::add(const RarEntry& entry) {
  if (finished_) throw std::logic_error("entry added after finish()");
  // The header code expects an entry that lives in a list, so a copy is put into a list of one.
  // The caller's entry can be discarded after the call.
  std::deque<RarEntry> one{entry};
  if (format_ == RarFormat::Rar4) one = rar4View(one);
  // One piece covering the whole data counts as the last part, so it carries the entry's full
  // checksums.
  const Piece piece{&one.front(), 0, one.front().data.size(), false, false};
  Bytes out;
  if (format_ == RarFormat::Rar5)
    rar5File(out, piece, one);
  else
    rar4File(out, piece);
  append(out);
}

void RarFileWriter::finish() {
  if (finished_) return;
  Bytes out;
  if (format_ == RarFormat::Rar5)
    rar5End(out, true);
  else
    rar4End(out, 0, false, true);
  append(out);
  // Closing flushes the buffered bytes, so the check has to come after it to notice a full disk.
  // The finished mark is set last, and a second call then returns at once.
  out_.close();
  if (!out_) throw std::runtime_error("cannot write " + path_.string());
  finished_ = true;
}

void RarFileWriter::append(const Bytes& bytes) {
  out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Checked after each write, so a failure shows at the entry that met it or soon after, not just
  // at the end.
  if (!out_) throw std::runtime_error("cannot write " + path_.string());
}

void writeBytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

Bytes readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  // The stream iterators copy the bytes unformatted, so whitespace is kept and an empty file gives
  // an empty result.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vellumox::testing
