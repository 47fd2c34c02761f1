// Declarations of the engine's exported entry points, for callers that link
// the library directly (tests, tools). The archive component binds them at
// run time through the pointer types of the interface header instead.
#pragma once

#include <type_traits>

#include "vellumox/rar_details.h"
#include "vellumox/rar_interface.h"

extern "C" {
RAR_EXPORT void* RAR_CALL RAROpenArchive(RAROpenArchiveData* data);
RAR_EXPORT void* RAR_CALL RAROpenArchiveEx(RAROpenArchiveDataEx* data);
RAR_EXPORT int RAR_CALL RARCloseArchive(void* handle);
RAR_EXPORT int RAR_CALL RARReadHeader(void* handle, RARHeaderData* header);
RAR_EXPORT int RAR_CALL RARReadHeaderEx(void* handle, RARHeaderDataEx* header);
RAR_EXPORT int RAR_CALL RARProcessFile(void* handle, int operation, char* destPath, char* destName);
RAR_EXPORT void RAR_CALL RARSetCallback(void* handle, RARCallbackProc callback, intptr_t userData);
RAR_EXPORT void RAR_CALL RARSetChangeVolProc(void* handle, RARChangeVolProc proc);
RAR_EXPORT void RAR_CALL RARSetProcessDataProc(void* handle, RARProcessDataProc proc);
RAR_EXPORT void RAR_CALL RARSetPassword(void* handle, char* password);
RAR_EXPORT int RAR_CALL RARGetDllVersion(void);

// The optional details extension (vellumox/rar_details.h).
RAR_EXPORT int RAR_CALL RARGetLastReason(void* handle, RARReason* reason);
RAR_EXPORT int RAR_CALL RARGetOpenReason(RAROpenArchiveDataEx* data, RARReason* reason);
RAR_EXPORT int RAR_CALL RARGetNotice(void* handle, unsigned int index, RARReason* reason);
RAR_EXPORT int RAR_CALL RARGetEntryDetails(void* handle, RAREntryDetails* details);
RAR_EXPORT int RAR_CALL RARGetDetailsVersion(void);
}

namespace vellumox::engine {

// The codes an entry point may return: success, the end of the archive and the errors 11-21.
constexpr bool isInterfaceCode(int code) {
  return code == ERAR_SUCCESS || (code >= ERAR_END_ARCHIVE && code <= ERAR_UNKNOWN);
}

}  // namespace vellumox::engine

// The definitions must fit the pointers the component resolves them into.
static_assert(std::is_same_v<decltype(&RAROpenArchive), RAROpenArchiveFn>);
static_assert(std::is_same_v<decltype(&RAROpenArchiveEx), RAROpenArchiveExFn>);
static_assert(std::is_same_v<decltype(&RARCloseArchive), RARCloseArchiveFn>);
static_assert(std::is_same_v<decltype(&RARReadHeader), RARReadHeaderFn>);
static_assert(std::is_same_v<decltype(&RARReadHeaderEx), RARReadHeaderExFn>);
static_assert(std::is_same_v<decltype(&RARProcessFile), RARProcessFileFn>);
static_assert(std::is_same_v<decltype(&RARSetCallback), RARSetCallbackFn>);
static_assert(std::is_same_v<decltype(&RARSetChangeVolProc), RARSetChangeVolProcFn>);
static_assert(std::is_same_v<decltype(&RARSetProcessDataProc), RARSetProcessDataProcFn>);
static_assert(std::is_same_v<decltype(&RARSetPassword), RARSetPasswordFn>);
static_assert(std::is_same_v<decltype(&RARGetDllVersion), RARGetDllVersionFn>);
static_assert(std::is_same_v<decltype(&RARGetLastReason), RARGetLastReasonFn>);
static_assert(std::is_same_v<decltype(&RARGetOpenReason), RARGetOpenReasonFn>);
static_assert(std::is_same_v<decltype(&RARGetNotice), RARGetNoticeFn>);
static_assert(std::is_same_v<decltype(&RARGetEntryDetails), RARGetEntryDetailsFn>);
static_assert(std::is_same_v<decltype(&RARGetDetailsVersion), RARGetDetailsVersionFn>);
