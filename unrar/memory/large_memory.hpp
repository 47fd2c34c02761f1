// Memory for large buffers (decoder windows and models, read buffers, the
// pipeline's blocks): mapped from the system, zero-filled, and in huge pages
// where the system offers them. Fresh memory is otherwise faulted in a 4 KiB
// page at a time, and on virtual machines each fault costs several
// microseconds: for a 32 MiB window that was a third of an extraction's time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vellumox::engine {

class LargeMemory {
 public:
  LargeMemory() = default;
  // Empty (data() null) when the system refuses the memory.
  explicit LargeMemory(size_t bytes);
  ~LargeMemory();
  LargeMemory(LargeMemory&& other) noexcept { swap(other); }
  LargeMemory& operator=(LargeMemory&& other) noexcept {
    LargeMemory moved(std::move(other));
    swap(moved);
    return *this;
  }
  LargeMemory(const LargeMemory&) = delete;
  LargeMemory& operator=(const LargeMemory&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void swap(LargeMemory& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapping_, other.mapping_);
    std::swap(mappedSize_, other.mappedSize_);
  }

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;
  size_t mappedSize_ = 0;
};

}  // namespace vellumox::engine
