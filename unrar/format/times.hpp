// Time stamps as archives store them, converted for records and the file system.
#pragma once

#include <cstdint>

namespace vellumox::engine {

// Local DOS date-time (date in the high half) of a Unix time; 0 when out of DOS range.
uint32_t unixToDosTime(int64_t unixSeconds);
// Unix seconds of a local DOS date-time.
int64_t dosTimeToUnix(uint32_t dosTime);
// Windows FILETIME (100 ns ticks since 1601) to Unix nanoseconds.
int64_t fileTimeToUnixNs(uint64_t fileTime);

}  // namespace vellumox::engine
