// A minimal reader of the RAR 1.5-4.x block layout for decoder tests: it finds
// each file entry's packed bytes and header facts so a decoder can be driven
// directly, without the engine's container.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellumox::testing {

struct Rar4PackedEntry {
  std::string name;
  std::vector<uint8_t> packed;
  uint64_t unpackedSize = 0;
  uint32_t crc32 = 0;
  unsigned version = 0;  // UnpVer
  unsigned method = 0;   // 0x30 stored .. 0x35 best
  bool solid = false;
  uint64_t dictionarySize = 0;
  bool directory = false;
  bool encrypted = false;
};

// A compressed comment block (type 0x75) as the oldest archivers embed it in
// the archive header.
struct Rar4CommentBlock {
  std::vector<uint8_t> packed;
  uint32_t unpackedSize = 0;
  unsigned version = 0;
  unsigned method = 0;
  uint16_t crc16 = 0;  // low half of the text's CRC32
};

// The comment embedded in the archive header, if there is one.
std::optional<Rar4CommentBlock> readRar4HeaderComment(const std::filesystem::path& archive);

// Every file entry of a single-volume archive, in order; throws on a layout it cannot walk.
std::vector<Rar4PackedEntry> readRar4Entries(const std::filesystem::path& archive);

}  // namespace vellumox::testing
