// The eleven exported entry points. Each is a thin shell over a Session and
// catches everything: no exception ever crosses the C boundary.
//
// Codes for the caller's refusals:
//   - the callback answers -1 to a data-processed report: the entry fails with
//     ERAR_UNKNOWN (21) and its partial file is removed;
//   - it answers -1 to a password request: ERAR_UNKNOWN (21); no password at
//     all (no callback, or an empty answer) and a wrong password: ERAR_BAD_DATA (12);
//   - it answers -1 to a volume request, or names no file that exists: ERAR_EOPEN (15).
// The older per-purpose procedures stop the operation the same way: the
// volume procedure by answering 0, the data procedure by answering -1.
// After any failure the handle stays valid for RARCloseArchive.
//
// Names: FileName carries UTF-8 and FileNameW UTF-16, both with '/' between
// components. A RAR 4 8-bit name that is not valid UTF-8 is read in code page
// 437 when made on DOS, OS/2 or Windows and in Latin-1 otherwise, so the
// narrow field is always valid UTF-8.
#include <cassert>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "api/entry_points.hpp"
#include "api/outcome.hpp"
#include "failure/failure.hpp"
#include "session/session.hpp"
#include "text/unicode.hpp"
#include "vellumox/rar_interface.h"

using vellumox::engine::Session;

namespace {

Session* sessionOf(void* handle) { return static_cast<Session*>(handle); }

// What a header or entry call hands back: never a code outside the interface.
[[nodiscard]] int answer(int code) {
  assert(vellumox::engine::isInterfaceCode(code));
  return code;
}

std::string archivePath(const char* name, const rar_wchar* wideName) {
  if (name && *name) return name;
  if (wideName) {
    std::u16string wide;
    for (const rar_wchar* p = wideName; *p; ++p) wide += *p;
    return vellumox::engine::text::utf16ToUtf8(wide);
  }
  return {};
}

void deliverComment(const Session& session, char* buffer, unsigned bufferSize, unsigned& size, unsigned& state) {
  const auto& comment = session.comment();
  size = 0;
  state = RAR_CMT_NONE;
  if (!comment.present || !buffer || bufferSize == 0) return;
  if (comment.state != RAR_CMT_READ) {
    state = comment.state;
    return;
  }
  const size_t length = std::min<size_t>(comment.text.size(), bufferSize - 1);
  std::memcpy(buffer, comment.text.data(), length);
  buffer[length] = '\0';
  size = static_cast<unsigned>(length + 1);
  state = length < comment.text.size() ? ERAR_SMALL_BUF : RAR_CMT_READ;
}

void* openEx(RAROpenArchiveDataEx* data) {
  if (!data) return nullptr;
  vellumox::engine::clearNotes();
  try {
    const std::string path = archivePath(data->ArcName, data->ArcNameW);
    int result = ERAR_SUCCESS;
    std::unique_ptr<Session> session = Session::open(path, data->OpenMode, result);
    data->OpenResult = static_cast<unsigned>(result);
    data->Flags = 0;
    if (!session) {
      rememberOpenFailure(data, result);
      return nullptr;
    }
    data->Flags = session->archiveFlags();
    deliverComment(*session, data->CmtBuf, data->CmtBufSize, data->CmtSize, data->CmtState);
    return session.release();
  } catch (const std::bad_alloc&) {
    data->OpenResult = ERAR_NO_MEMORY;
  } catch (...) {
    data->OpenResult = ERAR_UNKNOWN;
  }
  rememberOpenFailure(data, static_cast<int>(data->OpenResult));
  return nullptr;
}

[[nodiscard]] int codeOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return ERAR_NO_MEMORY;
  } catch (...) {
    return ERAR_UNKNOWN;
  }
}

// The short record's name fields are smaller than the long one's: cut, always terminated.
template <size_t N, size_t M>
void copyTruncated(char (&to)[N], const char (&from)[M]) {
  const size_t length = strnlen(from, M < N ? M : N - 1);
  std::memcpy(to, from, length);
  to[length] = '\0';
}

}  // namespace

extern "C" {

RAR_EXPORT void* RAR_CALL RAROpenArchiveEx(RAROpenArchiveDataEx* data) { return openEx(data); }

RAR_EXPORT void* RAR_CALL RAROpenArchive(RAROpenArchiveData* data) {
  if (!data) return nullptr;
  RAROpenArchiveDataEx ex{};
  ex.ArcName = data->ArcName;
  ex.OpenMode = data->OpenMode;
  ex.CmtBuf = data->CmtBuf;
  ex.CmtBufSize = data->CmtBufSize;
  void* handle = openEx(&ex);
  data->OpenResult = ex.OpenResult;
  data->CmtSize = ex.CmtSize;
  data->CmtState = ex.CmtState;
  return handle;
}

RAR_EXPORT int RAR_CALL RARCloseArchive(void* handle) {
  if (!handle) return ERAR_ECLOSE;
  Session* session = sessionOf(handle);
  vellumox::engine::clearNotes();
  int rc = ERAR_SUCCESS;
  try {
    rc = session->close();
  } catch (...) {
    rc = ERAR_ECLOSE;
  }
  delete session;
  if (rc != ERAR_SUCCESS) rememberHandlelessFailure(rc);
  return rc;
}

RAR_EXPORT int RAR_CALL RARReadHeaderEx(void* handle, RARHeaderDataEx* header) {
  if (!handle || !header) return ERAR_UNKNOWN;
  Session* session = sessionOf(handle);
  vellumox::engine::clearNotes();
  int rc;
  try {
    rc = session->readHeader(*header);
  } catch (...) {
    rc = codeOf(std::current_exception());
  }
  return answer(session->settle(rc, rc == ERAR_SUCCESS));
}

RAR_EXPORT int RAR_CALL RARReadHeader(void* handle, RARHeaderData* header) {
  if (!handle || !header) return ERAR_UNKNOWN;
  Session* session = sessionOf(handle);
  vellumox::engine::clearNotes();
  try {
    auto ex = std::make_unique<RARHeaderDataEx>();
    const int read = session->readHeader(*ex);
    const int rc = session->settle(read, read == ERAR_SUCCESS);
    if (rc != ERAR_SUCCESS) return rc;
    copyTruncated(header->ArcName, ex->ArcName);
    copyTruncated(header->FileName, ex->FileName);
    header->Flags = ex->Flags;
    header->PackSize = ex->PackSize;
    header->UnpSize = ex->UnpSize;
    header->HostOS = ex->HostOS;
    header->FileCRC = ex->FileCRC;
    header->FileTime = ex->FileTime;
    header->UnpVer = ex->UnpVer;
    header->Method = ex->Method;
    header->FileAttr = ex->FileAttr;
    header->CmtSize = 0;
    header->CmtState = RAR_CMT_NONE;
    return rc;
  } catch (...) {
    return session->settle(codeOf(std::current_exception()), false);
  }
}

RAR_EXPORT int RAR_CALL RARProcessFile(void* handle, int operation, char* destPath, char* destName) {
  if (!handle) return ERAR_UNKNOWN;
  Session* session = sessionOf(handle);
  vellumox::engine::clearNotes();
  int rc;
  try {
    rc = session->processFile(operation, destPath, destName);
  } catch (...) {
    rc = codeOf(std::current_exception());
  }
  return answer(session->settle(rc, true));
}

RAR_EXPORT void RAR_CALL RARSetCallback(void* handle, RARCallbackProc callback, intptr_t userData) {
  if (handle) sessionOf(handle)->caller().setCallback(callback, userData);
}

RAR_EXPORT void RAR_CALL RARSetChangeVolProc(void* handle, RARChangeVolProc proc) {
  if (handle) sessionOf(handle)->caller().setChangeVolProc(proc);
}

RAR_EXPORT void RAR_CALL RARSetProcessDataProc(void* handle, RARProcessDataProc proc) {
  if (handle) sessionOf(handle)->caller().setProcessDataProc(proc);
}

RAR_EXPORT void RAR_CALL RARSetPassword(void* handle, char* password) {
  if (handle) sessionOf(handle)->caller().presetPassword(password);
}

RAR_EXPORT int RAR_CALL RARGetDllVersion(void) { return RAR_INTERFACE_VERSION; }

}  // extern "C"
