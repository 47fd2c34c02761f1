#include "check/crc32.hpp"

#include <libdeflate.h>

#include <array>

namespace vellumox::engine {

// libdeflate folds with carry-less multiplication where the processor has it:
// several times zlib's table-driven rate, and every extracted byte passes here.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size) { return ::libdeflate_crc32(crc, data, size); }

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
