// The progress bar's position for a pass that has processed done of total bytes.
#pragma once

#include <cmath>
#include <cstdint>

namespace vellumox {

inline constexpr int kProgressMaximum = 100;

// (100 / total) x done in extended precision, the division first, rounded to
// the nearest integer with ties to even: 8 bytes with 1 done gives 12, with 3
// done 38. No total gives 0; a position past the end shows a full bar.
inline int progressPosition(uint64_t total, uint64_t done) {
  if (total == 0) return 0;
  const long double exact = (100.0L / static_cast<long double>(total)) * static_cast<long double>(done);
  if (exact >= kProgressMaximum) return kProgressMaximum;
  // nearbyint rounds in the default mode, which is to nearest with ties to even.
  return static_cast<int>(std::nearbyint(exact));
}

}  // namespace vellumox
