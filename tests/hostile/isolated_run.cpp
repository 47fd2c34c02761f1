/*
 * Forks a child that extracts one archive and sends its result codes back through a pipe, while
 * the parent polls that pipe against a deadline. The codes travel as raw ints in the order open
 * result, entries, end code, which works because both ends are the same program. The parent stops
 * reading at end of file or time-out, reaps the child, and only then turns the wait status into
 * the result's fields.
 */
#include "isolated_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vellumox::testing {

std::string IsolatedRun::describe() const {
  std::string s = exited     ? "exited"
                  : timedOut ? "timed out"
                  : signal   ? "killed by signal " + std::to_string(signal)
                             : "exit status " + std::to_string(exitStatus);
  s += ", codes:";
  for (int c : codes) s += ' ' + std::to_string(c);
  return s;
}

IsolatedRun extractIsolated(const std::filesystem::path& archive, const std::filesystem::path& dest,
                            std::chrono::milliseconds limit, size_t addressSpaceLimit,
                            const std::function<bool()>& inChild, bool killOnData) {
  IsolatedRun result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // Set after the fork, so the parent keeps its own limit; zero leaves the inherited one.
    if (addressSpaceLimit > 0) {
      rlimit rl{addressSpaceLimit, addressSpaceLimit};
      ::setrlimit(RLIMIT_AS, &rl);
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or flush twice.
    if (inChild && !inChild()) ::_exit(3);
    RunOptions options;
    options.dest = dest;
    options.killOnData = killOnData;
    const EngineRun run = runEngine(archive, options);
    std::vector<int> codes{run.openResult};
    for (const auto& e : run.entries) codes.push_back(e.code);
    codes.push_back(run.endCode);
    const ssize_t ignored = ::write(fds[1], codes.data(), codes.size() * sizeof(int));
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  if (child < 0) {
    ::close(fds[0]);
    return result;
  }

  // Read until the child's end of the pipe closes (it exited) or time runs out.
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // End of file can arrive only because the parent has closed its own copy of the write end.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // The deadline is fixed, so an interrupted poll retries with less time left.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      result.timedOut = ready == 0;
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  // The kill must come before the blocking waitpid, or a hung child would hang the parent too.
  if (result.timedOut) ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  if (!result.timedOut) {
    result.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  }
  ::close(fds[0]);
  // Only whole ints are decoded; with 4-byte ints, 10 received bytes give two codes.
  for (size_t at = 0; at + sizeof(int) <= received.size(); at += sizeof(int)) {
    int code = 0;
    std::memcpy(&code, received.data() + at, sizeof code);
    result.codes.push_back(code);
  }
  return result;
}

}  // namespace vellumox::testing
