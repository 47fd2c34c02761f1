// Incremental BLAKE2sp (32-byte digest), the hash of RAR 5 entries.
//
// BLAKE2sp is a tree of eight BLAKE2s leaves under one root: the input is cut
// into 64-byte blocks dealt to the leaves in turn, so every 512-byte stripe
// gives each leaf one block. The eight leaves run in lock-step, which is what
// the vector kernel exploits: one 32-bit lane per leaf.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vellumox::engine {

namespace blake2 {

inline constexpr size_t kLeaves = 8;
inline constexpr size_t kBlock = 64;
inline constexpr size_t kStripe = kLeaves * kBlock;

// The chaining values of the eight leaves, word-major: h[word][leaf].
struct LeafStates {
  alignas(32) uint32_t h[8][kLeaves];
};

// Compresses `count` whole stripes into the leaves, none of them final.
// `bytesPerLeaf`: what each leaf had hashed before the first of them.
using StripeKernel = void (*)(LeafStates& states, const uint8_t* data, size_t count, uint64_t bytesPerLeaf);

enum class Kernel { Portable, Avx2, Avx512 };
bool kernelAvailable(Kernel kernel);
// The kernel's stripe function, for tests; only call one that is available.
StripeKernel stripeKernel(Kernel kernel);

}  // namespace blake2

class Blake2sp {
 public:
  // The fastest kernel the processor has; tests name one to cover each.
  Blake2sp();
  explicit Blake2sp(blake2::Kernel kernel);

  void reset();
  void update(const uint8_t* data, size_t size);
  std::array<uint8_t, 32> finish();

 private:
  // A leaf's last block must be compressed with the final flag, so a stripe is
  // compressed only once every leaf is known to get more data after it: up to
  // a stripe and seven blocks wait here.
  static constexpr size_t kHeldBack = blake2::kStripe + (blake2::kLeaves - 1) * blake2::kBlock;

  blake2::StripeKernel kernel_;
  blake2::LeafStates leaves_;
  uint64_t bytesPerLeaf_ = 0;
  alignas(32) uint8_t pending_[blake2::kStripe + kHeldBack];
  size_t pendingSize_ = 0;
};

}  // namespace vellumox::engine
