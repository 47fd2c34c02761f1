#include "check/blake2sp.hpp"

#include <blake2.h>

#include <algorithm>
#include <cstring>

namespace vellumox::engine {

// The tree over eight BLAKE2s leaves, driven here with the library's single
// BLAKE2s: its own BLAKE2sp runs every update as an OpenMP region of eight
// threads, which on a busy machine costs more in wake-ups than it saves and
// leaves a thread pool in the host process.
namespace {
constexpr size_t kLeaves = 8;
constexpr size_t kBlock = BLAKE2S_BLOCKBYTES;
constexpr size_t kStripe = kLeaves * kBlock;  // one block for each leaf, in turn
constexpr size_t kDigest = BLAKE2S_OUTBYTES;
}  // namespace

struct Blake2sp::State {
  blake2s_state leaves[kLeaves];
  blake2s_state root;
  uint8_t pending[kStripe];
  size_t pendingSize = 0;

  void stripe(const uint8_t* data) {
    for (size_t i = 0; i < kLeaves; ++i) blake2s_update(&leaves[i], data + i * kBlock, kBlock);
  }
};

Blake2sp::Blake2sp() : state_(std::make_unique<State>()) { reset(); }
Blake2sp::~Blake2sp() = default;

void Blake2sp::reset() {
  blake2s_param p{};
  p.digest_length = kDigest;
  p.fanout = kLeaves;
  p.depth = 2;
  p.inner_length = kDigest;
  for (size_t i = 0; i < kLeaves; ++i) {
    p.node_offset[0] = static_cast<uint8_t>(i);
    blake2s_init_param(&state_->leaves[i], &p);
  }
  state_->leaves[kLeaves - 1].last_node = 1;
  p.node_offset[0] = 0;
  p.node_depth = 1;
  blake2s_init_param(&state_->root, &p);
  state_->root.last_node = 1;
  state_->pendingSize = 0;
}

void Blake2sp::update(const uint8_t* data, size_t size) {
  if (size == 0) return;
  State& s = *state_;
  if (s.pendingSize > 0) {
    const size_t fill = std::min(size, kStripe - s.pendingSize);
    std::memcpy(s.pending + s.pendingSize, data, fill);
    s.pendingSize += fill;
    data += fill;
    size -= fill;
    if (s.pendingSize < kStripe) return;
    s.stripe(s.pending);
    s.pendingSize = 0;
  }
  // Whole stripes straight from the caller's buffer; each leaf keeps its own
  // last block back until finish(), so no stripe needs holding here.
  for (; size >= kStripe; data += kStripe, size -= kStripe) s.stripe(data);
  std::memcpy(s.pending, data, size);
  s.pendingSize = size;
}

std::array<uint8_t, 32> Blake2sp::finish() {
  State& s = *state_;
  uint8_t leafDigests[kLeaves][kDigest];
  for (size_t i = 0; i < kLeaves; ++i) {
    if (s.pendingSize > i * kBlock) {
      blake2s_update(&s.leaves[i], s.pending + i * kBlock, std::min(s.pendingSize - i * kBlock, kBlock));
    }
    blake2s_final(&s.leaves[i], leafDigests[i], kDigest);
  }
  for (size_t i = 0; i < kLeaves; ++i) blake2s_update(&s.root, leafDigests[i], kDigest);
  std::array<uint8_t, 32> digest{};
  blake2s_final(&s.root, digest.data(), digest.size());
  return digest;
}

}  // namespace vellumox::engine
