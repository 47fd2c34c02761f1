#include "PathStyle.hpp"

#include <algorithm>

namespace vellumox {

std::string WithTrailingSeparator(std::string Folder, const PathStyle& Style) {
  if (Folder.empty() || Folder.back() != Style.Separator) Folder += Style.Separator;
  return Folder;
}

std::string LastNameComponent(std::string_view Name, const PathStyle& Style) {
  const size_t last = Name.find_last_of(Style.Delimiters);
  return std::string(last == std::string_view::npos ? Name : Name.substr(last + 1));
}

std::string WithSeparators(std::string Path, const PathStyle& Style) {
  std::replace(Path.begin(), Path.end(), '/', Style.Separator);
  return Path;
}

}  // namespace vellumox
