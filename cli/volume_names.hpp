// The names of a volume set, as the archivers that write them choose them:
// "name.part1.rar", "name.part2.rar" … (the number's width kept), or "name.rar",
// "name.r00", "name.r01" …
#pragma once

#include <optional>
#include <string>

namespace vellumox::cli {

// The first volume of the set that `path` is a later volume of, by name alone
// ("dl/movie.part03.rar" → "dl/movie.part01.rar", "backup.r00" → "backup.rar");
// nothing for a name that is no later volume's.
std::optional<std::string> firstVolumeByName(const std::string& path);

}  // namespace vellumox::cli
