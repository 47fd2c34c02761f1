/*
 * Derives volume names from a neighbouring name by text alone, without looking at the disk. Only
 * the last path component is changed, and the extension's dot divides the two numbering styles:
 * digits before it, or a letter and two digits after it. A name that does not fit the style asked
 * for is handed to the other one.
 */
#include "volume/volume_names.hpp"

#include <cctype>

namespace vellumox::engine {

namespace {
// Takes a negative char too, which std::isdigit does not allow.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Offset of the extension's dot within the last path component, or npos.
size_t extensionDot(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  // A dot before the last slash belongs to a folder: "sets.d/name" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}
}  // namespace

std::string nextVolumeNameNew(const std::string& current) {
  std::string name = current;
  size_t end = extensionDot(name);
  if (end == std::string::npos) end = name.size();
  const size_t slash = name.find_last_of('/');
  // Keeps the search out of folder names, whose digits must not be counted up.
  const size_t floor = slash == std::string::npos ? 0 : slash + 1;
  // The last run of digits before the extension.
  size_t last = end;
  while (last > floor && !isDigit(name[last - 1])) --last;
  if (last == floor) return nextVolumeNameOld(current);
  // Adds one from the right with carry: "part199" turns both nines to 0 and the 1 to 2, giving
  // "part200".
  size_t i = last;
  while (i > floor && isDigit(name[i - 1])) {
    --i;
    if (name[i] != '9') {
      ++name[i];
      return name;
    }
    name[i] = '0';
  }
  // Every digit was a 9 and is now 0, and i stands at the start of the run: "99" became "00" and
  // now "100".
  name.insert(i, 1, '1');
  return name;
}

std::string nextVolumeNameOld(const std::string& current) {
  std::string name = current;
  const size_t dot = extensionDot(name);
  // Fewer than three characters after the dot are kept as part of the name: "name.7z" gives
  // "name.7z.r00".
  if (dot == std::string::npos || name.size() - dot < 4) return name + ".r00";
  std::string ext = name.substr(dot + 1);
  if (ext.size() != 3 || !isDigit(ext[1]) || !isDigit(ext[2])) {
    // "rar" (any case) starts the numbered series.
    const bool upper = std::isupper(static_cast<unsigned char>(ext[0]));
    return name.substr(0, dot + 1) + (upper ? "R00" : "r00");
  }
  int number = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
  char letter = ext[0];
  // After "r99" the letter moves on and the count restarts.
  if (number == 100) {
    number = 0;
    ++letter;
  }
  ext[0] = letter;
  ext[1] = static_cast<char>('0' + number / 10);
  ext[2] = static_cast<char>('0' + number % 10);
  return name.substr(0, dot + 1) + ext;
}

std::string firstVolumeName(const std::string& later, bool newNumbering) {
  if (newNumbering) {
    const size_t end = extensionDot(later);
    const size_t slash = later.find_last_of('/');
    const size_t floor = slash == std::string::npos ? 0 : slash + 1;
    size_t last = end == std::string::npos ? later.size() : end;
    while (last > floor && !isDigit(later[last - 1])) --last;
    size_t first = last;
    while (first > floor && isDigit(later[first - 1])) --first;
    // The run keeps its width: "part012" has three digits, so two zeros and a 1 make "part001".
    if (first < last) return later.substr(0, first) + std::string(last - first - 1, '0') + "1" + later.substr(last);
  }
  const size_t dot = extensionDot(later);
  // Any letter will do, since a long set passes from "r99" to "s00"; its case decides that of the
  // new extension.
  if (dot != std::string::npos && later.size() - dot == 4 && std::isalpha(static_cast<unsigned char>(later[dot + 1])) &&
      isDigit(later[dot + 2]) && isDigit(later[dot + 3]))
    return later.substr(0, dot + 1) + (std::isupper(static_cast<unsigned char>(later[dot + 1])) ? "RAR" : "rar");
  // An old-style request gets one more try with the new pattern. The inner call passes true, so it
  // cannot recurse again.
  return newNumbering ? std::string() : firstVolumeName(later, true);
}

}  // namespace vellumox::engine
