// The command line: a subcommand, its options and its arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vellumox::cli {

enum class Command { Help, Version, List, Extract, Test };
enum class Overwrite { Always, Never, Ask };

struct Options {
  Command command = Command::Help;
  std::string archive;
  std::vector<std::string> entries;         // extract: names to select (folders select their contents)
  std::optional<std::string> outputFolder;  // -o
  bool flat = false;
  std::optional<Overwrite> overwrite;  // unset: ask on a terminal, never otherwise
  std::optional<std::string> passwordFile;
  bool json = false;
  bool quiet = false;
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;  // set when options is empty
};

// Arguments without the program's own name. A password is never accepted here:
// other users can read a command line.
ParseResult ParseArguments(const std::vector<std::string>& Arguments);

const char* UsageText();

}  // namespace vellumox::cli
