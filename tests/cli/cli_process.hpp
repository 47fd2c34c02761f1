// Runs the built vellumox-cli as a child process, without a terminal: its
// standard input is /dev/null, its output is captured.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vellumox::testing {

struct CliResult {
  int exitCode = -1;  // -1: did not exit normally
  std::string out;
  std::string err;
};

// Extra environment variables may be given (for example TMPDIR).
CliResult RunCli(const std::vector<std::string>& Arguments, const std::map<std::string, std::string>& Environment = {});

// Writes Text to a file and returns its path.
std::filesystem::path WriteFile(const std::filesystem::path& Path, const std::string& Text);

std::string ReadFile(const std::filesystem::path& Path);

}  // namespace vellumox::testing
