#include "check/blake2sp.hpp"

#include <algorithm>
#include <cstring>

#include "check/blake2s_core.hpp"

namespace vellumox::engine {

namespace blake2 {

#if defined(__x86_64__) || defined(__i386__)
#define VELLUMOX_BLAKE2_X86 1
// blake2sp_avx2.cpp and blake2sp_avx512.cpp
void stripesAvx2(LeafStates& states, const uint8_t* data, size_t count, uint64_t bytesPerLeaf);
void stripesAvx512(LeafStates& states, const uint8_t* data, size_t count, uint64_t bytesPerLeaf);
#endif

namespace {

constexpr uint32_t kDigestBytes = 32;

// The parameter block of a BLAKE2sp node (fanout 8, depth 2, 32-byte inner
// digests) folded into the initial chaining value.
void initNode(uint32_t h[8], uint32_t nodeOffset, uint32_t nodeDepth) {
  for (int i = 0; i < 8; ++i) h[i] = kIv[i];
  h[0] ^= kDigestBytes | kLeaves << 16 | 2u << 24;
  h[2] ^= nodeOffset;
  h[3] ^= nodeDepth << 16 | kDigestBytes << 24;
}

void stripesPortable(LeafStates& states, const uint8_t* data, size_t count, uint64_t bytesPerLeaf) {
  for (size_t s = 0; s < count; ++s, data += kStripe) {
    bytesPerLeaf += kBlock;
    for (size_t leaf = 0; leaf < kLeaves; ++leaf) {
      uint32_t h[8];
      for (int w = 0; w < 8; ++w) h[w] = states.h[w][leaf];
      compress(h, data + leaf * kBlock, bytesPerLeaf, false, false);
      for (int w = 0; w < 8; ++w) states.h[w][leaf] = h[w];
    }
  }
}

}  // namespace

// What each kernel needs of the processor (and of the system, which must save
// the wider registers), asked once.
bool kernelAvailable(Kernel kernel) {
#ifdef VELLUMOX_BLAKE2_X86
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  switch (kernel) {
    case Kernel::Avx512: return avx512;
    case Kernel::Avx2: return avx2;
    case Kernel::Portable: break;
  }
#endif
  return kernel == Kernel::Portable;
}

StripeKernel stripeKernel(Kernel kernel) {
#ifdef VELLUMOX_BLAKE2_X86
  switch (kernel) {
    case Kernel::Avx512: return stripesAvx512;
    case Kernel::Avx2: return stripesAvx2;
    case Kernel::Portable: break;
  }
#endif
  (void)kernel;
  return stripesPortable;
}

}  // namespace blake2

using namespace blake2;

Blake2sp::Blake2sp()
    : Blake2sp(kernelAvailable(Kernel::Avx512) ? Kernel::Avx512
               : kernelAvailable(Kernel::Avx2) ? Kernel::Avx2
                                               : Kernel::Portable) {}

Blake2sp::Blake2sp(Kernel kernel) : kernel_(stripeKernel(kernelAvailable(kernel) ? kernel : Kernel::Portable)) {
  reset();
}

void Blake2sp::reset() {
  for (uint32_t leaf = 0; leaf < kLeaves; ++leaf) {
    uint32_t h[8];
    initNode(h, leaf, 0);
    for (int w = 0; w < 8; ++w) leaves_.h[w][leaf] = h[w];
  }
  bytesPerLeaf_ = 0;
  pendingSize_ = 0;
}

void Blake2sp::update(const uint8_t* data, size_t size) {
  if (size == 0) return;  // `data` may then be null, which memcpy must not see
  // Finish what is held back first, taking only what completes a stripe.
  while (pendingSize_ > 0) {
    if (pendingSize_ < kStripe) {
      const size_t take = std::min(size, kStripe - pendingSize_);
      std::memcpy(pending_ + pendingSize_, data, take);
      pendingSize_ += take;
      data += take;
      size -= take;
      if (pendingSize_ < kStripe) return;
    }
    if (pendingSize_ + size <= kHeldBack) {
      std::memcpy(pending_ + pendingSize_, data, size);
      pendingSize_ += size;
      return;
    }
    kernel_(leaves_, pending_, 1, bytesPerLeaf_);
    bytesPerLeaf_ += kBlock;
    pendingSize_ -= kStripe;
    std::memmove(pending_, pending_ + kStripe, pendingSize_);
  }
  // Whole stripes straight from the caller's buffer.
  if (size > kHeldBack) {
    const size_t count = (size - kHeldBack + kStripe - 1) / kStripe;
    kernel_(leaves_, data, count, bytesPerLeaf_);
    bytesPerLeaf_ += count * kBlock;
    data += count * kStripe;
    size -= count * kStripe;
  }
  std::memcpy(pending_, data, size);
  pendingSize_ = size;
}

std::array<uint8_t, 32> Blake2sp::finish() {
  // Each leaf has one or two blocks left in what is held back, the last one
  // possibly short or empty (a leaf that never got data hashes an empty block).
  uint8_t leafDigests[kLeaves][kDigestBytes];
  for (size_t leaf = 0; leaf < kLeaves; ++leaf) {
    uint32_t h[8];
    for (int w = 0; w < 8; ++w) h[w] = leaves_.h[w][leaf];
    uint64_t counter = bytesPerLeaf_;
    size_t offset = leaf * kBlock;
    if (pendingSize_ > kStripe + offset) {
      counter += kBlock;
      compress(h, pending_ + offset, counter, false, false);
      offset += kStripe;
    }
    const size_t length = pendingSize_ > offset ? std::min(pendingSize_ - offset, kBlock) : 0;
    uint8_t block[kBlock] = {};
    std::memcpy(block, pending_ + offset, length);
    compress(h, block, counter + length, true, leaf == kLeaves - 1);
    for (int w = 0; w < 8; ++w)
      for (int b = 0; b < 4; ++b) leafDigests[leaf][4 * w + b] = static_cast<uint8_t>(h[w] >> (8 * b));
  }

  uint32_t root[8];
  initNode(root, 0, 1);
  const uint8_t* digests = &leafDigests[0][0];
  constexpr size_t kRootBlocks = sizeof leafDigests / kBlock;
  for (size_t b = 0; b < kRootBlocks; ++b)
    compress(root, digests + b * kBlock, (b + 1) * kBlock, b + 1 == kRootBlocks, b + 1 == kRootBlocks);

  std::array<uint8_t, 32> digest{};
  for (int w = 0; w < 8; ++w)
    for (int b = 0; b < 4; ++b) digest[4 * w + b] = static_cast<uint8_t>(root[w] >> (8 * b));
  reset();
  return digest;
}

}  // namespace vellumox::engine
