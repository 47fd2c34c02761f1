// Byte streams between the archive container and the decoders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellumox::engine {

// Packed bytes of one entry (across volumes, already decrypted). read() returns
// fewer bytes than asked only at the end of the entry's data or on a failure
// that the source itself records for the engine to report.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual size_t read(uint8_t* dst, size_t n) = 0;
};

// Unpacked bytes of one entry. write() returns false to stop the decoder: the
// caller aborted, or the data could not be stored; the sink knows which.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool write(const uint8_t* data, size_t n) = 0;
};

}  // namespace vellumox::engine
