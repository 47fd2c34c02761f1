// The command line: a subcommand, its options and its arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vellumox::cli {

enum class Command { Help, Version, List, Extract, Test };
enum class Overwrite { Always, Never, Ask, Rename };

struct Options {
  Command command = Command::Help;
  std::string archive;
  std::vector<std::string> patterns;  // entries to select: names, folders or wildcards
  std::vector<std::string> excludes;  // --exclude
  std::optional<std::string> outputFolder;
  bool flat = false;
  bool toStdout = false;               // -O: the selected files' contents on standard output
  std::optional<Overwrite> overwrite;  // unset: ask on a terminal, always otherwise
  bool stopOnError = false;
  std::optional<std::string> passwordFile;
  bool json = false;
  bool commentOnly = false;  // list --comment
  bool quiet = false;
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;  // set when options is empty
};

// Arguments without the program's own name. A password is never accepted here:
// other users can read a command line.
ParseResult parseArguments(const std::vector<std::string>& arguments);

const char* usageText();

}  // namespace vellumox::cli
