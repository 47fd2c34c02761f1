/*
 * Serves packed bytes from a fixed range of one file, with a position of its own. The constructor
 * clips the range to the file's size and remembers having done so. read() then drains a buffer,
 * refills it through fill(), or bypasses it for large requests. Once an error is set, later reads
 * return 0.
 */
#include "pipeline/range_source.hpp"

#include <algorithm>
#include <cstring>

#include "failure/failure.hpp"
#include "vellumox/rar_interface.h"

namespace vellumox::engine {

RangeSource::RangeSource(std::shared_ptr<const BufferedFile> file, uint64_t offset, uint64_t size, unsigned volume,
                         std::string volumeName, std::shared_ptr<BlockPool> buffers)
    : file_(std::move(file)),
      position_(offset),
      remaining_(size),
      volume_(volume),
      volumeName_(std::move(volumeName)),
      buffers_(std::move(buffers)) {
  const uint64_t fileSize = file_->size();
  // An offset past the end gives 0 instead of a wrapped unsigned difference. In a 1000-byte file,
  // offset 900 with size 300 leaves 100 readable bytes and marks the range truncated.
  const uint64_t available = offset <= fileSize ? fileSize - offset : 0;
  if (remaining_ > available) {
    remaining_ = available;
    truncated_ = true;
  }
}

RangeSource::~RangeSource() {
  // ownBuffer_ is empty only when buffer_ was borrowed, so the vector's memory never goes to the
  // pool.
  if (buffers_ && buffer_ && ownBuffer_.empty()) buffers_->give({buffer_});
}

size_t RangeSource::fill(uint8_t* dst, size_t n) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
  const size_t got = file_->readAt(position_, dst, want);
  position_ += got;
  remaining_ -= got;
  if (got < want) error_ = ERAR_EREAD;  // noted by the file
  return got;
}

size_t RangeSource::read(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (done < n && error_ == 0) {
    if (begin_ < end_) {
      const size_t step = std::min(n - done, end_ - begin_);
      std::memcpy(dst + done, buffer_ + begin_, step);
      begin_ += step;
      done += step;
      continue;
    }
    // Truncation is reported only when a read wants more than the readable bytes, so those are
    // delivered first. A range that fitted the file just gives a short count.
    if (remaining_ == 0) {
      if (truncated_)
        error_ =
            failVolume(ERAR_BAD_DATA, RAR_REASON_TRUNCATED, volume_, volumeName_,
                       volume_ > 1 ? "volume " + std::to_string(volume_) + " ends early" : "the archive ends early");
      break;
    }
    // Large requests skip the extra copy. With 300 KiB left, a 16 KiB read fills the buffer, while
    // one of 256 KiB goes straight to dst.
    if (n - done >= kBufferSize || n - done >= remaining_) {
      done += fill(dst + done, n - done);
      continue;
    }
    if (!buffer_) {
      if (buffers_ && buffers_->blockSize() >= kBufferSize) buffer_ = buffers_->take();
      if (!buffer_) {
        ownBuffer_.resize(kBufferSize);
        buffer_ = ownBuffer_.data();
      }
      bufferSize_ = kBufferSize;
    }
    begin_ = 0;
    end_ = fill(buffer_, bufferSize_);
  }
  return done;
}

}  // namespace vellumox::engine
