#include "check/crc32.hpp"

#include <libdeflate.h>

#include <array>

namespace vellumox::engine {

bool crc32::vpclmulAvailable() {
#if defined(__x86_64__)
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                                __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("pclmul");
  return available;
#else
  return false;
#endif
}

// Every extracted byte passes here. libdeflate folds with 128-bit carry-less
// multiplication where the processor has it, several times zlib's table-driven
// rate; on long pieces the 512-bit kernel folds four times as much per step.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size) {
#if defined(__x86_64__)
  if (size >= crc32::kMinVpclmulSize && crc32::vpclmulAvailable()) return crc32::updateVpclmul(crc, data, size);
#endif
  return ::libdeflate_crc32(crc, data, size);
}

const uint32_t* crc32Table() {
  static constexpr auto kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  return kTable.data();
}

}  // namespace vellumox::engine
