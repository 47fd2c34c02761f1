// Why an engine call failed, noted where the failure is found.
//
// Codes travel up as before; the layer that meets a failure (a file that
// cannot be written, a checksum that differs, a volume that is missing) also
// notes what a person needs to know: a reason kind of the details extension,
// the system's error number and one line of text. The entry points clear the
// note when a call starts and hand it to the handle when the call fails. The
// first note of a call wins: it is the one nearest the cause. Notices (what
// was refused or skipped by policy) are collected the same way.
//
// Notes are per thread: one call on one handle runs on one thread; work handed
// to another thread brings its note back with takeFailure() and renote().
//
// Debug builds (no NDEBUG) print every note to standard error, with the file
// and line that made it, when VELLUMOX_TRACE is set; release builds print
// nothing and keep only the location. Texts never hold a password: the
// password is never passed to a failure, and nothing else here is printed.
//
// Internal invariants are `assert`s, not notes: a note explains the input or
// the system, an assert the engine's own logic.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vellumox/rar_details.h"

namespace vellumox::engine {

// Where a failure exit is, taken at the call site like std::source_location;
// the builtins work with every compiler we build with (clang 14's standard
// library support for std::source_location does not).
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return {file, line};
  }
};

struct Failure {
  int code = 0;
  unsigned kind = RAR_REASON_NONE;
  int systemError = 0;
  unsigned volume = 0;  // 1-based, 0 when none
  std::string entry;    // filled by the session when empty
  std::string detail;
  std::string text;      // never a password
  SourceLocation where;  // the failure exit that noted it
};

// Notes the failure (unless one is noted already) and returns `code`, so a
// failure exit reads `return fail(ERAR_EWRITE, RAR_REASON_DISK_FULL, "...", errno);`.
// The caller's file and line come along by themselves.
[[nodiscard]] int fail(int code, unsigned kind, std::string text, int systemError = 0, std::string detail = {},
                       SourceLocation where = SourceLocation::current());
// Notes a failure with a volume number.
[[nodiscard]] int failVolume(int code, unsigned kind, unsigned volume, std::string detail, std::string text,
                             SourceLocation where = SourceLocation::current());
// Whether a failure is noted for the running call, and which.
bool failureNoted();
const std::optional<Failure>& notedFailure();
// Notes a failure kept from an earlier call (one that keeps failing).
[[nodiscard]] int renote(const Failure& failure);

// Notes an entry refused or skipped by policy; it is not a failure.
void notice(unsigned kind, std::string text, std::string detail = {});

// Within its scope failures and notices are not noted: for probes that are
// expected to fail (a forward scan for the next header).
class QuietNotes {
 public:
  QuietNotes();
  ~QuietNotes();
  QuietNotes(const QuietNotes&) = delete;
  QuietNotes& operator=(const QuietNotes&) = delete;

 private:
  std::optional<Failure> failure_;
  size_t notices_;
};

// Within its scope the thread's notes are put aside and the scope starts with
// none; what the scope noted is dropped and the old notes come back: for work
// of a worker's run on the calling thread, which keeps its own notes.
class NotesSetAside {
 public:
  NotesSetAside();
  ~NotesSetAside();
  NotesSetAside(const NotesSetAside&) = delete;
  NotesSetAside& operator=(const NotesSetAside&) = delete;

 private:
  std::optional<Failure> failure_;
  std::vector<Failure> notices_;
};

// For the entry points: the notes of one call.
void clearNotes();
std::optional<Failure> takeFailure();
std::vector<Failure> takeNotices();

// The kind and text for a system error met while writing `what` ("writing", "creating").
unsigned writeFailureKind(int systemError);
std::string systemText(int systemError);

}  // namespace vellumox::engine
