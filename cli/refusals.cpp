/*
 * Judges an entry from its listed name and link target alone, without looking at the disk. Paths
 * are split into parts and walked with a depth counter, where falling below zero means leaving the
 * destination.
 */
#include "refusals.hpp"

#include <algorithm>
#include <vector>

#include "listing.hpp"

namespace vellumox::cli {
namespace {

// The parts of a path, either separator counting.
std::vector<std::string> partsOf(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  std::vector<std::string> parts;
  // The "<=" lets a trailing separator produce a last empty part: "a/" gives "a" and "". Callers
  // skip empty parts.
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool isLink(const TRARFileItem& item) {
  const std::string kind = entryKind(item);
  return kind == "symlink" || kind == "junction" || kind == "hardlink" || kind == "copy";
}

bool targetLeavesDestination(const TRARFileItem& item) {
  const std::string& target = item.LinkTarget;
  if (target.empty() || !isLink(item)) return false;
  if (target[0] == '/' || target[0] == '\\' || (target.size() > 1 && target[1] == ':')) return true;
  // Symbolic links resolve from their own folder; hard links and copies name an entry from the top.
  const std::string kind = entryKind(item);
  long depth = 0;
  if (kind == "symlink" || kind == "junction") {
    const std::vector<std::string> folders = partsOf(item.FileName);
    // The last part is the link itself, so it adds no depth.
    for (size_t i = 0; i + 1 < folders.size(); ++i)
      if (!folders[i].empty() && folders[i] != "." && folders[i] != "..") ++depth;
  }
  for (const std::string& part : partsOf(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Tested at each step, not at the end: for the link "a/l", the target "../../b" goes 1, 0,
      // -1 and is refused, although "b" would bring the sum back to 0.
      if (--depth < 0) return true;
    } else {
      ++depth;
    }
  }
  return false;
}

bool nameLeavesNothing(const std::string& name) {
  if (name.empty()) return false;
  const std::vector<std::string> parts = partsOf(name);
  // One ordinary part is enough to pass, so "a/.." is not caught here.
  return std::all_of(parts.begin(), parts.end(),
                     [](const std::string& p) { return p.empty() || p == "." || p == ".."; });
}

bool refusedForSafety(const TRARFileItem& item) {
  const std::string kind = entryKind(item);
  return targetLeavesDestination(item) || nameLeavesNothing(item.FileName) ||
         (item.LinkTarget.empty() && (kind == "symlink" || kind == "junction"));
}

}  // namespace vellumox::cli
