// The details extension (vellumox/rar_details.h): reasons, notices and entry
// details, each a thin shell over the session like the classic entry points.
#include <optional>
#include <utility>

#include "api/entry_points.hpp"
#include "api/outcome.hpp"
#include "failure/failure.hpp"
#include "session/session.hpp"
#include "text/unicode.hpp"

using vellumox::engine::Failure;
using vellumox::engine::Session;

namespace {

// The reason for a failed open or close, kept here because no session is left to ask.
struct HandlelessFailure {
  const RAROpenArchiveDataEx* openRecord = nullptr;  // null for a close
  Failure failure;
};
// Both are per thread, so a reason must be fetched on the thread that failed. A failed open sets
// both; a failed close replaces only t_handleless, so the open reason outlives it.
thread_local std::optional<HandlelessFailure> t_open;
thread_local std::optional<HandlelessFailure> t_handleless;

// Takes the pending failure, or a blank one, and puts the given code over its own, so the reason
// matches what the caller was told; pending notices are taken and dropped.
Failure settled(int code) {
  Failure f = vellumox::engine::takeFailure().value_or(Failure{});
  vellumox::engine::takeNotices();
  f.code = code;
  if (f.text.empty()) f.text = code == ERAR_EOPEN ? "the archive cannot be opened" : "the archive cannot be read";
  return f;
}

[[nodiscard]] int fill(const Failure& f, RARReason* out) {
  if (!out) return ERAR_UNKNOWN;
  // The caller must set Size beforehand; a larger record passes, a smaller one is left untouched.
  if (out->Size < sizeof(RARReason)) return ERAR_SMALL_BUF;
  out->Kind = f.kind;
  out->Code = f.code;
  out->SystemError = f.systemError;
  out->Volume = f.volume;
  out->Reserved = 0;
  vellumox::engine::text::copyUtf8Field(out->Entry, f.entry);
  vellumox::engine::text::copyUtf8Field(out->Detail, f.detail);
  vellumox::engine::text::copyUtf8Field(out->Text, f.text);
  return ERAR_SUCCESS;
}

}  // namespace

void rememberOpenFailure(const RAROpenArchiveDataEx* record, int code) {
  Failure f = settled(code);
  t_open = HandlelessFailure{record, f};
  t_handleless = HandlelessFailure{record, std::move(f)};
}

void rememberHandlelessFailure(int code) { t_handleless = HandlelessFailure{nullptr, settled(code)}; }

extern "C" {

RAR_EXPORT int RAR_CALL RARGetLastReason(void* handle, RARReason* reason) {
  try {
    if (!handle) return t_handleless ? fill(t_handleless->failure, reason) : ERAR_END_ARCHIVE;
    const auto& failure = static_cast<Session*>(handle)->lastFailure();
    return failure ? fill(*failure, reason) : ERAR_END_ARCHIVE;
  } catch (...) {
    return ERAR_UNKNOWN;
  }
}

RAR_EXPORT int RAR_CALL RARGetOpenReason(RAROpenArchiveDataEx* data, RARReason* reason) {
  // Records are matched by address alone. RAROpenArchive passes a local record, so its callers use
  // RARGetLastReason with a null handle instead.
  if (!data || !t_open || t_open->openRecord != data) return ERAR_END_ARCHIVE;
  return fill(t_open->failure, reason);
}

RAR_EXPORT int RAR_CALL RARGetNotice(void* handle, unsigned int index, RARReason* reason) {
  if (!handle) return ERAR_END_ARCHIVE;
  const auto& notices = static_cast<Session*>(handle)->notices();
  // A caller can count up from 0 until ERAR_END_ARCHIVE: with two notices, index 2 ends the loop.
  if (index >= notices.size()) return ERAR_END_ARCHIVE;
  return fill(notices[index], reason);
}

RAR_EXPORT int RAR_CALL RARGetEntryDetails(void* handle, RAREntryDetails* details) {
  if (!handle || !details) return ERAR_UNKNOWN;
  if (details->Size < sizeof(RAREntryDetails)) return ERAR_SMALL_BUF;
  try {
    return static_cast<Session*>(handle)->entryDetails(*details) ? ERAR_SUCCESS : ERAR_END_ARCHIVE;
  } catch (...) {
    return ERAR_UNKNOWN;
  }
}

RAR_EXPORT int RAR_CALL RARGetDetailsVersion(void) { return RAR_DETAILS_VERSION; }

}  // extern "C"
