/*
 * Converts between Unix seconds, packed local DOS date-times and 100 ns tick counts. The DOS
 * conversions go through the C library's local time, so their results depend on the time zone in
 * force. FILETIME values go through timestampOf(), which splits ticks into seconds and
 * nanoseconds.
 */
#include "format/times.hpp"

#include <ctime>

namespace vellumox::engine {

uint32_t unixToDosTime(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  const int year = local.tm_year + 1900;
  // The year has 7 bits counted from 1980, hence the last year 2107.
  if (year < 1980 || year > 2107) return 0;
  const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  // Seconds are stored halved to fit 5 bits, so an odd second comes back one lower.
  const uint32_t time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return (date << 16) | time;
}

int64_t dosTimeToUnix(uint32_t dosTime) {
  struct tm local {};
  local.tm_year = static_cast<int>((dosTime >> 25) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((dosTime >> 21) & 0x0F) - 1;
  local.tm_mday = static_cast<int>((dosTime >> 16) & 0x1F);
  local.tm_hour = static_cast<int>((dosTime >> 11) & 0x1F);
  local.tm_min = static_cast<int>((dosTime >> 5) & 0x3F);
  local.tm_sec = static_cast<int>((dosTime & 0x1F) * 2);
  // A negative value makes mktime work out whether daylight saving time applies.
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local));
}

namespace {
constexpr uint64_t kTicksPerSecond = 10'000'000;  // of 100 ns
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
}  // namespace

// Seconds first, then the difference of the epochs: no step leaves 64 bits.
Timestamp fileTimeToTimestamp(uint64_t fileTime) { return timestampOf(-kSecondsFrom1601To1970, fileTime); }

Timestamp timestampOf(int64_t unixSeconds, uint64_t ticks) {
  Timestamp t;
  t.seconds = unixSeconds + static_cast<int64_t>(ticks / kTicksPerSecond);
  t.nanoseconds = static_cast<uint32_t>(ticks % kTicksPerSecond) * 100;
  return t;
}

}  // namespace vellumox::engine
