// Time stamps as archives store them, converted for records and the file system.
#pragma once

#include <cstdint>

#include "format/entry.hpp"

namespace vellumox::engine {

// Local DOS date-time (date in the high half) of a Unix time; 0 when out of DOS range.
uint32_t unixToDosTime(int64_t unixSeconds);
// Unix seconds of a local DOS date-time.
int64_t dosTimeToUnix(uint32_t dosTime);
// Windows FILETIME (100 ns ticks since 1601), exactly: every value has its time.
Timestamp fileTimeToTimestamp(uint64_t fileTime);
// Unix seconds and 100 ns ticks that may add up to more than a second.
Timestamp timestampOf(int64_t unixSeconds, uint64_t ticks);

}  // namespace vellumox::engine
