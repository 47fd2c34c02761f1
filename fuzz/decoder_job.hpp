// The decoder targets' input: a few job parameters in the first bytes, then
// the packed stream. The same layout is written by make_seeds.py.
//
//   byte 0     flags: bit 0 size unknown, bit 1 decode the stream a second
//              time as a solid continuation, bit 2 the newer RAR 5 version
//   byte 1     dictionary size as a power of two (taken modulo 40)
//   bytes 2-5  unpacked size, little endian
//   byte 6     method version for the RAR 4 family (15, 20, 26, 29, 36)
//   bytes 7-   packed data
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/decompressor.hpp"
#include "io/byte_order.hpp"
#include "io/stream.hpp"

namespace vellumox::fuzz {

inline constexpr size_t kJobHeaderSize = 7;
// Enough to exercise window wrap-around without making single runs slow.
inline constexpr uint64_t kMaxOutput = uint64_t{4} << 20;

struct DecoderInput {
  engine::UnpackJob job;
  bool secondSolidRun = false;
  const uint8_t* packed = nullptr;
  size_t packedSize = 0;
};

inline bool parseDecoderInput(const uint8_t* data, size_t size, DecoderInput& in) {
  if (size < kJobHeaderSize) return false;
  const uint8_t flags = data[0];
  in.job.unpackedSizeKnown = (flags & 1) == 0;
  in.secondSolidRun = (flags & 2) != 0;
  in.job.dictionarySize = uint64_t{1} << (data[1] % 40);
  in.job.unpackedSize = engine::load32(data + 2);
  in.job.version = data[6];
  in.packed = data + kJobHeaderSize;
  in.packedSize = size - kJobHeaderSize;
  return true;
}

// Counts what a decoder writes and holds it to the job: a decoder must never
// hand out more than the declared unpacked size.
class CheckingSink final : public engine::ByteSink {
 public:
  explicit CheckingSink(const engine::UnpackJob& job) : job_(job) {}
  bool write(const uint8_t* data, size_t n) override {
    if (n && !data) std::abort();
    written_ += n;
    if (job_.unpackedSizeKnown && written_ > job_.unpackedSize) std::abort();
    // Touch the bytes so the sanitizer sees a read of every one handed out.
    for (size_t i = 0; i < n; ++i) checksum_ += data[i];
    return written_ < kMaxOutput;
  }
  uint64_t written() const { return written_; }

 private:
  const engine::UnpackJob& job_;
  uint64_t written_ = 0;
  uint64_t checksum_ = 0;
};

// Runs one job. Ending short of the declared size is the container's to
// catch (it compares the count); writing past it is the decoder's fault.
inline engine::UnpackStatus runJob(engine::Decompressor& decoder, engine::ByteSource& source,
                                   const engine::UnpackJob& job) {
  CheckingSink sink(job);
  return decoder.unpack(source, sink, job);
}

inline engine::UnpackStatus runJob(engine::Decompressor& decoder, const uint8_t* packed, size_t size,
                                   const engine::UnpackJob& job) {
  engine::MemorySource source(packed, size);
  return runJob(decoder, source, job);
}

}  // namespace vellumox::fuzz
