// The 2.9 method, written by the 3.x and 4.x archivers: LZ blocks with
// Huffman tables, PPMd blocks, and filters applied to window ranges.
#pragma once

#include <memory>

#include "codec/decompressor.hpp"

namespace vellumox::engine {

// One object per archive: its window, tables, model and filter programs carry
// over from one solid entry to the next.
std::unique_ptr<Decompressor> makeRar29Decompressor(const MemoryLimit& limit);

}  // namespace vellumox::engine
