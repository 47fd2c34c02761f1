/*
 * Undoes the transform on one filter range after it is copied out of the window, so later matches
 * still refer to the untransformed bytes. The x86 and ARM cases rewrite the copy in place; delta
 * reorders bytes and needs a second buffer, so callers must use the returned pointer.
 */
#include "codec/rar5/rar5_filters.hpp"

#include <cstring>

#include "io/byte_order.hpp"

namespace vellumox::engine::rar5 {

namespace {

// Call and jump targets were made absolute (modulo 16 MiB) by the compressor.
void undoX86(uint8_t* data, uint32_t length, uint32_t fileOffset, bool alsoE9) {
  constexpr uint32_t kFileSize = 0x1000000;
  const uint8_t second = alsoE9 ? 0xe9 : 0xe8;
  for (uint32_t pos = 0; pos + 4 < length;) {
    uint8_t op = data[pos++];
    if (op != 0xe8 && op != second) continue;
    uint32_t offset = (pos + fileOffset) % kFileSize;
    uint32_t addr = load32(data + pos);
    if (addr & 0x80000000u) {
      // A negative value is changed only if adding the offset makes it non-negative: at offset
      // 0x1000, -0x10 becomes 0xFFFFF0.
      if (((addr + offset) & 0x80000000u) == 0) store32(data + pos, addr + kFileSize);
    } else if ((addr - kFileSize) & 0x80000000u) {
      store32(data + pos, addr - offset);
    }
    // Operand bytes are skipped so that none is taken for an opcode.
    pos += 4;
  }
}

// BL instructions (condition "always") had their word offsets made absolute.
void undoArm(uint8_t* data, uint32_t length, uint32_t fileOffset) {
  for (uint32_t pos = 0; pos + 3 < length; pos += 4) {
    uint8_t* d = data + pos;
    if (d[3] != 0xeb) continue;
    uint32_t offset = d[0] | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16;
    // Only the low 24 bits are stored back, so a borrow wraps harmlessly.
    offset -= (fileOffset + pos) / 4;
    d[0] = static_cast<uint8_t>(offset);
    d[1] = static_cast<uint8_t>(offset >> 8);
    d[2] = static_cast<uint8_t>(offset >> 16);
  }
}

// Each channel's bytes are stored together as differences from their predecessor.
void undoDelta(const uint8_t* src, uint8_t* dst, uint32_t length, unsigned channels) {
  uint32_t in = 0;
  for (unsigned c = 0; c < channels; ++c) {
    uint8_t prev = 0;
    // With 2 channels and length 5, the first three source bytes fill 0, 2, 4 and the rest 1, 3.
    for (uint32_t out = c; out < length; out += channels) {
      prev = static_cast<uint8_t>(prev - src[in++]);
      dst[out] = prev;
    }
  }
}

}  // namespace

uint8_t* applyFilter(const Filter& f, uint8_t* data, uint8_t* scratch, uint64_t fileOffset) {
  switch (f.type) {
    case FilterType::Delta: undoDelta(data, scratch, f.length, f.channels); return scratch;
    case FilterType::E8:
    case FilterType::E8E9:
      undoX86(data, f.length, static_cast<uint32_t>(fileOffset), f.type == FilterType::E8E9);
      return data;
    case FilterType::Arm: undoArm(data, f.length, static_cast<uint32_t>(fileOffset)); return data;
  }
  return data;
}

}  // namespace vellumox::engine::rar5
