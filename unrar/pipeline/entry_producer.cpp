#include "pipeline/entry_producer.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "check/blake2sp.hpp"
#include "check/crc32.hpp"
#include "failure/failure.hpp"
#include "vellumox/rar_interface.h"

namespace vellumox::engine {

namespace {

// Stored data moves in pieces of this size: small enough to stay in the
// processor's cache between reading, hashing and writing.
constexpr size_t kStoredPiece = size_t{256} << 10;

// The decoder's writes, hashed on their way to the sink.
class HashingTap final : public ByteSink {
 public:
  HashingTap(ProducerSink& sink, bool crc32, bool blake2) : sink_(sink), useCrc32_(crc32) {
    if (blake2) blake2_.emplace();  // most entries carry a CRC32 only: no hash state for them
  }
  bool write(const uint8_t* data, size_t n) override {
    take(data, n);
    return sink_.commit(data, n);
  }
  void take(const uint8_t* data, size_t n) {
    if (useCrc32_) crc_ = crc32Update(crc_, data, n);
    if (blake2_) blake2_->update(data, n);
    written_ += n;
  }
  void finish(EntryOutcome& outcome) {
    outcome.written = written_;
    outcome.crc32 = crc_;
    if (blake2_) outcome.blake2 = blake2_->finish();
  }

 private:
  ProducerSink& sink_;
  bool useCrc32_;
  std::optional<Blake2sp> blake2_;
  uint32_t crc_ = 0;
  uint64_t written_ = 0;
};

std::string mebibytes(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

}  // namespace

int noteUnpackFailure(int code, uint64_t dictionarySize, unsigned version, uint64_t memoryLimit) {
  switch (code) {
    case ERAR_BAD_DATA: return fail(code, RAR_REASON_BAD_DATA, "the packed data is damaged");
    case ERAR_NO_MEMORY:
      return fail(code, RAR_REASON_NO_MEMORY,
                  "needs a " + mebibytes(dictionarySize) + " dictionary, more than the " + mebibytes(memoryLimit) +
                      " the engine may use");
    case ERAR_UNKNOWN_FORMAT:
      return fail(code, RAR_REASON_UNSUPPORTED,
                  "unknown compression method or version (" + std::to_string(version) + ")");
    default: return code;
  }
}

EntryOutcome produceEntry(const EntryRecipe& recipe, PackedInput& packed, ByteSource& source, Decompressor* decoder,
                          ProducerSink& sink) {
  EntryOutcome outcome;
  HashingTap tap(sink, recipe.wantCrc32, recipe.wantBlake2);
  const UnpackJob& job = recipe.unpack;
  if (recipe.stored) {
    uint64_t left = job.unpackedSizeKnown ? job.unpackedSize : UINT64_MAX;
    while (left > 0) {
      size_t capacity = static_cast<size_t>(std::min<uint64_t>(left, kStoredPiece));
      uint8_t* memory = sink.reserve(capacity);
      if (!memory) {
        outcome.code = sink.stopCode();
        break;
      }
      const size_t got = source.read(memory, capacity);
      if (got == 0) break;
      tap.take(memory, got);
      if (!sink.commit(memory, got)) {
        outcome.code = sink.stopCode();
        break;
      }
      left -= got;
    }
    if (outcome.code == ERAR_SUCCESS && job.unpackedSizeKnown && left > 0)
      outcome.code = packed.error() != ERAR_SUCCESS
                         ? packed.error()
                         : fail(ERAR_BAD_DATA, RAR_REASON_BAD_DATA, "the stored data ends early");
  } else if (job.dictionarySize > recipe.memoryLimit) {
    outcome.code = noteUnpackFailure(ERAR_NO_MEMORY, job.dictionarySize, job.version, recipe.memoryLimit);
  } else if (!decoder) {
    outcome.code = fail(ERAR_UNKNOWN_FORMAT, RAR_REASON_UNSUPPORTED, "no decoder for this format");
  } else {
    // The sink's stop code is read only once the decoder has run: its writes set it.
    const UnpackStatus status = decoder->unpack(source, tap, job);
    outcome.code = unpackCode(status, sink.stopCode());
    // A source that failed (missing volume, read error) explains a decoder's complaint best.
    if (outcome.code == ERAR_BAD_DATA && packed.error() != ERAR_SUCCESS) outcome.code = packed.error();
    outcome.code = noteUnpackFailure(outcome.code, job.dictionarySize, job.version, recipe.memoryLimit);
  }
  tap.finish(outcome);
  outcome.sourceError = packed.error();
  return outcome;
}

}  // namespace vellumox::engine
