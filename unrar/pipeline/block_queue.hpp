// A bounded queue of byte blocks between two threads, in order. It holds no
// lock itself: its owner (an entry job) guards it with its own mutex, so one
// condition covers both directions of a job.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "memory/large_memory.hpp"

namespace vellumox::engine {

// Full-size blocks kept from one job for the next, carved from huge-page
// slabs: fresh memory costs a page fault per page, and an archive has many
// entries. It grows to the most blocks in use at once and keeps them until it
// ends. Shared by the threads.
class BlockPool {
 public:
  explicit BlockPool(size_t blockSize) : blockSize_(blockSize) {}
  size_t blockSize() const { return blockSize_; }
  // nullptr when the system has no memory left.
  uint8_t* take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) {
      LargeMemory slab(std::max(kSlabSize, blockSize_));
      if (!slab) return nullptr;
      for (size_t at = 0; at + blockSize_ <= slab.size(); at += blockSize_) free_.push_back(slab.data() + at);
      slabs_.push_back(std::move(slab));
    }
    uint8_t* block = free_.back();
    free_.pop_back();
    return block;
  }
  void give(const std::vector<uint8_t*>& blocks) {
    std::lock_guard lock(mutex_);
    free_.insert(free_.end(), blocks.begin(), blocks.end());
  }

 private:
  static constexpr size_t kSlabSize = size_t{2} << 20;
  size_t blockSize_;
  std::mutex mutex_;
  std::vector<LargeMemory> slabs_;
  std::vector<uint8_t*> free_;
};

class BlockQueue {
 public:
  struct Filled {
    uint8_t* data;
    size_t size;
  };

  // Blocks of the pool's size come from `pool` and go back to it.
  BlockQueue(size_t blockSize, size_t maxBlocks, std::shared_ptr<BlockPool> pool = nullptr)
      : blockSize_(blockSize), maxBlocks_(maxBlocks) {
    if (pool && pool->blockSize() == blockSize) pool_ = std::move(pool);
  }
  ~BlockQueue() {
    if (pool_) pool_->give(pooled_);
  }
  BlockQueue(const BlockQueue&) = delete;
  BlockQueue& operator=(const BlockQueue&) = delete;

  size_t blockSize() const { return blockSize_; }
  size_t maxBlocks() const { return maxBlocks_; }
  // Blocks that can be handed out without going over the budget.
  size_t room() const { return spare_.size() + (maxBlocks_ - owned_.size() - pooled_.size()); }
  bool canReserve() const { return room() > 0; }
  size_t filled() const { return filled_.size(); }
  // An empty block (allocated on first use); only when canReserve().
  // nullptr when the system has no memory left.
  uint8_t* reserve() {
    if (!spare_.empty()) {
      uint8_t* block = spare_.back();
      spare_.pop_back();
      return block;
    }
    if (pool_) {
      uint8_t* block = pool_->take();
      if (block) pooled_.push_back(block);
      return block;
    }
    owned_.push_back(std::make_unique_for_overwrite<uint8_t[]>(blockSize_));
    return owned_.back().get();
  }
  void push(uint8_t* block, size_t size) { filled_.push_back({block, size}); }
  bool empty() const { return filled_.empty(); }
  Filled& front() { return filled_.front(); }
  Filled pop() {
    Filled f = filled_.front();
    filled_.pop_front();
    return f;
  }
  void recycle(uint8_t* block) { spare_.push_back(block); }
  // Everything queued goes back to the spare list.
  void clear() {
    for (const Filled& f : filled_) spare_.push_back(f.data);
    filled_.clear();
  }

 private:
  size_t blockSize_;
  size_t maxBlocks_;
  std::shared_ptr<BlockPool> pool_;
  std::vector<std::unique_ptr<uint8_t[]>> owned_;
  std::vector<uint8_t*> pooled_;  // given back to the pool at the end
  std::vector<uint8_t*> spare_;
  std::deque<Filled> filled_;
};

}  // namespace vellumox::engine
