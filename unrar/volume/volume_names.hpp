// Names of the volumes that follow one another in a set.
#pragma once

#include <string>

namespace vellumox::engine {

// "name.part1.rar" -> "name.part2.rar", keeping the digit width ("part09" ->
// "part10", "part99" -> "part100"). The number is the last digit run before the extension.
std::string nextVolumeNameNew(const std::string& current);
// "name.rar" -> "name.r00" -> "name.r01" ... "name.r99" -> "name.s00".
std::string nextVolumeNameOld(const std::string& current);
// The set's first volume, named after a later one: "name.part3.rar" ->
// "name.part1.rar" (same digit width), "name.r04" -> "name.rar". Empty when
// the name follows neither pattern.
std::string firstVolumeName(const std::string& later, bool newNumbering);

}  // namespace vellumox::engine
