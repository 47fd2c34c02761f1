// Producing one entry's unpacked bytes from its packed data: stored data is
// copied, compressed data decoded, and the checksums the entry carries are
// taken on the way. The same code runs on the calling thread (one thread) and
// on the workers of the pipeline; only the sink differs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/decompressor.hpp"
#include "io/stream.hpp"

namespace vellumox::engine {

struct EntryRecipe {
  bool stored = false;
  UnpackJob unpack;  // sizes, solid continuation, dictionary, version
  bool wantCrc32 = false;
  bool wantBlake2 = false;
  uint64_t memoryLimit = 0;  // a larger dictionary fails with ERAR_NO_MEMORY
};

struct EntryOutcome {
  int code = 0;         // ERAR_SUCCESS, or the failure (its reason noted on the producing thread)
  int sourceError = 0;  // the packed data's own failure (a read error, data cut short), if any
  uint64_t written = 0;
  uint32_t crc32 = 0;
  std::array<uint8_t, 32> blake2{};
};

// Where the bytes go.
class ProducerSink {
 public:
  virtual ~ProducerSink() = default;
  // Memory to read stored data into: up to `capacity` bytes (it may lower
  // `capacity`). nullptr: stop.
  virtual uint8_t* reserve(size_t& capacity) = 0;
  // Takes `size` bytes at `data`: memory from reserve(), or the decoder's
  // window. False: stop.
  [[nodiscard]] virtual bool commit(const uint8_t* data, size_t size) = 0;
  // The code to fail with once the sink stopped; the sink noted the reason.
  virtual int stopCode() const = 0;
};

// `source` reads `packed`, through decryption or not. `decoder` is used for
// compressed entries only and may be null for stored ones.
EntryOutcome produceEntry(const EntryRecipe& recipe, PackedInput& packed, ByteSource& source, Decompressor* decoder,
                          ProducerSink& sink);

// Why unpacking failed, when nothing nearer the cause said so already.
[[nodiscard]] int noteUnpackFailure(int code, uint64_t dictionarySize, unsigned version, uint64_t memoryLimit);

}  // namespace vellumox::engine
