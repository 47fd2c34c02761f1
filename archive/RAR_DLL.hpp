// Entry points of the RAR engine, bound at run time, and the file helpers the
// component needs. One engine per process: a load by any TRAR overwrites the
// pointers.
#pragma once

#include <cstdint>
#include <string>

#include "vellumox/rar_details.h"
#include "vellumox/rar_interface.h"

using TDateTime = double;  // days since 1899-12-30

// The engine's default file name on this platform (set by the build).
extern const char* const DefaultDllName;

extern RAROpenArchiveFn RAROpenArchive;
extern RAROpenArchiveExFn RAROpenArchiveEx;
extern RARCloseArchiveFn RARCloseArchive;
extern RARReadHeaderFn RARReadHeader;
extern RARReadHeaderExFn RARReadHeaderEx;
extern RARProcessFileFn RARProcessFile;
extern RARSetCallbackFn RARSetCallback;
extern RARSetChangeVolProcFn RARSetChangeVolProc;
extern RARSetProcessDataProcFn RARSetProcessDataProc;
extern RARSetPasswordFn RARSetPassword;
extern RARGetDllVersionFn RARGetDllVersion;

// Set by the first successful load of an engine file and never cleared.
extern bool DllLoaded;

// The engine's optional extension (vellumox/rar_details.h): failure reasons,
// notices and entry details. All null unless the loaded engine offers it whole.
extern RARGetLastReasonFn RARGetLastReason;
extern RARGetOpenReasonFn RARGetOpenReason;
extern RARGetNoticeFn RARGetNotice;
extern RARGetEntryDetailsFn RARGetEntryDetails;
extern RARGetDetailsVersionFn RARGetDetailsVersion;

// Last-write time of a file as a local DOS date-time, as a TDateTime; 0 when
// the file cannot be read or its time has no DOS form (before 1980, after 2107).
TDateTime FileDateOf(const std::string& FileName);

// Size of the first file matching the name; 0 when nothing matches.
int64_t FileSizeOf(const std::string& FileName);

// What lies at a path, from one look at it (links followed), for the existing
// side of a replace question: Present when something other than a folder is
// there, with Size and Time as FileSizeOf and FileDateOf give them. Nothing is
// opened, so a special file is seen without being touched (size and time 0).
struct ExistingFile {
  bool Present = false;
  int64_t Size = 0;
  TDateTime Time = 0;
};
ExistingFile LookUpExistingFile(const std::string& FileName);

// True for executables of the accepted kinds (32-bit Windows, DOS, 16-bit
// Windows, OS/2), told from the file's header; 64-bit ones are not accepted.
bool IsExecutableFile(const std::string& Path);

// DOS date (high 16 bits) and time (low 16 bits) as a TDateTime, without any
// time-zone change; 0 for a value that is no valid date.
TDateTime DosDateTimeToDateTime(uint32_t DosDateTime);
