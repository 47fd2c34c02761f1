// The decoders' common face: the container hands each entry's packed stream to
// one Decompressor per archive and format family, so solid state (window,
// tables, models) carries over from one entry to the next.
#pragma once

#include <cstdint>
#include <memory>

#include "io/stream.hpp"
#include "vellumox/rar_interface.h"

namespace vellumox::engine {

// Every decoder step answers with one; dropping it would lose a failure.
// (clang-format misreads an attribute on an enum.)
// clang-format off
enum class [[nodiscard]] UnpackStatus {
  Ok,
  BadData,        // corrupt or truncated stream
  OutOfMemory,    // dictionary or model larger than the memory limit
  UnknownMethod,  // a method, version or filter program we do not decode
  Stopped,        // the sink refused more data
};
// clang-format on

// The interface code for a decoder's answer; `stopCode` is why the sink refused more data (the sink knows).
inline int unpackCode(UnpackStatus status, int stopCode) {
  switch (status) {
    case UnpackStatus::Ok: return ERAR_SUCCESS;
    case UnpackStatus::BadData: return ERAR_BAD_DATA;
    case UnpackStatus::OutOfMemory: return ERAR_NO_MEMORY;
    case UnpackStatus::UnknownMethod: return ERAR_UNKNOWN_FORMAT;
    case UnpackStatus::Stopped: return stopCode != ERAR_SUCCESS ? stopCode : ERAR_UNKNOWN;
  }
  return ERAR_UNKNOWN;
}

struct UnpackJob {
  uint64_t unpackedSize = 0;
  bool unpackedSizeKnown = true;
  bool solid = false;           // continue from the previous entry's state
  uint64_t dictionarySize = 0;  // window size from the header, in bytes
  unsigned version = 0;         // RAR 1.5-4.x: UnpVer (15, 20, 26, 29, 36); RAR 5: 50 or 70
};

struct MemoryLimit {
  // Largest window or model the engine allocates; larger requests fail with OutOfMemory.
  uint64_t maxBytes = uint64_t{1} << 32;
};

class Decompressor {
 public:
  virtual ~Decompressor() = default;
  // Decodes one entry: reads from `in` and writes exactly the unpacked bytes to `out`.
  [[nodiscard]] virtual UnpackStatus unpack(ByteSource& in, ByteSink& out, const UnpackJob& job) = 0;
};

std::unique_ptr<Decompressor> makeRar5Decompressor(const MemoryLimit& limit);
std::unique_ptr<Decompressor> makeRar4Decompressor(const MemoryLimit& limit);

}  // namespace vellumox::engine
