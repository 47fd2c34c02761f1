// The transforms that undo the compressor's preprocessing of executable code
// and tabular data. They run on a copy of a window range as it is written out;
// the window itself keeps the unfiltered bytes that matches refer to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellumox::engine::rar5 {

enum class FilterType : uint8_t { Delta = 0, E8 = 1, E8E9 = 2, Arm = 3 };

// Largest range one filter may cover.
inline constexpr uint32_t kMaxFilterLength = 0x400000;
// Pending filters at a time; more in one stream means damage.
inline constexpr size_t kMaxPendingFilters = 8192;

struct Filter {
  uint64_t start = 0;  // absolute window position
  uint32_t length = 0;
  FilterType type = FilterType::Delta;
  uint8_t channels = 0;  // delta only
  uint64_t end() const { return start + length; }
};

// Applies `f` to `length` bytes of `data` in place (delta: from `data` into
// `scratch`, returning the buffer that holds the result). `fileOffset` is the
// range's position within the entry, which the branch filters address from.
uint8_t* applyFilter(const Filter& f, uint8_t* data, uint8_t* scratch, uint64_t fileOffset);

}  // namespace vellumox::engine::rar5
