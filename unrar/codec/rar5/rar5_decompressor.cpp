#include "codec/decompressor.hpp"

namespace vellumox::engine {

// Not decoded yet: the container reports such entries as an unknown format.
std::unique_ptr<Decompressor> makeRar5Decompressor(const MemoryLimit&) { return nullptr; }

}  // namespace vellumox::engine
