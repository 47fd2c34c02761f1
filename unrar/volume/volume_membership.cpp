#include "volume/volume_membership.hpp"

#include <memory>

#include "failure/failure.hpp"
#include "format/block.hpp"
#include "vellumox/rar_interface.h"

namespace vellumox::engine {

namespace {
// Headers read in search of the first entry, and of a RAR 4 end block: a
// volume's own headers, so a hostile one costs no more than its reading will.
constexpr unsigned kMaxHeadersToFirstEntry = 64;
constexpr unsigned kMaxHeadersToEnd = 1u << 20;

std::string numbered(uint64_t zeroBased) { return "volume " + std::to_string(zeroBased + 1) + " of a set"; }
}  // namespace

std::string whyNotInSet(BufferedFile& file, const VolumeExpectation& expected) {
  // Probes of a file that may be anything: none of their failures is the caller's business.
  QuietNotes quiet;
  const std::unique_ptr<BlockReader> reader =
      expected.format == ArchiveFormat::Rar4 ? makeRar4BlockReader() : makeRar5BlockReader();
  Block block;
  unsigned headers = 0;
  const auto next = [&] {
    const bool ok = reader->next(file, block) == ERAR_SUCCESS;
    if (ok) file.seek(block.nextOffset);
    return ok;
  };
  do {
    if (!next()) return {};
  } while (block.type == BlockType::Other && ++headers < kMaxHeadersToFirstEntry);
  if (block.type != BlockType::Main) return {};  // encrypted RAR 5 headers, or a header that is not there
  const ArchiveInfo main = block.main;
  if (!main.volume) return "an archive of its own, not a volume";
  if (main.firstVolume) return "the first volume of a set";
  if (expected.number && block.volumeNumber && *block.volumeNumber + 1 != expected.number)
    return numbered(*block.volumeNumber);
  if (main.encryptedHeaders) return {};  // RAR 4: the rest is encrypted

  // The first entry: it continues the previous volume's last entry, or nothing.
  std::optional<Entry> first;
  bool damaged = false;  // a header could not be read: what follows it is unknown
  for (headers = 0; headers < kMaxHeadersToEnd; ++headers) {
    if (const int rc = reader->next(file, block); rc != ERAR_SUCCESS) {
      damaged = rc != ERAR_END_ARCHIVE;
      break;
    }
    file.seek(block.nextOffset);
    if (block.type == BlockType::File) {
      if (!first) first = block.entry;
      if (expected.format == ArchiveFormat::Rar5) break;
    } else if (block.type == BlockType::End) {
      if (expected.number && block.volumeNumber && *block.volumeNumber + 1 != expected.number)
        return numbered(*block.volumeNumber);
      break;
    }
    // RAR 4 records the number in the end block, after every entry.
    if (expected.format == ArchiveFormat::Rar4 && !first && headers >= kMaxHeadersToFirstEntry) break;
  }
  if (!expected.checkFirstEntry || (!first && damaged)) return {};
  if (!first)
    return expected.continued ? "a volume that does not continue the entry \"" + expected.continued->name + "\""
                              : std::string();
  if (!expected.continued)
    return first->splitBefore ? "a volume that continues \"" + first->name + "\", an entry not in the volume before it"
                              : std::string();
  const VolumeExpectation::Continued& c = *expected.continued;
  if (!first->splitBefore || first->name != c.name)
    return "a volume that does not continue the entry \"" + c.name + "\"";
  if (c.unpSizeKnown && first->unpSizeKnown && first->unpSize != c.unpSize)
    return "a volume of another set: its \"" + c.name + "\" has another size";
  return {};
}

}  // namespace vellumox::engine
