// One decoder fed raw packed bytes; which one is chosen at build time
// (VELLUMOX_FUZZ_DECODER: 5 for RAR 5, 29, 20 or 15 for the RAR 4 family).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/decompressor.hpp"
#include "codec/rar4/legacy.hpp"
#include "codec/rar4/unpack29.hpp"
#include "decoder_job.hpp"
#include "memory_limit.hpp"

using namespace vellumox;

namespace {

std::unique_ptr<engine::Decompressor> makeDecoder() {
  const engine::MemoryLimit limit = fuzz::fuzzMemoryLimit();
#if VELLUMOX_FUZZ_DECODER == 5
  return engine::makeRar5Decompressor(limit);
#elif VELLUMOX_FUZZ_DECODER == 29
  return engine::makeRar29Decompressor(limit);
#elif VELLUMOX_FUZZ_DECODER == 20
  return engine::makeRar20Decompressor(limit);
#elif VELLUMOX_FUZZ_DECODER == 15
  return engine::makeRar15Decompressor(limit);
#else
#error "VELLUMOX_FUZZ_DECODER must name a decoder"
#endif
}

// The version the job carries: each decoder sees only the values the
// container would hand it.
unsigned versionFor(const fuzz::DecoderInput& in, uint8_t flags) {
#if VELLUMOX_FUZZ_DECODER == 5
  (void)in;
  return (flags & 4) ? 70 : 50;
#elif VELLUMOX_FUZZ_DECODER == 29
  (void)flags;
  return in.job.version == 36 ? 36 : 29;
#elif VELLUMOX_FUZZ_DECODER == 20
  (void)flags;
  return in.job.version == 26 ? 26 : 20;
#else
  (void)in;
  (void)flags;
  return 15;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DecoderInput in;
  if (!fuzz::parseDecoderInput(data, size, in)) return 0;
  in.job.version = versionFor(in, data[0]);
  // A fresh decoder per input: state must not leak from one run into the next.
  auto decoder = makeDecoder();
  in.job.solid = false;
  const engine::UnpackStatus first = fuzz::runJob(*decoder, in.packed, in.packedSize, in.job);
  if (in.secondSolidRun && first != engine::UnpackStatus::OutOfMemory) {
    in.job.solid = true;
    // Any answer is fine for the continuation: the target looks for crashes, not results.
    static_cast<void>(fuzz::runJob(*decoder, in.packed, in.packedSize, in.job));
  }
  return 0;
}
