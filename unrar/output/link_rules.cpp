/*
 * Judges stored names and link targets from their text alone, without looking at the disk. Names
 * are repaired by dropping parts, while a target is accepted or refused whole. Both go through
 * split, so either slash separates.
 */
#include "output/link_rules.hpp"

#include <limits.h>

namespace vellumox::engine::output {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool hasDriveLetter(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// The loop runs one past the end to push the last part. "a//b" gives "a", "" and "b"; callers skip
// the empty ones. The views point into `s` and must not outlive it.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || isSeparator(s[i])) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

std::vector<std::string> safeComponents(std::string_view storedName) {
  if (const size_t nul = storedName.find('\0'); nul != std::string_view::npos) storedName = storedName.substr(0, nul);

  const bool rooted = !storedName.empty() && isSeparator(storedName[0]);
  std::vector<std::string> parts;
  bool first = true;
  for (std::string_view part : split(storedName)) {
    if (part.empty() || part == "." || part == "..") continue;
    if (first) {
      first = false;
      // "\\?\C:\x" and "\\.\C:\x": a device prefix before the drive.
      if (rooted && part == "?") {
        // The next part still counts as first, so its drive is dropped too: "\\?\C:\x" leaves "x".
        first = true;
        continue;
      }
      if (hasDriveLetter(part)) {
        part.remove_prefix(2);
        // Removing the drive can uncover a dot part: "C:..\x" must leave only "x".
        if (part.empty() || part == "." || part == "..") continue;
      }
    }
    parts.emplace_back(part);
  }
  return parts;
}

bool symlinkTargetAllowed(std::string_view target, size_t folderDepth, std::string& created) {
  created.clear();
  if (target.empty() || target.size() >= PATH_MAX) return false;
  if (target.find('\0') != std::string_view::npos) return false;
  if (isSeparator(target[0]) || hasDriveLetter(target)) return false;

  size_t ups = 0;
  bool sawName = false;
  for (std::string_view part : split(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (sawName) return false;
      // At depth 2, "../../x" passes and "../../../x" is refused.
      if (++ups > folderDepth) return false;
      continue;
    }
    // Leading dots do not hide a drive: "../C:x" is refused, but "a/C:x" passes.
    if (hasDriveLetter(part) && !sawName) return false;
    sawName = true;
  }
  created.assign(target);
  for (char& c : created) {
    if (c == '\\') c = '/';
  }
  return true;
}

}  // namespace vellumox::engine::output
