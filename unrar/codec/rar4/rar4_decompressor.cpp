// The RAR 1.5-4.x family: one decoder per method, each kept for the whole
// archive so that a solid entry continues the state its method left behind.
#include <memory>

#include "codec/decompressor.hpp"
#include "codec/rar4/legacy.hpp"
#include "codec/rar4/unpack29.hpp"

namespace vellumox::engine {

namespace {

class Rar4Family final : public Decompressor {
 public:
  explicit Rar4Family(const MemoryLimit& limit) : limit_(limit) {}

  UnpackStatus unpack(ByteSource& in, ByteSink& out, const UnpackJob& job) override {
    Decompressor* decoder = decoderFor(job.version);
    if (!decoder) return UnpackStatus::UnknownMethod;
    return decoder->unpack(in, out, job);
  }

 private:
  Decompressor* decoderFor(unsigned version) {
    switch (version) {
      case 15:
        if (!v15_) v15_ = makeRar15Decompressor(limit_);
        return v15_.get();
      case 20:
      case 26:
        if (!v20_) v20_ = makeRar20Decompressor(limit_);
        return v20_.get();
      case 29:
      case 36:
        if (!v29_) v29_ = makeRar29Decompressor(limit_);
        return v29_.get();
      default: return nullptr;
    }
  }

  MemoryLimit limit_;
  std::unique_ptr<Decompressor> v15_, v20_, v29_;
};

}  // namespace

std::unique_ptr<Decompressor> makeRar4Decompressor(const MemoryLimit& limit) {
  return std::make_unique<Rar4Family>(limit);
}

}  // namespace vellumox::engine
