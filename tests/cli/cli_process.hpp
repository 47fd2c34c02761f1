// Runs the built vellumox-cli as a child process: without a terminal (standard
// input /dev/null, output captured, no controlling terminal), or on a
// pseudo-terminal of its own, for questions, progress and signals.
#pragma once

#include <sys/types.h>

#include <chrono>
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

struct CliSetup {
  std::map<std::string, std::string> environment;  // added to the test's own
  std::filesystem::path workingDirectory;          // empty: the test's own
  long long fileSizeLimit = -1;                    // the largest file the child may write (RLIMIT_FSIZE), -1: no limit
};

CliResult runCli(const std::vector<std::string>& arguments, const CliSetup& setup = {});

// The same, started in the background, for tests that signal it or read its
// output while it runs. Standard output goes to a pipe the test reads or closes.
class CliChild {
 public:
  explicit CliChild(const std::vector<std::string>& arguments, const CliSetup& setup = {});
  ~CliChild();
  CliChild(const CliChild&) = delete;
  CliChild& operator=(const CliChild&) = delete;

  pid_t pid() const { return pid_; }
  int outputFd() const { return out_; }
  void closeOutput();
  // Waits for the exit; the result's `out` holds what the test did not read.
  CliResult wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::filesystem::path errFile_;
  std::filesystem::path captureDir_;
};

// A run on a pseudo-terminal: standard input, output and error and the
// controlling terminal are all the terminal.
class TerminalChild {
 public:
  explicit TerminalChild(const std::vector<std::string>& arguments, const CliSetup& setup = {});
  ~TerminalChild();
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  pid_t pid() const { return pid_; }
  // Reads the terminal until `text` has appeared; false at the timeout or at the end.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void type(const std::string& text);
  // Echo of the terminal as it is now.
  bool echoOn() const;
  // Waits for the exit, reading the rest of what the terminal shows.
  int wait();
  const std::string& screen() const { return screen_; }

 private:
  bool readSome(std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
};

// Writes Text to a file and returns its path.
std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& text);

std::string readFile(const std::filesystem::path& path);

}  // namespace vellumox::testing
