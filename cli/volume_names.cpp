/*
 * Works out a set's first volume from a later volume's name, without looking on disk.
 */
#include "volume_names.hpp"

#include <regex>

namespace vellumox::cli {

std::optional<std::string> firstVolumeByName(const std::string& path) {
  std::smatch m;
  static const std::regex newStyle(R"(^(.*\.part)(\d+)(\.(?:rar|exe))$)", std::regex::icase);
  if (std::regex_match(path, m, newStyle)) {
    const std::string digits = m[2];
    const size_t significant = digits.find_first_not_of('0');
    // All zeros is no volume number; 1, however padded, is already the first.
    if (significant == std::string::npos || digits.substr(significant) == "1") return std::nullopt;
    // The width stays the same: "part03" becomes "part01", and so does "part12".
    return m[1].str() + std::string(digits.size() - 1, '0') + "1" + m[3].str();
  }
  static const std::regex oldStyle(R"(^(.*)\.([rR])(\d{2,3})$)");
  if (std::regex_match(path, m, oldStyle)) return m[1].str() + "." + (m[2] == "R" ? "RAR" : "rar");
  return std::nullopt;
}

}  // namespace vellumox::cli
