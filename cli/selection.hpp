// Which entries a command works on: the patterns after the archive name, less
// those of --exclude. A pattern is an entry name, a folder (which selects what
// lies below it) or a wildcard in the shell's notation, where "*" also matches
// "/": '*.txt' selects the .txt files of every folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellumox::cli {

class Selection {
 public:
  Selection(std::vector<std::string> patterns, std::vector<std::string> excludes);

  // No pattern and no exclusion: every entry, without a filter list.
  bool everything() const { return patterns_.empty() && excludes_.empty(); }

  // Remembers which patterns selected something.
  bool selects(std::string_view name);

  // The patterns that have selected nothing so far.
  std::vector<std::string> unusedPatterns() const;

 private:
  std::vector<std::string> patterns_;
  std::vector<std::string> excludes_;
  std::vector<bool> used_;
};

// True when `pattern` names `name` or a folder above it.
bool patternMatches(std::string_view pattern, std::string_view name);

}  // namespace vellumox::cli
