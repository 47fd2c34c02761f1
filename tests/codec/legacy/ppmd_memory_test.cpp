// The PPMd model's unit allocator under exhaustion: blocks never overlap or
// leave the heap, moved blocks keep their contents, allocation fails cleanly
// once memory is gone, and freed neighbours are glued back into large blocks.
// Real streams rarely fill the model's memory, so this is where the restart
// machinery's allocator paths are exercised.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "codec/ppmd/sub_allocator.hpp"

namespace vellumox::testing::legacy {
namespace {

using engine::ppmd::SubAllocator;

class Blocks {
 public:
  explicit Blocks(SubAllocator& a) : a_(a) {}

  // Records a new block after checking it is inside the heap and overlaps nothing.
  void add(uint32_t at, unsigned units) {
    ASSERT_GE(at, a_.pText) << "block inside the text area";
    ASSERT_LE(uint64_t{at} + units * SubAllocator::kUnitSize, a_.heapEnd());
    auto next = live_.lower_bound(at);
    if (next != live_.end()) {
      ASSERT_LE(at + units * SubAllocator::kUnitSize, next->first) << "overlaps the next block";
    }
    if (next != live_.begin()) {
      auto prev = std::prev(next);
      ASSERT_LE(prev->first + prev->second * SubAllocator::kUnitSize, at) << "overlaps the previous block";
    }
    live_[at] = units;
    fill(at, units);
  }
  void remove(uint32_t at) { live_.erase(at); }
  void expectIntact() const {
    for (auto [at, units] : live_)
      for (uint32_t i = 0; i < units * SubAllocator::kUnitSize; i += 4) ASSERT_EQ(a_.get32(at + i), tag(at, i));
  }
  // After a move the contents must follow the block; re-tag it for its new place.
  void moved(uint32_t from, uint32_t to, unsigned keptUnits) {
    for (uint32_t i = 0; i < keptUnits * SubAllocator::kUnitSize; i += 4) ASSERT_EQ(a_.get32(to + i), tag(from, i));
  }
  std::map<uint32_t, unsigned>& live() { return live_; }

 private:
  static uint32_t tag(uint32_t at, uint32_t i) { return at * 2654435761u ^ i; }
  void fill(uint32_t at, unsigned units) {
    for (uint32_t i = 0; i < units * SubAllocator::kUnitSize; i += 4) a_.set32(at + i, tag(at, i));
  }
  SubAllocator& a_;
  std::map<uint32_t, unsigned> live_;
};

TEST(PpmdMemory, RandomWorkloadUntilExhaustionThenGlue) {
  SubAllocator a;
  ASSERT_TRUE(a.reserve(size_t{1} << 16));
  Blocks blocks(a);
  std::mt19937 rng(7);
  int failures = 0;
  for (int step = 0; step < 20000 && failures < 50; ++step) {
    unsigned kind = rng() % 8;
    auto& live = blocks.live();
    if (kind < 4 || live.empty()) {
      unsigned units = kind == 0 ? 1 : 1 + rng() % 24;
      uint32_t at = kind == 0 ? a.allocContext() : a.allocUnits(units);
      if (at == 0) {
        ++failures;
        continue;
      }
      blocks.add(at, units);
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      auto [at, units] = *it;
      if (kind == 4 && units < 127) {
        uint32_t grown = a.expandUnits(at, units);
        if (grown == 0) {
          ++failures;
          continue;
        }
        blocks.moved(at, grown, units);
        blocks.remove(at);
        blocks.add(grown, units + 1);
      } else if (kind == 5 && units > 1) {
        unsigned smaller = 1 + rng() % (units - 1);
        uint32_t kept = a.shrinkUnits(at, units, smaller);
        blocks.moved(at, kept, smaller);
        blocks.remove(at);
        blocks.add(kept, smaller);
      } else {
        a.freeUnits(at, units);
        blocks.remove(at);
      }
    }
    ASSERT_FALSE(a.faulted()) << "step " << step;
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(failures, 0) << "the workload never filled the heap";
  blocks.expectIntact();

  // Free everything. Gluing runs again after at most 255 failed attempts and
  // must then give back room for the largest blocks.
  for (auto [at, units] : blocks.live()) a.freeUnits(at, units);
  blocks.live().clear();
  unsigned big = 0;
  for (int attempt = 0; attempt < 300; ++attempt) {
    uint32_t at = a.allocUnits(128);
    if (at == 0) {
      if (big > 0) break;
      continue;
    }
    blocks.add(at, 128);
    if (HasFatalFailure()) return;
    ++big;
  }
  uint32_t unitsArea = static_cast<uint32_t>((size_t{1} << 16) / 8 * 7 / SubAllocator::kUnitSize);
  EXPECT_GE(big, unitsArea / 128 - 2) << "free neighbours were not glued back together";
  EXPECT_FALSE(a.faulted());
}

TEST(PpmdMemory, ResetForgetsEveryBlock) {
  SubAllocator a;
  ASSERT_TRUE(a.reserve(size_t{1} << 16));
  unsigned first = 0;
  while (a.allocUnits(4) != 0) ++first;
  a.reset();
  unsigned second = 0;
  while (a.allocUnits(4) != 0) ++second;
  EXPECT_EQ(first, second);
  EXPECT_GT(first, 0u);
}

}  // namespace
}  // namespace vellumox::testing::legacy
