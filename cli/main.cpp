// vellumox-cli: lists, extracts and tests RAR archives through the archive
// component, for scripts, end-to-end tests and benchmarks.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ArchiveSession.hpp"
#include "ExitCodes.hpp"
#include "Notice.hpp"
#include "Options.hpp"
#include "Terminal.hpp"

#ifndef VELLUMOX_VERSION
#error "VELLUMOX_VERSION is set by the build"
#endif

using namespace vellumox::cli;

namespace {

int UsageError(const std::string& Message) {
  std::cerr << "vellumox-cli: " << Message << "\nTry \"vellumox-cli --help\".\n";
  return ExitValue(Exit::Usage);
}

// The first line of the file, without its line end. Nothing when the file
// cannot be read or the line is empty.
std::optional<std::string> ReadPasswordFile(const std::string& Name, std::string& Error) {
  std::ifstream in(Name, std::ios::binary);
  if (!in) {
    Error = "cannot read the password file \"" + Name + "\"";
    return std::nullopt;
  }
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    Error = "the password file \"" + Name + "\" has an empty first line";
    return std::nullopt;
  }
  return line;
}

}  // namespace

int main(int argc, char* argv[]) {
  const ParseResult parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) return UsageError(parsed.error);
  const Options& options = *parsed.options;

  switch (options.command) {
    case Command::Help: std::cout << UsageText(); return ExitValue(Exit::Ok);
    case Command::Version:
      std::cout << "vellumox-cli " VELLUMOX_VERSION " (archive component " << TRAR::Version() << ")\n";
      return ExitValue(Exit::Ok);
    default: break;
  }

  SessionSettings settings;
  settings.canAsk = CanAsk();
  settings.showProgress = !options.quiet && isatty(STDERR_FILENO);
  settings.overwrite = options.overwrite.value_or(settings.canAsk ? Overwrite::Ask : Overwrite::Never);
  if (settings.overwrite == Overwrite::Ask && !settings.canAsk)
    return UsageError("--overwrite ask needs a terminal; use always or never");
  if (options.passwordFile) {
    std::string error;
    settings.password = ReadPasswordFile(*options.passwordFile, error);
    if (!settings.password) return UsageError(error);
  }

  // The component's notices (an engine too old) go to standard error, named.
  vellumox::SetNoticeHandler([](const std::string& Caption, const std::string& Text) {
    std::cerr << "vellumox-cli: " << Caption << ": " << Text << "\n";
  });
  InstallInterruptHandler();

  ArchiveSession session(options, std::move(settings), std::cerr);
  Exit result = Exit::Ok;
  switch (options.command) {
    case Command::List: result = session.List(std::cout); break;
    case Command::Extract:
      result = session.Extract(
          options.outputFolder ? std::filesystem::path(*options.outputFolder) : DefaultOutputFolder(options.archive),
          options.entries);
      break;
    case Command::Test: result = session.Test(std::cout); break;
    default: break;
  }
  std::cout.flush();
  return ExitValue(result);
}
