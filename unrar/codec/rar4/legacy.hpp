// Decoders of the oldest methods, dispatched by the RAR 4 family's factory.
#pragma once

#include <memory>

#include "codec/decompressor.hpp"

namespace vellumox::engine {

// Version 15: the 1.5 archivers' adaptive method.
std::unique_ptr<Decompressor> makeRar15Decompressor(const MemoryLimit& limit);
// Versions 20 and 26: the 2.x method with its multimedia (audio) mode.
std::unique_ptr<Decompressor> makeRar20Decompressor(const MemoryLimit& limit);

}  // namespace vellumox::engine
