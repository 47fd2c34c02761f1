// Hex strings for known-answer vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellumox::testing {

// Reads two digits per byte, so "0aff" gives 0x0a, 0xff; a leftover single digit at the end is
// dropped. A pair that does not start with a hex digit makes stoul throw.
inline std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Lower case, high nibble first.
inline std::string toHex(const uint8_t* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

template <typename C>
std::string toHex(const C& c) {
  return toHex(c.data(), c.size());
}

}  // namespace vellumox::testing
