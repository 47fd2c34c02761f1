/*
 * Chooses archive entries by shell patterns. With no patterns every entry qualifies, and a
 * matching exclude overrides that choice. Calls to selects() also record which patterns matched,
 * so unusedPatterns() is meaningful only after them.
 */
#include "selection.hpp"

#include <fnmatch.h>

namespace vellumox::cli {
namespace {

std::string withoutTrailingSlashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool matchesWhole(const std::string& pattern, const std::string& name) {
  // A name is its own pattern, even when it holds "[" or "*".
  return name == pattern || fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

}  // namespace

bool patternMatches(std::string_view pattern, std::string_view name) {
  const std::string wanted = withoutTrailingSlashes(std::string(pattern));
  const std::string whole(name);
  if (matchesWhole(wanted, whole)) return true;
  // Tries each parent folder: for "a/b/c.txt" first "a", then "a/b", so the pattern "a/b/" selects
  // the file.
  for (size_t slash = whole.find('/'); slash != std::string::npos; slash = whole.find('/', slash + 1))
    if (matchesWhole(wanted, whole.substr(0, slash))) return true;
  return false;
}

// used_ is sized from the member, since the parameter is already moved from; patterns_ must stay
// declared before it.
Selection::Selection(std::vector<std::string> patterns, std::vector<std::string> excludes)
    : patterns_(std::move(patterns)), excludes_(std::move(excludes)), used_(patterns_.size(), false) {}

bool Selection::selects(std::string_view name) {
  bool selected = patterns_.empty();
  // No early exit: each matching pattern is marked, even when an exclude then drops the entry.
  for (size_t i = 0; i < patterns_.size(); ++i) {
    if (patternMatches(patterns_[i], name)) {
      used_[i] = true;
      selected = true;
    }
  }
  if (!selected) return false;
  for (const std::string& exclude : excludes_)
    if (patternMatches(exclude, name)) return false;
  return true;
}

std::vector<std::string> Selection::unusedPatterns() const {
  std::vector<std::string> unused;
  for (size_t i = 0; i < patterns_.size(); ++i)
    if (!used_[i]) unused.push_back(patterns_[i]);
  return unused;
}

}  // namespace vellumox::cli
