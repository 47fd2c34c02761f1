// CRC32 as both archive generations use it (the zlib polynomial).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellumox::engine {

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size);
inline uint32_t crc32Of(const uint8_t* data, size_t size) { return crc32Update(0, data, size); }

// The byte-at-a-time table of the same polynomial (the oldest cipher is built on it).
const uint32_t* crc32Table();

namespace crc32 {
// Below this, the folding kernel's set-up costs more than it saves.
inline constexpr size_t kMinVpclmulSize = 1024;
// The 512-bit folding kernel (crc32_vpclmul.cpp); only where vpclmulAvailable().
uint32_t updateVpclmul(uint32_t crc, const uint8_t* data, size_t size);
bool vpclmulAvailable();
}  // namespace crc32

}  // namespace vellumox::engine
