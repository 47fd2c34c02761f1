// The PPMd model's memory: one arena of 12-byte units addressed by 32-bit
// offsets, with a text area growing up from the bottom, contexts taken from the
// top and free lists per block size. The unit size and the allocation order are
// part of the format: the encoder restarts its model exactly when this memory
// runs out, so the decoder must run out at the same symbol.
//
// Every access goes through checked accessors: an offset outside the arena
// reads as zero, drops the write and marks the arena faulted, so a model
// damaged by hostile data can end the stream but never touch foreign memory.
#pragma once

#include "memory/large_memory.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vellumox::engine::ppmd {

class SubAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kIndexes = 38;

  SubAllocator();

  // A heap of `bytes` (reused when the size is unchanged). False when it cannot be had.
  [[nodiscard]] bool reserve(size_t bytes);
  bool ready() const { return mem_ != nullptr; }
  size_t heapBytes() const { return heapBytes_; }
  // Forgets every block: the text area and the units start empty.
  void reset();

  uint32_t allocContext();
  uint32_t allocUnits(unsigned units);
  uint32_t expandUnits(uint32_t block, unsigned oldUnits);
  uint32_t shrinkUnits(uint32_t block, unsigned oldUnits, unsigned newUnits);
  void freeUnits(uint32_t block, unsigned units);

  uint8_t get8(uint32_t off) const {
    if (off >= size_) return fault();
    return mem_[off];
  }
  uint16_t get16(uint32_t off) const {
    if (uint64_t{off} + 2 > size_) return fault();
    uint16_t v;
    std::memcpy(&v, mem_ + off, 2);
    return v;
  }
  uint32_t get32(uint32_t off) const {
    if (uint64_t{off} + 4 > size_) return fault();
    uint32_t v;
    std::memcpy(&v, mem_ + off, 4);
    return v;
  }
  void set8(uint32_t off, uint8_t v) {
    if (off >= size_) return void(fault());
    mem_[off] = v;
  }
  void set16(uint32_t off, uint16_t v) {
    if (uint64_t{off} + 2 > size_) return void(fault());
    std::memcpy(mem_ + off, &v, 2);
  }
  void set32(uint32_t off, uint32_t v) {
    if (uint64_t{off} + 4 > size_) return void(fault());
    std::memcpy(mem_ + off, &v, 4);
  }
  void move(uint32_t dst, uint32_t src, uint32_t n) {
    if (uint64_t{dst} + n > size_ || uint64_t{src} + n > size_) return void(fault());
    std::memmove(mem_ + dst, mem_ + src, n);
  }

  // Unchecked access for hot loops over a range the caller has validated.
  uint8_t* at(uint32_t off) { return mem_ + off; }
  const uint8_t* at(uint32_t off) const { return mem_ + off; }

  bool faulted() const { return faulted_; }
  void markFaulted() const { faulted_ = true; }
  void clearFault() { faulted_ = false; }

  // Heap bounds, for the model's sanity checks.
  uint32_t heapStart() const { return heapStart_; }
  uint32_t heapEnd() const { return heapEnd_; }

  uint32_t pText = 0;  // next free byte of the text area
  uint32_t fakeUnitsStart = 0;

 private:
  uint8_t fault() const {
    faulted_ = true;
    return 0;
  }
  void insertNode(uint32_t block, int index);
  uint32_t removeNode(int index);
  void splitBlock(uint32_t block, int oldIndex, int newIndex);
  void glueFreeBlocks();
  uint32_t allocUnitsRare(int index);
  static uint32_t bytesOf(unsigned units) { return units * kUnitSize; }

  LargeMemory storage_;
  uint8_t* mem_ = nullptr;
  size_t size_ = 0;  // whole arena, including the guard units
  size_t heapBytes_ = 0;
  uint32_t heapStart_ = 0;
  uint32_t heapEnd_ = 0;
  uint32_t unitsStart_ = 0;
  uint32_t loUnit_ = 0;
  uint32_t hiUnit_ = 0;
  uint32_t freeList_[kIndexes] = {};
  int glueCount_ = 0;
  mutable bool faulted_ = false;

  uint8_t indexToUnits_[kIndexes];
  uint8_t unitsToIndex_[128];
};

}  // namespace vellumox::engine::ppmd
