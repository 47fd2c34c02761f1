/*
 * Starts the command-line program in a forked child and collects its exit code and output for the
 * tests. Each of the three ways to run it wires up the standard streams first and then ends in
 * execCli, which applies the setup and replaces the process. They differ in where output goes:
 * files for runCli, a pipe and a file for CliChild, a pseudo-terminal for TerminalChild. The two
 * classes own their child until wait() has collected it; a child that was not waited for is killed
 * in the destructor.
 */
#include "cli_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> argvFor(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{VELLUMOX_CLI_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// In the child: the setup applied, then the program run; never returns.
[[noreturn]] void execCli(std::vector<std::string> argv, const CliSetup& setup) {
  // The pointers refer into argv, which this function owns and does not change again, so they stay
  // valid up to execv. The list must end with a null pointer.
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  // The test runner may ignore signals; the program must start with the defaults.
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(s, SIG_DFL);
  // This runs after the fork, so the test's own environment stays as it was. The 1 replaces a
  // variable that is already set.
  for (const auto& [name, value] : setup.environment) setenv(name.c_str(), value.c_str(), 1);
  // Zero is a real limit; only negative values mean none.
  if (setup.fileSizeLimit >= 0) {
    // A write past the limit then fails with EFBIG, as on a full disk, instead of ending the program.
    signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = static_cast<rlim_t>(setup.fileSizeLimit);
    const struct rlimit fileSize { limit, limit };
    // The exit code tells which step failed: 125 the limit, 126 the working directory, 127 the
    // start of the program. _exit skips the exit handlers and buffered output copied from the test
    // runner.
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(125);
  }
  if (!setup.workingDirectory.empty() && chdir(setup.workingDirectory.c_str()) != 0) _exit(126);
  execv(pointers[0], pointers.data());
  _exit(127);
}

int exitCodeOf(pid_t child) {
  int status = 0;
  // A signal can interrupt the wait, which is then repeated. A child that exits with 6 gives 6;
  // one ended by a signal gives -1.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads until the last write end is closed. A read error other than an interruption also ends the
// loop, and the text so far is returned.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

fs::path writeFile(const fs::path& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

CliResult runCli(const std::vector<std::string>& arguments, const CliSetup& setup) {
  TempDir capture;
  const std::string outFile = (capture.path() / "out").string();
  const std::string errFile = (capture.path() / "err").string();

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // The files are opened before execCli, so neither the file size limit nor the new working
    // directory affects the opening.
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // No controlling terminal either: nothing may ever be asked.
    setsid();
    execCli(argvFor(arguments), setup);
  }
  CliResult result;
  // The files are read only after the exit, when the child has written its last output. Files also
  // spare the child from blocking on a full pipe.
  result.exitCode = exitCodeOf(child);
  result.out = readFile(outFile);
  result.err = readFile(errFile);
  return result;
}

CliChild::CliChild(const std::vector<std::string>& arguments, const CliSetup& setup) {
  char pattern[] = "/tmp/vellumox-cli-child-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X characters in pattern with the name it created.
  captureDir_ = pattern;
  errFile_ = captureDir_ / "err";
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // If the child kept this read end, the pipe would still have a reader after the test closed
    // its own.
    close(pipeFds[0]);
    close(pipeFds[1]);
    setsid();
    execCli(argvFor(arguments), setup);
  }
  // With this write end left open, readAll would never see the end of the output.
  close(pipeFds[1]);
  out_ = pipeFds[0];
}

CliChild::~CliChild() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    exitCodeOf(pid_);
  }
  closeOutput();
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(captureDir_, ec);
}

void CliChild::closeOutput() {
  if (out_ >= 0) close(out_);
  // With -1 a second call does nothing, so the destructor can follow a test that closed the output
  // itself.
  out_ = -1;
}

CliResult CliChild::wait() {
  CliResult result;
  // Reading comes before waiting, because a child with more output than the pipe holds would block
  // and never exit.
  if (out_ >= 0) result.out = readAll(out_);
  result.exitCode = exitCodeOf(pid_);
  // Marks the child as collected, so the destructor does not signal a process id that may be in
  // use again.
  pid_ = -1;
  result.err = readFile(errFile_);
  return result;
}

TerminalChild::TerminalChild(const std::vector<std::string>& arguments, const CliSetup& setup) {
  struct winsize size {};
  // A fixed size keeps the layout independent of the terminal the tests run in.
  size.ws_col = 100;
  size.ws_row = 30;
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) execCli(argvFor(arguments), setup);
}

TerminalChild::~TerminalChild() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    exitCodeOf(pid_);
  }
  if (master_ >= 0) close(master_);
}

bool TerminalChild::readSome(std::chrono::milliseconds timeout) {
  struct pollfd p {
    master_, POLLIN, 0
  };
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO: the child closed the terminal
  screen_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool TerminalChild::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so output that keeps trickling in cannot extend it. The search
  // covers the whole screen text since the start, so text that was already read matches at once.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (screen_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) return screen_.find(text) != std::string::npos;
  }
  return true;
}

void TerminalChild::type(const std::string& text) {
  // A partial write counts as a failure too.
  if (write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("writing to the terminal failed");
}

bool TerminalChild::echoOn() const {
  struct termios state {};
  if (tcgetattr(master_, &state) != 0) throw std::runtime_error("tcgetattr failed");
  return (state.c_lflag & ECHO) != 0;
}

int TerminalChild::wait() {
  // Keep reading while waiting: a full terminal would block the child.
  int status = 0;
  for (;;) {
    readSome(std::chrono::milliseconds(50));
    // WNOHANG returns 0 while the child runs, so the loop alternates between reading for up to 50
    // ms and checking for the exit.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  pid_ = -1;
  // The child's last output may still be in the terminal after its exit.
  while (readSome(std::chrono::milliseconds(10))) {}
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vellumox::testing
