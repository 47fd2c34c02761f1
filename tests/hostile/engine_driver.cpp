/*
 * Runs RAR archives through the engine's C functions and returns the codes it gave in plain
 * structs. extractAll and listAll share one shape: open, read a header, process that entry, repeat
 * until a call ends the loop, close. While extracting, the engine calls back into answer, which
 * decides from a state object on extractAll's stack. extractIsolated forks, runs extractAll in the
 * child and sends the codes through a pipe, while the parent reads against a deadline, reaps the
 * child and records how it ended.
 */
#include "engine_driver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <vellumox/rar_interface.h>

// The engine's exports; the header carries only their types.
extern "C" {
// C linkage carries no parameter types, so a declaration that differs from the engine's would
// still link; keep them in step by hand.
void* RAR_CALL RAROpenArchiveEx(RAROpenArchiveDataEx* data);
int RAR_CALL RARCloseArchive(void* handle);
int RAR_CALL RARReadHeaderEx(void* handle, RARHeaderDataEx* header);
int RAR_CALL RARProcessFile(void* handle, int operation, char* destPath, char* destName);
void RAR_CALL RARSetCallback(void* handle, RARCallbackProc callback, intptr_t userData);
}

namespace vellumox::testing {
namespace {

// A damaged archive must not make the header loop run for ever.
constexpr size_t kMaxEntries = 100000;

struct CallbackState {
  std::string password;
  bool abortOnData = false;
};

int RAR_CALL answer(unsigned int msg, intptr_t userData, intptr_t p1, intptr_t p2) {
  const auto* state = reinterpret_cast<const CallbackState*>(userData);
  switch (msg) {
    case UCM_CHANGEVOLUME: return p2 == RAR_VOL_ASK ? -1 : 0;
    case UCM_NEEDPASSWORD: {
      // Tested before the subtraction below, where p2 = 0 would wrap to a huge size.
      if (state->password.empty() || p2 <= 0) return -1;
      // One byte is kept for the terminator: with p2 = 4, "secret" is cut to "sec".
      const size_t room = static_cast<size_t>(p2) - 1;
      const size_t n = std::min(room, state->password.size());
      std::memcpy(reinterpret_cast<char*>(p1), state->password.data(), n);
      reinterpret_cast<char*>(p1)[n] = '\0';
      return 1;
    }
    case UCM_PROCESSDATA: return state->abortOnData ? -1 : 0;
    default: return 0;
  }
}

}  // namespace

bool isInterfaceCode(int code) { return code == ERAR_SUCCESS || (code >= ERAR_END_ARCHIVE && code <= ERAR_UNKNOWN); }

ExtractionRun extractAll(const std::filesystem::path& archive, const std::filesystem::path& dest,
                         const std::string& password, bool abortOnData) {
  ExtractionRun run;
  std::string name = archive.string();
  RAROpenArchiveDataEx open{};
  open.ArcName = name.data();
  open.OpenMode = RAR_OM_EXTRACT;
  void* handle = RAROpenArchiveEx(&open);
  run.openResult = static_cast<int>(open.OpenResult);
  if (!handle) {
    // A null handle must not look like success to callers that test openResult alone.
    if (run.openResult == ERAR_SUCCESS) run.openResult = ERAR_UNKNOWN;
    return run;
  }
  // The engine holds a bare pointer to this object, so it has to live until the archive is closed.
  CallbackState state{password, abortOnData};
  RARSetCallback(handle, answer, reinterpret_cast<intptr_t>(&state));
  std::string destPath = dest.string();
  auto header = std::make_unique<RARHeaderDataEx>();
  // If the cap is what stops the loop, endCode stays ERAR_SUCCESS.
  for (size_t i = 0; i < kMaxEntries; ++i) {
    *header = RARHeaderDataEx{};
    run.endCode = RARReadHeaderEx(handle, header.get());
    if (run.endCode != ERAR_SUCCESS) break;
    EntryOutcome outcome;
    // The bound keeps a name that fills the array without a terminator from being read past its
    // end.
    outcome.name.assign(header->FileName, strnlen(header->FileName, sizeof header->FileName));
    outcome.code = RARProcessFile(handle, RAR_EXTRACT, destPath.data(), nullptr);
    run.entries.push_back(std::move(outcome));
  }
  run.closeCode = RARCloseArchive(handle);
  return run;
}

std::vector<ListedEntry> listAll(const std::filesystem::path& archive, int& code) {
  std::vector<ListedEntry> out;
  std::string name = archive.string();
  RAROpenArchiveDataEx open{};
  open.ArcName = name.data();
  open.OpenMode = RAR_OM_LIST;
  void* handle = RAROpenArchiveEx(&open);
  code = static_cast<int>(open.OpenResult);
  if (!handle) return out;
  auto header = std::make_unique<RARHeaderDataEx>();
  for (size_t i = 0; i < kMaxEntries; ++i) {
    *header = RARHeaderDataEx{};
    code = RARReadHeaderEx(handle, header.get());
    if (code != ERAR_SUCCESS) break;
    ListedEntry e;
    e.name.assign(header->FileName, strnlen(header->FileName, sizeof header->FileName));
    // High and low halves are joined: UnpSizeHigh = 1 with UnpSize = 5 gives 4294967301.
    e.unpackedSize = (uint64_t{header->UnpSizeHigh} << 32) | header->UnpSize;
    e.hostOs = header->HostOS;
    e.crc = header->FileCRC;
    e.attributes = header->FileAttr;
    e.dosTime = header->FileTime;
    e.directory = (header->Flags & RHDF_DIRECTORY) == RHDF_DIRECTORY;
    out.push_back(std::move(e));
    code = RARProcessFile(handle, RAR_SKIP, nullptr, nullptr);
    if (code != ERAR_SUCCESS) break;
  }
  RARCloseArchive(handle);
  return out;
}

// The first matching outcome wins, so a signal is named only if the child neither finished nor
// timed out, as in "killed by signal 9, codes:".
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
                            std::chrono::milliseconds limit, size_t addressSpaceLimit) {
  IsolatedRun result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // Set in the child alone, so the test program keeps its own limit; 0 leaves the inherited one.
    if (addressSpaceLimit > 0) {
      rlimit rl{addressSpaceLimit, addressSpaceLimit};
      ::setrlimit(RLIMIT_AS, &rl);
    }
    const ExtractionRun run = extractAll(archive, dest);
    std::vector<int> codes{run.openResult};
    for (const auto& e : run.entries) codes.push_back(e.code);
    codes.push_back(run.endCode);
    // The codes go out once, after the whole extraction, so a child that dies earlier delivers
    // none.
    const ssize_t ignored = ::write(fds[1], codes.data(), codes.size() * sizeof(int));
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's write end had to be closed first; while it was open, read would not report end of
  // file.
  if (child < 0) {
    ::close(fds[0]);
    return result;
  }

  // Read until the child's end of the pipe closes (it exited) or time runs out.
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // The time left is worked out again from the fixed deadline, so interruptions don't lengthen
    // the wait.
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
  // Without the kill, waitpid would block on a child that hangs.
  if (result.timedOut) ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  // After a timeout the status may only show the SIGKILL sent above, so it is not reported.
  if (!result.timedOut) {
    result.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  }
  ::close(fds[0]);
  // Whole integers only: with 4-byte ints, 10 received bytes give two codes and the last 2 are
  // dropped.
  for (size_t at = 0; at + sizeof(int) <= received.size(); at += sizeof(int)) {
    int code = 0;
    std::memcpy(&code, received.data() + at, sizeof code);
    result.codes.push_back(code);
  }
  return result;
}

}  // namespace vellumox::testing
