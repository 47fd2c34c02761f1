/*
 * Applies a PathStyle's separator and delimiters to plain strings, without looking at the disk.
 */
#include "PathStyle.hpp"

#include <algorithm>

namespace vellumox {

std::string withTrailingSeparator(std::string folder, const PathStyle& style) {
  // An empty folder becomes the separator alone.
  if (folder.empty() || folder.back() != style.separator) folder += style.separator;
  return folder;
}

std::string lastNameComponent(std::string_view name, const PathStyle& style) {
  const size_t last = name.find_last_of(style.delimiters);
  // A name that ends in a delimiter gives an empty component.
  return std::string(last == std::string_view::npos ? name : name.substr(last + 1));
}

std::string withSeparators(std::string path, const PathStyle& style) {
  std::replace(path.begin(), path.end(), '/', style.separator);
  return path;
}

}  // namespace vellumox
