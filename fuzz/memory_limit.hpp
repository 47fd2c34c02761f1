// The memory bound every target runs under: a header asking for a larger
// window or model must be refused, not served.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "codec/decompressor.hpp"

namespace vellumox::fuzz {

inline constexpr uint64_t kMemoryLimitMb = 256;

inline engine::MemoryLimit fuzzMemoryLimit() { return engine::MemoryLimit{kMemoryLimitMb << 20}; }

// For targets that go through the entry points, which read the bound from the environment.
inline void setEngineMemoryLimit() { ::setenv("VELLUMOX_MEMORY_LIMIT_MB", "256", 1); }

}  // namespace vellumox::fuzz
