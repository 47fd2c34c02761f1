#include "check/crc32.hpp"

#include <zlib.h>

#include <algorithm>

namespace vellumox::engine {

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size) {
  uLong value = crc;
  // zlib takes 32-bit lengths.
  while (size > 0) {
    const size_t step = std::min<size_t>(size, uInt(1) << 30);
    value = ::crc32(value, data, static_cast<uInt>(step));
    data += step;
    size -= step;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace vellumox::engine
