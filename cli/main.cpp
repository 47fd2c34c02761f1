// vellumox-cli: lists, extracts and tests RAR archives through the archive
// component, for people at a terminal and for scripts.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "archive_session.hpp"
#include "destination.hpp"
#include "exit_codes.hpp"
#include "Notice.hpp"
#include "options.hpp"
#include "safe_text.hpp"
#include "terminal.hpp"

#ifndef VELLUMOX_VERSION
#error "VELLUMOX_VERSION is set by the build"
#endif

using namespace vellumox::cli;

namespace {

// Returns the exit value as well as printing, so a caller in main can report and leave with one
// return statement.
int usageError(const std::string& message) {
  std::cerr << "vellumox-cli: " << message << "\nTry \"vellumox-cli --help\".\n";
  return exitValue(Exit::Usage);
}

// The first line of the file, without its line end. Nothing when the file
// cannot be read or the line is empty.
std::optional<std::string> readPasswordFile(const std::string& name, std::string& error) {
  // Binary mode hands over the bytes of the password as they are stored.
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    error = "cannot read the password file " + quote(name);
    return std::nullopt;
  }
  std::string line;
  // getline drops the "\n" but leaves the "\r" of a DOS line end, so that is removed before the
  // empty check: a first line of just "\r\n" counts as empty.
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    error = "the password file " + quote(name) + " has an empty first line";
    return std::nullopt;
  }
  return line;
}

}  // namespace

int main(int argc, char* argv[]) {
  const ParseResult parsed = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) return usageError(parsed.error);
  const Options& options = *parsed.options;

  // Help and version end here, before a password file is read or a session is built.
  switch (options.command) {
    case Command::Help: std::cout << usageText(); return exitValue(Exit::Ok);
    case Command::Version:
      std::cout << "vellumox-cli " VELLUMOX_VERSION " (archive component " << TRAR::Version() << ")\n";
      return exitValue(Exit::Ok);
    default: break;
  }

  SessionSettings settings;
  settings.canAsk = canAsk();
  settings.showProgress = !options.quiet && isatty(STDERR_FILENO);
  settings.stopOnError = options.stopOnError;
  // An explicit mode wins. The fallback picks Ask only when canAsk is true, so the check below can
  // fire only for a typed "--overwrite ask".
  settings.overwrite = options.overwrite.value_or(settings.canAsk ? Overwrite::Ask : Overwrite::Always);
  if (settings.overwrite == Overwrite::Ask && !settings.canAsk)
    return usageError("--overwrite ask needs a terminal; use always, never or rename");
  if (options.passwordFile) {
    std::string error;
    // Read before the session exists, so an unreadable or empty file ends the run as a usage error
    // without touching the archive.
    settings.password = readPasswordFile(*options.passwordFile, error);
    if (!settings.password) return usageError(error);
  }

  // The component's notices (an engine too old) go to standard error, named.
  vellumox::setNoticeHandler([](const std::string& caption, const std::string& text) {
    std::cerr << "vellumox-cli: " << caption << ": " << text << "\n";
  });
  // Set up before the session starts work, because the stop request is read back once it has
  // finished.
  installStopHandlers();

  ArchiveSession session(options, std::move(settings), std::cerr);
  Exit result = Exit::Ok;
  switch (options.command) {
    case Command::List: result = session.list(std::cout); break;
    case Command::Extract:
      if (options.toStdout)
        result = session.extractToStream(std::cout);
      else
        result = session.extract(options.outputFolder ? std::filesystem::path(*options.outputFolder)
                                                      : defaultOutputFolder(options.archive));
      break;
    case Command::Test: result = session.test(std::cout); break;
    default: break;
  }
  std::cout.flush();
  // A stop outranks the command's own result, even a success or a failure met earlier; only a
  // usage error keeps its own code.
  if (stopRequested() && result != Exit::Usage) result = Exit::Aborted;
  return exitValue(result);
}
