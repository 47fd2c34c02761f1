#include "memory/large_memory.hpp"

#include <sys/mman.h>

namespace vellumox::engine {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

LargeMemory::LargeMemory(size_t bytes) {
  if (bytes == 0) return;
  // From a quarter of a huge page on, whole huge pages are taken, starting on
  // a huge-page boundary: one fault for 2 MiB costs less than 128 for 512 KiB.
  const bool huge = bytes >= kHugePage / 4;
  const size_t length = huge ? (bytes + kHugePage - 1) / kHugePage * kHugePage : bytes;
  const size_t mapped = huge ? length + kHugePage : length;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  mapping_ = p;
  mappedSize_ = mapped;
  auto start = reinterpret_cast<uintptr_t>(p);
  if (huge) {
    start = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);  // a hint; refused is fine
  }
  data_ = reinterpret_cast<uint8_t*>(start);
  size_ = bytes;
}

LargeMemory::~LargeMemory() {
  if (mapping_) ::munmap(mapping_, mappedSize_);
}

}  // namespace vellumox::engine
