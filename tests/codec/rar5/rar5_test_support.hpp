// Byte streams in memory for driving the decoder directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "io/stream.hpp"
#include "support/corpus.hpp"

namespace vellumox::testing {

using engine::MemorySource;

using engine::MemorySink;

}  // namespace vellumox::testing
