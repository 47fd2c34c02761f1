#include "check/crc32.hpp"

#include <libdeflate.h>

namespace vellumox::engine {

// libdeflate folds with carry-less multiplication where the processor has it:
// several times zlib's table-driven rate, and every extracted byte passes here.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size) { return ::libdeflate_crc32(crc, data, size); }

}  // namespace vellumox::engine
