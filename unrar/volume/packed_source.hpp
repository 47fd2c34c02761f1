// The packed data of one entry, continuing through the parts of a split entry
// in the following volumes.
#pragma once

#include <cstdint>
#include <functional>

#include "io/stream.hpp"
#include "format/entry.hpp"
#include "volume/volume_set.hpp"

namespace vellumox::engine {

class PackedSource final : public ByteSource {
 public:
  // Opens the next volume and reads up to the header of the entry's next part,
  // leaving the file at its data; fills `part`. Returns an interface code.
  using NextPart = std::function<int(Entry& part)>;

  PackedSource(VolumeSet& volumes, const Entry& first, uint64_t dataOffset, NextPart nextPart);

  size_t read(uint8_t* dst, size_t n) override;
  // Moves past the rest of the entry (all later parts) without reading its data.
  [[nodiscard]] int skipRest();

  int error() const { return error_; }
  // The header of the part read last; for split entries the last one carries the checksums.
  const Entry& lastPart() const { return part_; }
  bool exhausted() const { return remaining_ == 0 && !part_.splitAfter; }
  uint64_t packedRead() const { return packedRead_; }

 private:
  bool advance();

  VolumeSet& volumes_;
  Entry part_;
  uint64_t position_;
  uint64_t remaining_;
  NextPart nextPart_;
  bool truncated_ = false;
  int error_ = 0;
  uint64_t packedRead_ = 0;
};

}  // namespace vellumox::engine
