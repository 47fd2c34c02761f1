/*
 * Hands out blocks of 12-byte units from one arena, addressed by 32-bit offsets. Text grows up
 * from the heap's start, and a units area above it serves arrays from its low end and contexts
 * from its high end. Freed blocks go to lists by size class. When the matching list and the gap
 * are both exhausted, free neighbours are merged from time to time, larger blocks are split, and
 * finally space is borrowed from above the text. A null result means the arena is full, while
 * impossible sizes set the fault flag. reserve() must succeed before anything is allocated.
 */
#include "codec/ppmd/sub_allocator.hpp"

#include <new>

namespace vellumox::engine::ppmd {

namespace {

// Arena layout: [0, 12) is the null unit, [12, 24) the list head used while
// gluing free blocks, the heap follows, and one zeroed unit closes it so the
// gluing scan always finds a non-free stamp at the end.
constexpr uint32_t kNullUnit = 0;
constexpr uint32_t kGlueHead = SubAllocator::kUnitSize;
constexpr uint32_t kHeapStart = 2 * SubAllocator::kUnitSize;
// Cannot be mistaken for a live block: a context begins with a symbol count of at most 256, and a
// state array has a frequency in its second byte that the model keeps below 0xFF.
constexpr uint16_t kFreeStamp = 0xFFFF;

// A free block while gluing: stamp, unit count, next, previous.
constexpr uint32_t kStamp = 0, kUnits = 2, kNext = 4, kPrev = 8;

}  // namespace

// Builds the size classes 1 to 4, 6 to 12 in steps of 2, 15 to 24 in steps of 3, and 28 to 128 in
// steps of 4. The reverse table gives the smallest class that fits: 5 units use the class of 6.
SubAllocator::SubAllocator() {
  int i = 0;
  unsigned k = 1;
  for (; i < 4; ++i, k += 1) indexToUnits_[i] = static_cast<uint8_t>(k);
  for (++k; i < 8; ++i, k += 2) indexToUnits_[i] = static_cast<uint8_t>(k);
  for (++k; i < 12; ++i, k += 3) indexToUnits_[i] = static_cast<uint8_t>(k);
  for (++k; i < kIndexes; ++i, k += 4) indexToUnits_[i] = static_cast<uint8_t>(k);
  for (unsigned units = 0, index = 0; units < 128; ++units) {
    index += indexToUnits_[index] < units + 1;
    unitsToIndex_[units] = static_cast<uint8_t>(index);
  }
}

// The same size returns at once with the contents untouched. Otherwise the sizes are cleared
// first, so a failed attempt is not taken for a ready heap. The upper bound keeps offsets within
// 32 bits.
bool SubAllocator::reserve(size_t bytes) {
  if (storage_ && heapBytes_ == bytes) return true;
  storage_ = LargeMemory();
  mem_ = nullptr;
  size_ = heapBytes_ = 0;
  if (bytes < kUnitSize * 256 || bytes > (size_t{1} << 31)) return false;
  size_t total = kHeapStart + bytes + kUnitSize;
  // Zero-filled by the system: untouched pages cost nothing until the model reaches them.
  storage_ = LargeMemory(total);
  if (!storage_) return false;
  mem_ = storage_.data();
  size_ = total;
  heapBytes_ = bytes;
  heapStart_ = kHeapStart;
  heapEnd_ = static_cast<uint32_t>(kHeapStart + bytes);
  reset();
  return true;
}

void SubAllocator::reset() {
  std::memset(freeList_, 0, sizeof freeList_);
  uint32_t total = static_cast<uint32_t>(heapBytes_);
  // Gives about 7/8 to units, in whole units, and the rest to text. For 1048576 bytes: 1048576 / 8
  // / 12 = 10922, times 7 times 12 = 917448, leaving 131128 for text.
  uint32_t size2 = kUnitSize * (total / 8 / kUnitSize * 7);
  uint32_t size1 = total - size2;
  pText = heapStart_;
  loUnit_ = unitsStart_ = heapStart_ + size1;
  fakeUnitsStart = heapStart_ + size1;
  hiUnit_ = loUnit_ + size2;
  glueCount_ = 0;
  faulted_ = false;
  if (mem_) std::memset(mem_ + heapEnd_, 0, kUnitSize);
}

// The link lives in the block's first four bytes, so the contents must be copied out before this
// call.
void SubAllocator::insertNode(uint32_t block, int index) {
  set32(block, freeList_[index]);
  freeList_[index] = block;
}

// The list must not be empty; callers check that first.
uint32_t SubAllocator::removeNode(int index) {
  uint32_t block = freeList_[index];
  freeList_[index] = get32(block);
  return block;
}

// Keeps the front of the block and frees the tail. A tail that matches no class goes in two
// pieces: 11 units become 10 and 1.
void SubAllocator::splitBlock(uint32_t block, int oldIndex, int newIndex) {
  unsigned diff = indexToUnits_[oldIndex] - indexToUnits_[newIndex];
  uint32_t p = block + bytesOf(indexToUnits_[newIndex]);
  int i = unitsToIndex_[diff - 1];
  if (indexToUnits_[i] != diff) {
    insertNode(p, --i);
    p += bytesOf(indexToUnits_[i]);
    diff -= indexToUnits_[i];
  }
  insertNode(p, unitsToIndex_[diff - 1]);
}

void SubAllocator::glueFreeBlocks() {
  // Breaks any old stamp at the start of the unused gap, so a block ending there is not merged
  // into it.
  if (loUnit_ != hiUnit_) set8(loUnit_, 0);

  // Gather every free block into one list, stamped with its size.
  set32(kGlueHead + kNext, kGlueHead);
  set32(kGlueHead + kPrev, kGlueHead);
  for (int i = 0; i < kIndexes; ++i) {
    while (freeList_[i] != kNullUnit) {
      uint32_t p = removeNode(i);
      uint32_t next = get32(kGlueHead + kNext);
      set32(p + kPrev, kGlueHead);
      set32(p + kNext, next);
      set32(next + kPrev, p);
      set32(kGlueHead + kNext, p);
      set16(p + kStamp, kFreeStamp);
      set16(p + kUnits, indexToUnits_[i]);
      if (faulted_) return;
    }
  }

  // Merge each block with the free blocks that directly follow it.
  for (uint32_t p = get32(kGlueHead + kNext); p != kGlueHead && !faulted_; p = get32(p + kNext)) {
    for (;;) {
      uint32_t units = get16(p + kUnits);
      uint32_t q = p + bytesOf(units);
      // The zeroed unit after the heap ends this scan for the last block.
      if (q >= size_ || get16(q + kStamp) != kFreeStamp) break;
      uint32_t more = get16(q + kUnits);
      // The unit count is stored in 16 bits.
      if (units + more >= 0x10000) break;
      uint32_t qPrev = get32(q + kPrev), qNext = get32(q + kNext);
      set32(qPrev + kNext, qNext);
      set32(qNext + kPrev, qPrev);
      set16(p + kUnits, static_cast<uint16_t>(units + more));
      if (faulted_) return;
    }
  }

  // Hand the merged blocks back to the free lists in the largest pieces.
  for (uint32_t p; (p = get32(kGlueHead + kNext)) != kGlueHead && !faulted_;) {
    uint32_t prev = get32(p + kPrev), next = get32(p + kNext);
    set32(prev + kNext, next);
    set32(next + kPrev, prev);
    // Read before insertNode, whose link overwrites the stamp and count. A run of 300 units
    // returns as 128, 128 and 44.
    unsigned units = get16(p + kUnits);
    for (; units > 128; units -= 128, p += bytesOf(128)) insertNode(p, kIndexes - 1);
    if (units == 0) continue;
    int i = unitsToIndex_[units - 1];
    if (indexToUnits_[i] != units) {
      unsigned rest = units - indexToUnits_[--i];
      // The rest is 1 to 3 units, and for those classes the index is simply the size minus one.
      insertNode(p + bytesOf(units - rest), static_cast<int>(rest) - 1);
    }
    insertNode(p, i);
  }
}

// Merging is costly, so it runs again only after 255 searches have found no larger block.
// Otherwise the next larger free block is split.
uint32_t SubAllocator::allocUnitsRare(int index) {
  if (glueCount_ == 0) {
    glueCount_ = 255;
    glueFreeBlocks();
    if (freeList_[index] != kNullUnit) return removeNode(index);
  }
  int i = index;
  do {
    if (++i == kIndexes) {
      // Nothing larger is free: borrow from the gap above the text.
      --glueCount_;
      uint32_t bytes = bytesOf(indexToUnits_[index]);
      // The borrowed space must leave the text strictly below fakeUnitsStart, the limit
      // updateModel tests.
      if (fakeUnitsStart > pText && fakeUnitsStart - pText > bytes) {
        fakeUnitsStart -= bytes;
        unitsStart_ -= bytes;
        return unitsStart_;
      }
      return kNullUnit;
    }
  } while (freeList_[i] == kNullUnit);
  uint32_t block = removeNode(i);
  splitBlock(block, i, index);
  return block;
}

uint32_t SubAllocator::allocUnits(unsigned units) {
  if (units == 0 || units > 128) {
    markFaulted();
    return kNullUnit;
  }
  int index = unitsToIndex_[units - 1];
  if (freeList_[index] != kNullUnit) return removeNode(index);
  uint32_t bytes = bytesOf(indexToUnits_[index]);
  if (hiUnit_ - loUnit_ >= bytes) {
    uint32_t block = loUnit_;
    loUnit_ += bytes;
    return block;
  }
  return allocUnitsRare(index);
}

// Takes contexts from the top of the gap while allocUnits takes arrays from the bottom, so the two
// meet only when the gap is used up.
uint32_t SubAllocator::allocContext() {
  if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
  if (freeList_[0] != kNullUnit) return removeNode(0);
  return allocUnitsRare(0);
}

// Returns the same block when its class already has room, as from 5 to 6 units. On a null result
// the old block is untouched and still owned by the caller.
uint32_t SubAllocator::expandUnits(uint32_t block, unsigned oldUnits) {
  if (oldUnits == 0 || oldUnits >= 128) {
    markFaulted();
    return kNullUnit;
  }
  int i0 = unitsToIndex_[oldUnits - 1], i1 = unitsToIndex_[oldUnits];
  if (i0 == i1) return block;
  uint32_t grown = allocUnits(oldUnits + 1);
  if (grown != kNullUnit) {
    move(grown, block, bytesOf(oldUnits));
    insertNode(block, i0);
  }
  return grown;
}

// Prefers moving into a free smaller block, which keeps the larger one whole; otherwise it splits
// in place. Callers must use the returned offset.
uint32_t SubAllocator::shrinkUnits(uint32_t block, unsigned oldUnits, unsigned newUnits) {
  if (newUnits == 0 || oldUnits > 128 || newUnits > oldUnits) {
    markFaulted();
    return block;
  }
  int i0 = unitsToIndex_[oldUnits - 1], i1 = unitsToIndex_[newUnits - 1];
  if (i0 == i1) return block;
  if (freeList_[i1] != kNullUnit) {
    uint32_t smaller = removeNode(i1);
    move(smaller, block, bytesOf(newUnits));
    insertNode(block, i0);
    return smaller;
  }
  splitBlock(block, i0, i1);
  return block;
}

void SubAllocator::freeUnits(uint32_t block, unsigned units) {
  if (units == 0 || units > 128) return markFaulted();
  insertNode(block, unitsToIndex_[units - 1]);
}

}  // namespace vellumox::engine::ppmd
