// CRC32 as both archive generations use it (the zlib polynomial).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellumox::engine {

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size);
inline uint32_t crc32Of(const uint8_t* data, size_t size) { return crc32Update(0, data, size); }

}  // namespace vellumox::engine
