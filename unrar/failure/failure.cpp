/*
 * Keeps one optional failure and a list of notices for each thread, between the code that meets a
 * problem and the caller that collects the outcome. New failures are built into a record and pass
 * through note(), which stores one only while the slot is empty. Taking the failure or the notices
 * also empties their store, and the two scope classes save state on construction and restore it on
 * destruction, so they must end on the thread that created them.
 */
#include "failure/failure.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <utility>

namespace vellumox::engine {

namespace {
thread_local std::optional<Failure> t_failure;
thread_local std::vector<Failure> t_notices;

#ifndef NDEBUG
void trace(const Failure& f, bool kept) {
  // Read once per process, so later changes to the variable have no effect; unset, empty and "0"
  // all mean off.
  static const bool enabled = [] {
    const char* value = std::getenv("VELLUMOX_TRACE");
    return value && *value && std::strcmp(value, "0") != 0;
  }();
  if (!enabled) return;
  std::fprintf(stderr, "vellumox: %s:%u: code %d, reason %u%s: %s\n", f.where.file, f.where.line, f.code, f.kind,
               kept ? "" : " (an earlier note stands)", f.text.c_str());
}
#else
void trace(const Failure&, bool) {}
#endif

Failure made(int code, unsigned kind, std::string text, int systemError, std::string detail, SourceLocation where) {
  Failure f;
  f.code = code;
  f.kind = kind;
  f.systemError = systemError;
  f.detail = std::move(detail);
  f.text = std::move(text);
  f.where = where;
  return f;
}

int note(Failure f) {
  const bool kept = !t_failure;
  trace(f, kept);
  // Copied before f may be moved from. The caller gets its own code back even when an earlier note
  // stands: after a noted 12, failing with 15 returns 15 and the slot keeps 12.
  const int code = f.code;
  if (kept) t_failure = std::move(f);
  return code;
}

}  // namespace

int fail(int code, unsigned kind, std::string text, int systemError, std::string detail, SourceLocation where) {
  return note(made(code, kind, std::move(text), systemError, std::move(detail), where));
}

int failVolume(int code, unsigned kind, unsigned volume, std::string detail, std::string text, SourceLocation where) {
  Failure f = made(code, kind, std::move(text), 0, std::move(detail), where);
  f.volume = volume;
  return note(std::move(f));
}

bool failureNoted() { return t_failure.has_value(); }

const std::optional<Failure>& notedFailure() { return t_failure; }

int renote(const Failure& failure) {
  if (!t_failure) t_failure = failure;
  return failure.code;
}

void notice(unsigned kind, std::string text, std::string detail) {
  Failure n;
  n.kind = kind;
  n.detail = std::move(detail);
  n.text = std::move(text);
  t_notices.push_back(std::move(n));
}

QuietNotes::QuietNotes() : failure_(t_failure), notices_(t_notices.size()) {}

QuietNotes::~QuietNotes() {
  t_failure = std::move(failure_);
  // The minimum stops resize from appending blank notices if the list shrank inside the scope: 3
  // at entry and 5 now gives 3, but 0 now stays 0.
  t_notices.resize(std::min(t_notices.size(), notices_));
}

// A moved-from optional still holds a value, which note() would take for an earlier failure, so
// exchange leaves the slot truly empty.
NotesSetAside::NotesSetAside()
    : failure_(std::exchange(t_failure, std::nullopt)), notices_(std::exchange(t_notices, {})) {}

NotesSetAside::~NotesSetAside() {
  t_failure = std::move(failure_);
  t_notices = std::move(notices_);
}

void clearNotes() {
  t_failure.reset();
  t_notices.clear();
}

std::optional<Failure> takeFailure() { return std::exchange(t_failure, std::nullopt); }

std::vector<Failure> takeNotices() { return std::exchange(t_notices, {}); }

unsigned writeFailureKind(int systemError) {
  switch (systemError) {
    case ENOSPC:
    case EDQUOT: return RAR_REASON_DISK_FULL;
    case EACCES:
    case EPERM: return RAR_REASON_PERMISSION;
    case ENAMETOOLONG: return RAR_REASON_NAME_TOO_LONG;
    case EROFS: return RAR_REASON_READ_ONLY;
    case EISDIR:
    case EEXIST:
    case ENOTDIR: return RAR_REASON_IN_THE_WAY;
    default: return RAR_REASON_WRITE_FAILED;
  }
}

std::string systemText(int systemError) {
  char buffer[256];
  // The GNU form returns the text, which may or may not be the buffer.
  return ::strerror_r(systemError, buffer, sizeof buffer);
}

}  // namespace vellumox::engine
