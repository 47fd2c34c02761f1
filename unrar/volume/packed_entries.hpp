// Every entry's packed bytes, joined across the volumes of a set, with the
// header that describes them: what benchmarks and decoder tests feed a single
// decoder, without a session around it. Headers are read with the engine's
// own block readers; nothing is decrypted and no checksum of the data is
// verified.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "format/entry.hpp"

namespace vellumox::engine {

struct PackedEntry {
  Entry entry;  // the first part's header, with the sizes and checksums of the last part
  std::vector<uint8_t> packed;
};

// The comment a RAR 1.5-2.x main header carries inside it.
struct InlineComment {
  std::vector<uint8_t> packed;
  uint32_t unpackedSize = 0;
  unsigned version = 15;
  unsigned method = 0x30;
  uint16_t crc16 = 0;  // low half of the text's CRC32
};

struct PackedArchive {
  ArchiveInfo info;
  std::optional<InlineComment> comment;
  std::vector<PackedEntry> entries;  // file entries in order, folders included
  // ERAR_SUCCESS when the walk reached the end; otherwise what stopped it (a
  // damaged header, a missing volume, encrypted headers: ERAR_UNKNOWN_FORMAT).
  int code = 0;
};

// Walks the set that starts at `firstVolume`, following volume names.
PackedArchive collectPackedEntries(const std::filesystem::path& firstVolume);

}  // namespace vellumox::engine
