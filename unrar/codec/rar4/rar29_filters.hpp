// Filters of the 2.9 method. The stream carries small programs for a virtual
// machine that post-process blocks of the window before they are written. We
// run no virtual machine: the programs the archivers actually emit are
// recognised by their fingerprint and applied natively; anything else is an
// unknown method.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/decompressor.hpp"

namespace vellumox::engine::rar29 {

// The virtual machine's memory: a filter block is loaded at address 0 and must
// stay below the machine's global data area.
inline constexpr uint32_t kVmMemorySize = 0x40000;
inline constexpr uint32_t kVmGlobalAddress = 0x3C000;
inline constexpr uint32_t kVmGlobalSize = 0x2000;
inline constexpr uint32_t kVmFixedGlobalSize = 0x40;

enum class FilterKind : uint8_t { E8, E8E9, Itanium, Delta, Rgb, Audio };

// One scheduled application of a filter to a window range.
struct PendingFilter {
  uint32_t blockStart = 0;  // window position
  uint32_t blockLength = 0;
  bool nextWindow = false;  // starts only after the write position wraps
  FilterKind kind = FilterKind::E8;
  std::array<uint32_t, 7> registers{};  // initial r0..r6
};

// The filter programs defined so far in the stream and the applications
// waiting for their block to be decoded.
class FilterSchedule {
 public:
  // Parses one filter record (the first byte and the bytes that follow it)
  // and schedules it; a program we do not recognise is an unknown method.
  // `unpPtr`/`wrPtr` are the decode and write positions; `mask` the window mask.
  [[nodiscard]] UnpackStatus add(uint8_t firstByte, const uint8_t* code, size_t size, uint32_t unpPtr, uint32_t wrPtr,
                                 uint32_t mask);

  // Forgets the applications pending (entry start); a non-solid start also
  // forgets the programs.
  void reset(bool keepPrograms);

  std::vector<PendingFilter>& pending() { return pending_; }
  // Compacts pending() after applied entries were erased from the front.
  bool empty() const { return pending_.empty(); }

 private:
  struct Program {
    FilterKind kind;
    uint32_t lastLength = 0;
    uint32_t execCount = 0;
  };
  std::vector<Program> programs_;
  std::vector<PendingFilter> pending_;
  size_t lastProgram_ = 0;
};

// Runs `f` over `mem` (kVmMemorySize bytes plus slack, the block at offset 0).
// `fileOffset` is the number of bytes of this entry written before the block.
// On success sets the filtered data's offset inside `mem` and its size.
bool applyFilter(const PendingFilter& f, uint8_t* mem, uint32_t fileOffset, uint32_t& outOffset, uint32_t& outSize);

}  // namespace vellumox::engine::rar29
