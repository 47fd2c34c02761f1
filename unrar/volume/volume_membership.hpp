// Whether a file offered for a volume belongs to the set being read.
//
// Sets carry no identity of their own, so the check goes by what the formats
// record of each volume: that it is a volume and not a first one, its number
// (RAR 5 main header, RAR 4 end block), and whether its first entry continues
// the entry the previous volume ended in (same name and unpacked size) or
// none. Only positive evidence refuses a file: a volume whose headers cannot
// be read (damaged, or encrypted) is taken, and the walk reports its damage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "format/entry.hpp"
#include "io/buffered_file.hpp"

namespace vellumox::engine {

// What the set says about its next volume.
struct VolumeExpectation {
  ArchiveFormat format = ArchiveFormat::Rar5;
  unsigned number = 0;  // 1-based number of the volume wanted; 0: not known
  // The entry the previous volume ended in, when it continues.
  struct Continued {
    std::string name;
    uint64_t unpSize = 0;
    bool unpSizeKnown = true;
  };
  std::optional<Continued> continued;
  bool checkFirstEntry = true;  // false: the previous volume's entries were not all seen
};

// Empty when `file` (positioned after its signature) may be the volume
// expected; otherwise why it is not, as a phrase ("volume 3 of a set").
// Leaves the file's position undefined.
std::string whyNotInSet(BufferedFile& file, const VolumeExpectation& expected);

}  // namespace vellumox::engine
