// The packed data of one entry, continuing through the parts of a split entry
// in the following volumes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "crypto/cipher.hpp"
#include "format/entry.hpp"
#include "io/stream.hpp"
#include "volume/volume_set.hpp"

namespace vellumox::engine {

class PackedSource final : public PackedInput {
 public:
  // Opens the next volume and reads up to the header of the entry's next part,
  // leaving the file at its data; fills `part`. Returns an interface code.
  using NextPart = std::function<int(Entry& part)>;

  PackedSource(VolumeSet& volumes, const Entry& first, uint64_t dataOffset, NextPart nextPart);

  size_t read(uint8_t* dst, size_t n) override;
  // Reads from the current part only: 0 at its end, where nextPart() goes on.
  size_t readPart(uint8_t* dst, size_t n);
  // Moves to the entry's next part; false when there is none or it cannot be opened.
  [[nodiscard]] bool nextPart();
  // Moves past the rest of the entry (all later parts) without reading its data.
  [[nodiscard]] int skipRest();

  int error() const override { return error_; }
  // The header of the part read last; for split entries the last one carries the checksums.
  const Entry& lastPart() const { return part_; }
  bool exhausted() const { return remaining_ == 0 && !part_.splitAfter; }
  uint64_t packedRead() const { return packedRead_; }

 private:
  [[nodiscard]] bool advance();

  VolumeSet& volumes_;
  Entry part_;
  uint64_t position_;
  uint64_t remaining_;
  NextPart nextPart_;
  bool truncated_ = false;
  int error_ = 0;
  uint64_t packedRead_ = 0;
};

// The packed data of an encrypted RAR 5 entry split over volumes: each part is
// encrypted on its own, with the key and IV its own header names, and all but
// the last hold whole cipher blocks.
class PartwiseDecryption final : public ByteSource {
 public:
  // The decryptor for a part's data, from its header; nullptr when there is none.
  using DecryptorFor = std::function<std::unique_ptr<crypto::BlockDecryptor>(const Entry& part)>;

  PartwiseDecryption(PackedSource& packed, DecryptorFor decryptorFor);
  ~PartwiseDecryption() override;
  size_t read(uint8_t* dst, size_t n) override;
  // True when a part could not be decrypted (no key, or not whole blocks before the last part).
  bool failed() const { return failed_; }

 private:
  class PartView;
  PackedSource& packed_;
  DecryptorFor decryptorFor_;
  std::unique_ptr<PartView> view_;
  std::unique_ptr<crypto::DecryptingSource> current_;
  bool started_ = false;
  bool failed_ = false;
};

}  // namespace vellumox::engine
