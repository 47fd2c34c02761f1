/*
 * Turns filter records into scheduled block transforms and carries those transforms out on a
 * decoded block. FilterSchedule::add parses a record with RecordBits, finds or defines the program
 * it names, fills the registers and queues a PendingFilter; a program's kind is fixed once, by
 * fingerprint, and later records reuse it by index. applyFilter then dispatches on that kind,
 * taking the block size and parameters from the registers. The E8, E8E9 and Itanium transforms
 * work in place, while Delta, Rgb and Audio read the block at offset 0 and write the result right
 * behind it.
 */
#include "codec/rar4/rar29_filters.hpp"

#include <cstdlib>
#include <cstring>

#include "check/crc32.hpp"

#include "io/byte_order.hpp"

namespace vellumox::engine::rar29 {
namespace {

constexpr size_t kMaxPrograms = 1024;
constexpr size_t kMaxPending = 8192;
// Addresses in E8 blocks are treated as positions in a virtual file of 16 MiB.
constexpr uint32_t kFileSizeE8 = 0x1000000;

// Big-endian bit reader over one filter record; reads past its end yield
// zeros and are reported by overrun().
class RecordBits {
 public:
  RecordBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Three bytes are loaded so that 16 bits remain at any bit offset. At pos_ 13 the load starts at
  // byte 1 and shifts right by 3, which leaves the five consumed bits above the mask.
  uint32_t peek16() const {
    uint32_t v = 0;
    size_t byte = pos_ >> 3;
    for (size_t i = 0; i < 3; ++i) v = (v << 8) | (byte + i < size_ ? data_[byte + i] : 0);
    return (v >> (8 - (pos_ & 7))) & 0xFFFF;
  }
  void skip(unsigned n) { pos_ += n; }
  uint32_t bits(unsigned n) {  // n <= 16
    uint32_t v = peek16() >> (16 - n);
    skip(n);
    return v;
  }
  // The variable-length numbers of filter records.
  uint32_t number() {
    // The top two bits select the form: 00 holds 4 bits, 01 holds 8, 10 holds 16 and 11 holds 32.
    // An 8-bit form whose upper four bits are zero would duplicate the 4-bit form, so it codes
    // small negative numbers instead: 0x43F8 takes 14 bits and gives 0xFFFFFFFE, or -2.
    uint32_t v = peek16();
    switch (v & 0xC000) {
      case 0: skip(6); return (v >> 10) & 0xF;
      case 0x4000:
        if ((v & 0x3C00) == 0) {
          skip(14);
          return 0xFFFFFF00 | ((v >> 2) & 0xFF);
        }
        skip(10);
        return (v >> 6) & 0xFF;
      case 0x8000: skip(2); return bits(16);
      default: {
        skip(2);
        // The high half needs its own statement, because the order of two bits() calls within one
        // expression is unspecified.
        uint32_t hi = bits(16);
        return (hi << 16) | bits(16);
      }
    }
  }
  bool overrun() const { return pos_ > size_ * 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

struct Fingerprint {
  uint32_t length;
  uint32_t crc;
  FilterKind kind;
};

// The programs the archivers emit, by length and CRC32 of their bytecode.
// clang-format off
constexpr Fingerprint kKnownPrograms[] = {
    {53, 0xAD576887, FilterKind::E8},     {57, 0x3CD7E57E, FilterKind::E8E9},
    {120, 0x3769893F, FilterKind::Itanium}, {29, 0x0E06077D, FilterKind::Delta},
    {149, 0x1C2C5DC8, FilterKind::Rgb},   {216, 0xBC85E701, FilterKind::Audio},
};
// clang-format on

// Call targets were made absolute by the archiver; turn them back into relative ones.
bool runE8(uint8_t* data, uint32_t size, uint32_t fileOffset, bool alsoE9) {
  // The lower bound also keeps the unsigned size - 4 below from wrapping.
  if (size < 4 || size > kVmMemorySize) return false;
  const uint8_t second = alsoE9 ? 0xE9 : 0xE8;
  // An opcode is examined only if its four address bytes lie inside the block, so the last
  // position tried is size - 5.
  for (uint32_t pos = 0; pos < size - 4;) {
    uint8_t b = data[pos++];
    if (b != 0xE8 && b != second) continue;
    uint32_t offset = pos + fileOffset;
    uint32_t addr = load32(data + pos);
    // An address from 0 up to 16 MiB loses the position of its operand: with fileOffset 0 and the
    // operand at 0x10, 0x110 becomes 0x100. A negative address that reaches zero or more once the
    // position is added gains 16 MiB. Other values were not converted and stay as they are.
    if (addr & 0x80000000u) {
      if (((addr + offset) & 0x80000000u) == 0) store32(data + pos, addr + kFileSizeE8);
    } else if ((addr - kFileSizeE8) & 0x80000000u) {
      store32(data + pos, addr - offset);
    }
    // Steps over the operand, so its bytes are not taken for opcodes.
    pos += 4;
  }
  return true;
}

// The field must fit the 32 bits loaded from its first byte: 20 bits at a bit offset of up to 7
// need 27. A count of 0 would shift by 32, which is undefined.
uint32_t itaniumGet(const uint8_t* data, uint32_t bitPos, uint32_t count) {
  uint32_t v = load32(data + bitPos / 8) >> (bitPos & 7);
  return v & (0xFFFFFFFFu >> (32 - count));
}
void itaniumSet(uint8_t* data, uint32_t value, uint32_t bitPos, uint32_t count) {
  uint8_t* p = data + bitPos / 8;
  uint32_t keep = ~((0xFFFFFFFFu >> (32 - count)) << (bitPos & 7));
  uint32_t v = (load32(p) & keep) | (value << (bitPos & 7));
  store32(p, v);
}

bool runItanium(uint8_t* data, uint32_t size, uint32_t fileOffset) {
  if (size < 21 || size > kVmMemorySize) return false;
  static constexpr uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  fileOffset >>= 4;
  // Works in 16-byte bundles, and fileOffset, already divided by 16, counts bundles as well.
  // Stopping 21 bytes before the end keeps the four-byte loads of the last slot inside the block.
  for (uint32_t pos = 0; pos < size - 21; pos += 16, data += 16, ++fileOffset) {
    int tmpl = (data[0] & 0x1F) - 0x10;
    if (tmpl < 0) continue;
    uint8_t mask = kMasks[tmpl];
    for (uint32_t slot = 0; slot < 3; ++slot) {
      if (!(mask & (1u << slot))) continue;
      // A bundle is a 5-bit template followed by three 41-bit slots, so slot 1 starts at bit 46.
      uint32_t start = slot * 41 + 5;
      if (itaniumGet(data, start + 37, 4) != 5) continue;
      uint32_t target = itaniumGet(data, start + 13, 20);
      // The target is counted in bundles, so the bundle's own number is subtracted modulo 2^20.
      itaniumSet(data, (target - fileOffset) & 0xFFFFF, start + 13, 20);
    }
  }
  return true;
}

// Channels were stored one after another as byte differences.
bool runDelta(uint8_t* mem, uint32_t size, uint32_t channels) {
  // Output goes behind the input, so a block may fill at most half the memory.
  if (size > kVmMemorySize / 2 || channels == 0 || channels > 1024) return false;
  const uint8_t* src = mem;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint8_t prev = 0;
    // Each output byte is the previous one of its channel minus the next input byte. With two
    // channels and size 4, the first channel fills offsets 4 and 6, the second 5 and 7.
    for (uint32_t dst = size + ch; dst < 2 * size; dst += channels) mem[dst] = prev -= *src++;
  }
  return true;
}

bool runRgb(uint8_t* mem, uint32_t size, uint32_t widthField, uint32_t posR) {
  // A field below 3 wraps to a huge width, which the next check rejects.
  uint32_t width = widthField - 3;
  if (size > kVmMemorySize / 2 || size < 3 || width > size || posR > 2) return false;
  const uint8_t* src = mem;
  uint8_t* dst = mem + size;
  for (uint32_t ch = 0; ch < 3; ++ch) {
    uint32_t prev = 0;
    for (uint32_t i = ch; i < size; i += 3) {
      uint32_t predicted = prev;
      // From here on both the byte above and the one above and to the left exist; earlier bytes
      // are predicted from the left alone.
      if (i >= width + 3) {
        uint32_t up = dst[i - width];
        uint32_t upLeft = dst[i - width - 3];
        // This is the Paeth predictor known from PNG; ties favour left, then up. With left 10, up
        // 20 and up-left 10 the guess is 20, so up wins.
        uint32_t guess = prev + up - upLeft;
        int pa = std::abs(static_cast<int>(guess - prev));
        int pb = std::abs(static_cast<int>(guess - up));
        int pc = std::abs(static_cast<int>(guess - upLeft));
        predicted = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? up : upLeft);
      }
      prev = static_cast<uint8_t>(predicted - *src++);
      dst[i] = static_cast<uint8_t>(prev);
    }
  }
  // Green is added back after all three channels are decoded, since the prediction above works on
  // the values without it.
  for (uint32_t i = posR; i + 2 < size; i += 3) {
    uint8_t g = dst[i + 1];
    dst[i] = static_cast<uint8_t>(dst[i] + g);
    dst[i + 2] = static_cast<uint8_t>(dst[i + 2] + g);
  }
  return true;
}

// Adaptive linear prediction per channel, weights retuned every 32 samples.
bool runAudio(uint8_t* mem, uint32_t size, uint32_t channels) {
  if (size > kVmMemorySize / 2 || channels == 0 || channels > 128) return false;
  const uint8_t* src = mem;
  uint8_t* dst = mem + size;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint32_t prevByte = 0;
    int32_t prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    for (uint32_t i = ch, count = 0; i < size; i += channels, ++count) {
      // Oldest first: d3 and d2 must take the former d2 and d1 before those are replaced.
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      // The weights are in eighths, hence the factor 8 here and the shift by 3 below.
      uint32_t predicted = 8 * prevByte + static_cast<uint32_t>(k1 * d1 + k2 * d2 + k3 * d3);
      predicted = (predicted >> 3) & 0xFF;
      uint32_t cur = *src++;
      predicted = (predicted - cur) & 0xFF;
      dst[i] = static_cast<uint8_t>(predicted);
      prevDelta = static_cast<int8_t>(predicted - prevByte);
      prevByte = predicted;
      // dif[0] sums the error with the present weights, the other entries the error had one weight
      // been a step lower (odd index) or higher (even index).
      int32_t d = static_cast<int8_t>(cur) * 8;
      dif[0] += std::abs(d);
      dif[1] += std::abs(d - d1);
      dif[2] += std::abs(d + d1);
      dif[3] += std::abs(d - d2);
      dif[4] += std::abs(d + d2);
      dif[5] += std::abs(d - d3);
      dif[6] += std::abs(d + d3);
      // This also runs on the first sample, where all sums are equal; the strict comparison then
      // keeps best at 0 and the weights unchanged.
      if ((count & 0x1F) == 0) {
        uint32_t minDif = dif[0], best = 0;
        dif[0] = 0;
        for (uint32_t j = 1; j < 7; ++j) {
          if (dif[j] < minDif) {
            minDif = dif[j];
            best = j;
          }
          dif[j] = 0;
        }
        // clang-format off
        switch (best) {
          case 1: if (k1 >= -16) --k1; break;
          case 2: if (k1 < 16) ++k1; break;
          case 3: if (k2 >= -16) --k2; break;
          case 4: if (k2 < 16) ++k2; break;
          case 5: if (k3 >= -16) --k3; break;
          case 6: if (k3 < 16) ++k3; break;
          default: break;
        }
        // clang-format on
      }
    }
  }
  return true;
}

}  // namespace

void FilterSchedule::reset(bool keepPrograms) {
  pending_.clear();
  if (!keepPrograms) {
    programs_.clear();
    // The index must not point past the emptied list, as add() starts from it when a record names
    // no program.
    lastProgram_ = 0;
  }
}

UnpackStatus FilterSchedule::add(uint8_t firstByte, const uint8_t* code, size_t size, uint32_t unpPtr, uint32_t wrPtr,
                                 uint32_t mask) {
  RecordBits in(code, size);
  size_t index = lastProgram_;
  if (firstByte & 0x80) {
    uint32_t n = in.number();
    if (n == 0) {
      reset(false);
      index = 0;
    } else {
      // Numbers are one-based, with 0 meaning that all programs are dropped and numbering
      // restarts. An index equal to the list size defines the next program, and a larger one is an
      // error.
      index = n - 1;
    }
  }
  if (index > programs_.size()) return UnpackStatus::BadData;
  lastProgram_ = index;
  const bool isNew = index == programs_.size();
  if (isNew) {
    if (index >= kMaxPrograms) return UnpackStatus::BadData;
    // The kind is a placeholder until the bytecode further on in the record has been recognised.
    programs_.push_back(Program{FilterKind::E8});
  } else {
    ++programs_[index].execCount;
  }
  if (pending_.size() >= kMaxPending) return UnpackStatus::BadData;
  // Taken after push_back, which may move the vector's elements.
  Program& program = programs_[index];

  PendingFilter f;
  uint32_t relativeStart = in.number();
  if (firstByte & 0x40) relativeStart += 258;
  f.blockStart = (relativeStart + unpPtr) & mask;
  if (firstByte & 0x20) {
    f.blockLength = in.number();
    program.lastLength = f.blockLength;
  } else {
    f.blockLength = program.lastLength;
  }
  // The block lies beyond the data not yet written: it belongs to the next
  // pass over the window.
  f.nextWindow = wrPtr != unpPtr && ((wrPtr - unpPtr) & mask) <= relativeStart;

  // Defaults go in before the record's own values, which can replace any of them, including the
  // block length in register 4.
  f.registers[3] = kVmGlobalAddress;
  f.registers[4] = f.blockLength;
  f.registers[5] = program.execCount;
  if (firstByte & 0x10) {
    uint32_t initMask = in.bits(7);
    for (unsigned i = 0; i < 7; ++i)
      if (initMask & (1u << i)) f.registers[i] = in.number();
  }

  if (isNew) {
    uint32_t codeSize = in.number();
    if (codeSize == 0 || codeSize >= 0x10000) return UnpackStatus::BadData;
    std::vector<uint8_t> bytecode(codeSize);
    for (auto& b : bytecode) b = static_cast<uint8_t>(in.bits(8));
    if (in.overrun()) return UnpackStatus::BadData;
    uint32_t crc = crc32Of(bytecode.data(), codeSize);
    bool known = false;
    for (const auto& p : kKnownPrograms) {
      if (p.length == codeSize && p.crc == crc) {
        program.kind = p.kind;
        known = true;
      }
    }
    if (!known) return UnpackStatus::UnknownMethod;
  }
  f.kind = program.kind;

  if (firstByte & 0x08) {
    // Global data for the program: the native filters take their parameters
    // from the registers, so it is only skipped.
    uint32_t dataSize = in.number();
    if (dataSize > kVmGlobalSize - kVmFixedGlobalSize) return UnpackStatus::BadData;
    for (uint32_t i = 0; i < dataSize; ++i) in.skip(8);
  }
  if (in.overrun()) return UnpackStatus::BadData;
  if (f.blockLength > kVmMemorySize) return UnpackStatus::BadData;
  pending_.push_back(f);
  return UnpackStatus::Ok;
}

bool applyFilter(const PendingFilter& f, uint8_t* mem, uint32_t fileOffset, uint32_t& outOffset, uint32_t& outSize) {
  // The size comes from the register, which the record may have set to something other than
  // blockLength; each transform checks it against its own limits.
  const uint32_t size = f.registers[4];
  outOffset = 0;
  outSize = size;
  switch (f.kind) {
    case FilterKind::E8: return runE8(mem, size, fileOffset, false);
    case FilterKind::E8E9: return runE8(mem, size, fileOffset, true);
    case FilterKind::Itanium: return runItanium(mem, size, fileOffset);
    case FilterKind::Delta: outOffset = size; return runDelta(mem, size, f.registers[0]);
    case FilterKind::Rgb: outOffset = size; return runRgb(mem, size, f.registers[0], f.registers[1]);
    case FilterKind::Audio: outOffset = size; return runAudio(mem, size, f.registers[0]);
  }
  return false;
}

}  // namespace vellumox::engine::rar29
