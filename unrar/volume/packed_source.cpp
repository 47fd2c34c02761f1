/*
 * Presents the packed bytes of one entry as a stream that runs on through later volumes.
 * PackedSource tracks the current part with position_ and remaining_, and advance() is the one
 * step that leads to another part or turns a truncated one into an error. read() crosses part
 * borders by itself, while readPart() stops at them. PartwiseDecryption builds on readPart() and
 * nextPart() to give each part a decryptor of its own. Moving on changes the file inside the
 * shared VolumeSet, so the loops fetch it anew on each round.
 */
#include "volume/packed_source.hpp"

#include <algorithm>

#include "failure/failure.hpp"
#include "vellumox/rar_interface.h"

namespace vellumox::engine {

PackedSource::PackedSource(VolumeSet& volumes, const Entry& first, uint64_t dataOffset, NextPart nextPart)
    : volumes_(volumes),
      part_(first),
      position_(dataOffset),
      remaining_(first.packSize),
      nextPart_(std::move(nextPart)) {
  // Data declared past the end of the volume is damage; read what is there and report it.
  const uint64_t size = volumes_.file().size();
  // An offset past the end gives 0 instead of wrapping round. With a volume of 1000 bytes, an
  // offset of 900 and a declared size of 300, 100 bytes are served and the part is marked
  // truncated.
  const uint64_t available = dataOffset <= size ? size - dataOffset : 0;
  if (remaining_ > available) {
    remaining_ = available;
    truncated_ = true;
  }
}

// False with error_ still 0 means the entry simply ended; a recorded error is permanent.
bool PackedSource::advance() {
  if (error_ != 0) return false;
  // Tested before splitAfter: going on to the next part would leave a gap in the stream where the
  // lost bytes belong.
  if (truncated_) {
    const unsigned volume = volumes_.volumeIndex() + 1;
    error_ = failVolume(ERAR_BAD_DATA, RAR_REASON_TRUNCATED, volume, volumes_.currentName(),
                        volume > 1 ? "volume " + std::to_string(volume) + " ends early" : "the archive ends early");
    return false;
  }
  if (!part_.splitAfter) return false;
  Entry next;
  // Filled into a local, so part_ still describes the old part if the next one cannot be opened.
  const int rc = nextPart_(next);
  if (rc != ERAR_SUCCESS) {
    error_ = rc;
    return false;
  }
  part_ = std::move(next);
  position_ = volumes_.file().tell();
  const uint64_t available = volumes_.file().remaining();
  remaining_ = std::min(part_.packSize, available);
  truncated_ = part_.packSize > available;
  return true;
}

// Returns less than n only at the entry's end or on an error; error() tells the two apart.
size_t PackedSource::read(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (remaining_ == 0 && !advance()) break;
    // The part just opened may hold no data, so try the one after it.
    if (remaining_ == 0) continue;
    BufferedFile& file = volumes_.file();
    if (file.tell() != position_) file.seek(position_);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, remaining_));
    const size_t got = file.read(dst + done, want);
    done += got;
    position_ += got;
    remaining_ -= got;
    packedRead_ += got;
    // remaining_ was capped to the volume's size, so a short read here is a read error and not
    // truncation.
    if (got < want) {
      error_ = ERAR_EREAD;
      break;
    }
  }
  return done;
}

// Truncation shows only on a call that finds nothing left: with 100 bytes there, a request for
// 4096 returns 100, and the next returns 0 with error_ set.
size_t PackedSource::readPart(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (done < n && remaining_ > 0) {
    BufferedFile& file = volumes_.file();
    if (file.tell() != position_) file.seek(position_);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, remaining_));
    const size_t got = file.read(dst + done, want);
    done += got;
    position_ += got;
    remaining_ -= got;
    packedRead_ += got;
    if (got < want) {
      error_ = ERAR_EREAD;
      break;
    }
  }
  // A part cut short by the end of its volume ends here; reading on reports it.
  // advance() is false then by design: all it does is record the truncation in error_.
  if (remaining_ == 0 && truncated_ && done == 0) static_cast<void>(advance());
  return done;
}

bool PackedSource::nextPart() {
  position_ += remaining_;
  remaining_ = 0;
  return advance();
}

// Still opens each later part through advance(), so after success lastPart() is the final header,
// the one with the checksums.
int PackedSource::skipRest() {
  for (;;) {
    position_ += remaining_;
    remaining_ = 0;
    if (!part_.splitAfter || error_ != 0) break;
    if (!advance()) break;
  }
  return error_;
}

// Ends where the current part ends, so a DecryptingSource on top sees one part as its whole input.
// It follows the PackedSource, so one view serves all parts.
class PartwiseDecryption::PartView final : public ByteSource {
 public:
  explicit PartView(PackedSource& packed) : packed_(packed) {}
  size_t read(uint8_t* dst, size_t n) override { return packed_.readPart(dst, n); }

 private:
  PackedSource& packed_;
};

PartwiseDecryption::PartwiseDecryption(PackedSource& packed, DecryptorFor decryptorFor)
    : packed_(packed), decryptorFor_(std::move(decryptorFor)), view_(std::make_unique<PartView>(packed)) {}

// Defined here because destroying view_ needs the complete PartView.
PartwiseDecryption::~PartwiseDecryption() = default;

size_t PartwiseDecryption::read(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (done < n && !failed_) {
    if (!current_) {
      // The PackedSource already stands at the first part; calling nextPart() on the first round
      // would skip it.
      if (started_ && !packed_.nextPart()) break;
      started_ = true;
      std::unique_ptr<crypto::BlockDecryptor> decryptor = decryptorFor_(packed_.lastPart());
      if (!decryptor) {
        failed_ = true;
        break;
      }
      current_ = std::make_unique<crypto::DecryptingSource>(*view_, std::move(decryptor));
    }
    const size_t got = current_->read(dst + done, n - done);
    done += got;
    if (got > 0) continue;
    // This part is done. A part that continues must end on a whole block,
    // or its plain bytes would not meet the next part's.
    if (packed_.lastPart().splitAfter && current_->partialBlock()) failed_ = true;
    // Without a current source, the next round moves to the following part and asks for its
    // decryptor.
    current_.reset();
    // A read error ends the stream without setting failed_, so a caller has to look at the
    // PackedSource's error() as well.
    if (!packed_.lastPart().splitAfter || packed_.error() != 0) break;
  }
  return done;
}

}  // namespace vellumox::engine
