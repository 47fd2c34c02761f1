/*
 * Lists, extracts and tests RAR archives through an engine library loaded at run time. OpenArchive
 * has to come first: it loads the engine, stores the file name that Extract and Test reuse, and
 * lists the entries. Each pass opens its own handle, alternates between reading a header and
 * processing that entry, and closes the handle on the way out. During those calls the engine calls
 * back into the component, which shares its stop flags and progress with the running pass. An
 * exception from a handler waits in FPendingFailure until the engine has returned.
 */
#include "RAR.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Notice.hpp"
#include "PathStyle.hpp"
#include "RAR_DLL.hpp"
#include "TextCodec.hpp"

#ifndef VELLUMOX_ENGINE_HOMEPAGE
#error "VELLUMOX_ENGINE_HOMEPAGE must give the address shown in the version notice"
#endif

using vellumox::ansiToWide;
using vellumox::wideToAnsi;

namespace {

constexpr uint32_t kCommentBufferSize = 65536;
constexpr size_t kNameChars = 1024;  // capacity of the header's name arrays
constexpr int kCantOpen = 99;        // the component's own code: engine or archive cannot be opened

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 0 give 4294967296.
uint64_t combine(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }

// A field filled to its last byte may have no NUL; strnlen then stops at Capacity instead of
// reading on.
std::string narrowField(const char* Field, size_t Capacity) { return std::string(Field, strnlen(Field, Capacity)); }

// Like narrowField, it stops at Capacity when there is no terminator.
std::u16string wideField(const rar_wchar* Field, size_t Capacity) {
  const rar_wchar* end = std::find(Field, Field + Capacity, u'\0');
  return std::u16string(Field, end);
}

// A file in the ordinary sense: present, and not a folder.
bool isExistingFile(const std::string& Name) {
  std::error_code ec;
  // status follows links, so a link to a file passes and a dangling one does not. The error_code
  // form reports a failure without throwing.
  const auto status = std::filesystem::status(Name, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// Bits 5 to 7 of Flags mark a folder when all three are set. For files the same bits hold the
// dictionary size, so this test has to come before they are read as a size.
bool isDirectoryEntry(const RARHeaderDataEx& Header) {
  return ((Header.Flags >> 5) & 7) == 7 || Header.FileAttr == 0x10;
}

std::u16string hostOsName(uint32_t HostOS) {
  switch (HostOS) {
    case 0: return u"DOS";
    case 1: return u"IBM OS/2";
    case 2: return u"Windows";
    case 3: return u"Unix";
    default: return u"unknown";
  }
}

// Digits are written from the end of the array backwards, without leading zeros: 0x1A gives "1A".
// The do loop runs at least once, so 0 gives "0", and 32 bits never need more than the eight
// places.
std::u16string hexText(uint32_t Value) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  char16_t text[8];
  char16_t* start = text + 8;
  do {
    *--start = kDigits[Value & 0x0F];
    Value >>= 4;
  } while (Value != 0);
  return std::u16string(start, text + 8);
}

// Copies Text into a C buffer of Size bytes, cut so that the terminating NUL fits.
void copyToBuffer(char* Buffer, size_t Size, const std::string& Text) {
  // Size 0 must leave here, because Size - 1 would wrap around to a huge length.
  if (Buffer == nullptr || Size == 0) return;
  const size_t length = std::min(Text.size(), Size - 1);
  std::memcpy(Buffer, Text.data(), length);
  Buffer[length] = '\0';
}

// Returns an empty string when the link cannot be read, which openEngineFile takes as a place not
// to search.
std::string executableFolder() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

// A bare name is looked for beside the running program first, as the Windows
// loader does; a name with a folder is used as it is.
void* openEngineFile(const std::string& Name) {
  // RTLD_NOW makes a library with unresolved functions fail here rather than in the middle of a
  // pass, and RTLD_LOCAL keeps its symbols from serving libraries loaded later.
  constexpr int kFlags = RTLD_NOW | RTLD_LOCAL;
  if (Name.find('/') == std::string::npos) {
    const std::string folder = executableFolder();
    if (!folder.empty()) {
      if (void* handle = dlopen((folder + "/" + Name).c_str(), kFlags)) return handle;
    }
  }
  // A bare name not found beside the program is left to the system loader's own search path.
  return dlopen(Name.c_str(), kFlags);
}

// Out becomes null when the symbol is absent. The false result ends the && chain in LoadDll, which
// leaves later locals unset, so they may be read only after the whole chain succeeded.
template <typename Fn>
bool resolve(void* Library, const char* Name, Fn& Out) {
  void* symbol = dlsym(Library, Name);
  Out = reinterpret_cast<Fn>(symbol);
  return symbol != nullptr;
}

// What a code says when the engine cannot say more.
std::string textForCode(int32_t code) {
  switch (code) {
    case ERAR_NO_MEMORY: return "not enough memory";
    case ERAR_BAD_DATA: return "the data is damaged or the password is wrong";
    case ERAR_BAD_ARCHIVE: return "the archive is damaged";
    case ERAR_UNKNOWN_FORMAT: return "unknown archive format or method";
    case ERAR_EOPEN: return "a file or volume cannot be opened";
    case ERAR_ECREATE: return "a file cannot be created";
    case ERAR_ECLOSE: return "a file cannot be closed";
    case ERAR_EREAD: return "read error";
    case ERAR_EWRITE: return "write error";
    case ERAR_SMALL_BUF: return "buffer too small";
    case kCantOpen: return "the archive cannot be opened";
    default: return "unknown error";
  }
}

// Copies the engine's fixed arrays into strings the component owns, so the raw record can be
// refilled afterwards.
TRARReason reasonOf(const RARReason& raw) {
  TRARReason reason;
  reason.Kind = raw.Kind;
  reason.Code = raw.Code;
  reason.SystemError = raw.SystemError;
  reason.Volume = raw.Volume;
  reason.Entry = narrowField(raw.Entry, sizeof raw.Entry);
  reason.Detail = narrowField(raw.Detail, sizeof raw.Detail);
  reason.Text = narrowField(raw.Text, sizeof raw.Text);
  return reason;
}

// A details record for the engine to fill: its fixed fields zeroed, and its
// two 4 KiB texts empty rather than cleared byte by byte (twice per entry).
void clearDetails(RAREntryDetails& Details) {
  // Only what lies before LinkTarget is zeroed; a field added behind the texts would need its own
  // initialisation.
  std::memset(&Details, 0, offsetof(RAREntryDetails, LinkTarget));
  Details.Size = sizeof Details;
  Details.LinkTarget[0] = '\0';
  Details.OutputName[0] = '\0';
}

RARReason emptyReason() {
  RARReason raw;
  std::memset(&raw, 0, sizeof raw);
  // Set after the fill, which would otherwise zero it.
  raw.Size = sizeof raw;
  return raw;
}

// A kind without a case here counts as an ordinary file.
TRAREntryKind entryKindOf(unsigned Kind) {
  switch (Kind) {
    case RAR_ENTRY_FOLDER: return ekFolder;
    case RAR_ENTRY_SYMLINK: return ekSymbolicLink;
    case RAR_ENTRY_JUNCTION: return ekJunction;
    case RAR_ENTRY_HARDLINK: return ekHardLink;
    case RAR_ENTRY_FILECOPY: return ekFileCopy;
    default: return ekFile;
  }
}

// Each byte gives two digits, the high half first: 0xAF becomes "af".
std::string lowerHex(const unsigned char* Bytes, size_t Size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(Size * 2);
  for (size_t i = 0; i < Size; ++i) {
    text += kDigits[Bytes[i] >> 4];
    text += kDigits[Bytes[i] & 0x0F];
  }
  return text;
}

// A DOS date-time (local time) as seconds since 1970 UTC; false for no valid date.
bool dosTimeToUnix(uint32_t DosDateTime, int64_t& Seconds) {
  // Invalid dates have to stop here, since mktime would quietly normalise them: month 0 would turn
  // into December of the year before.
  if (DosDateTimeToDateTime(DosDateTime) == 0) return false;
  std::tm local{};
  // DOS years count from 1980 and tm_year from 1900, hence 80; tm_mon starts at 0, hence the 1
  // taken off below. 0x586F63C5 gives tm_year 124, tm_mon 2, day 15 and 12:30:10, which is 15
  // March 2024.
  local.tm_year = static_cast<int>(DosDateTime >> 25) + 80;
  local.tm_mon = static_cast<int>((DosDateTime >> 21) & 0x0F) - 1;
  local.tm_mday = static_cast<int>((DosDateTime >> 16) & 0x1F);
  local.tm_hour = static_cast<int>((DosDateTime >> 11) & 0x1F);
  local.tm_min = static_cast<int>((DosDateTime >> 5) & 0x3F);
  // The record stores seconds in steps of two, so odd seconds cannot occur.
  local.tm_sec = static_cast<int>(DosDateTime & 0x1F) * 2;
  // -1 lets mktime work out whether daylight saving time applied on that date.
  local.tm_isdst = -1;
  Seconds = static_cast<int64_t>(std::mktime(&local));
  return true;
}

// A header read failure the pass may go past: a resynchronising engine never
// fails twice in a row at the same place, but this many in a row means it cannot move on.
constexpr unsigned kMaxReadFailuresInRow = 64;

}  // namespace

// No engine is loaded here; OpenArchive does that when it finds none loaded.
TRAR::TRAR(void* /*Owner*/)
    : FArchiveInformation(std::make_unique<TRARArchiveInformation>()), FDllName(DefaultDllName), FCallbackOwner(this) {}

TRAR::~TRAR() {
  FCommentBuffer.clear();
  FCommentBuffer.shrink_to_fit();
  FArchiveInformation.reset();
  UnloadDll();
}

// Both flags are needed. FAborted makes the callbacks answer -1 and the pass fail, while
// FStopRequested keeps GoesOnAfterFailure from clearing FAborted again. The next pass resets both,
// so a call made between passes has no lasting effect.
void TRAR::Abort() {
  FAborted = true;
  FStopRequested = true;
}

bool TRAR::IsDllLoaded() const { return FDllHandle != nullptr; }

// The handle is tested first because the function pointers say nothing about whether the library
// is still loaded.
bool TRAR::HasDetails() const {
  return IsDllLoaded() && RARGetLastReason != nullptr && RARGetOpenReason != nullptr && RARGetNotice != nullptr &&
         RARGetEntryDetails != nullptr;
}

void TRAR::LoadDll() {
  FDllHandle = openEngineFile(FDllName);
  if (FDllHandle == nullptr) return;
  DllLoaded = true;

  // Resolved into locals and published only when all eleven are present, so a
  // rejected file never leaves the shared pointers aimed into a released library.
  RAROpenArchiveFn openArchive;
  RAROpenArchiveExFn openArchiveEx;
  RARCloseArchiveFn closeArchive;
  RARReadHeaderFn readHeader;
  RARReadHeaderExFn readHeaderEx;
  RARProcessFileFn processFile;
  RARSetCallbackFn setCallback;
  RARSetChangeVolProcFn setChangeVolProc;
  RARSetProcessDataProcFn setProcessDataProc;
  RARSetPasswordFn setPassword;
  RARGetDllVersionFn getDllVersion;
  // clang-format off
  const bool complete = resolve(FDllHandle, "RAROpenArchive", openArchive) &&
                        resolve(FDllHandle, "RAROpenArchiveEx", openArchiveEx) &&
                        resolve(FDllHandle, "RARCloseArchive", closeArchive) &&
                        resolve(FDllHandle, "RARReadHeader", readHeader) &&
                        resolve(FDllHandle, "RARReadHeaderEx", readHeaderEx) &&
                        resolve(FDllHandle, "RARProcessFile", processFile) &&
                        resolve(FDllHandle, "RARSetCallback", setCallback) &&
                        resolve(FDllHandle, "RARSetChangeVolProc", setChangeVolProc) &&
                        resolve(FDllHandle, "RARSetProcessDataProc", setProcessDataProc) &&
                        resolve(FDllHandle, "RARSetPassword", setPassword) &&
                        resolve(FDllHandle, "RARGetDllVersion", getDllVersion);
  // clang-format on
  if (!complete) {
    // A null handle is how OpenArchive learns that loading failed, so a library lacking one
    // function ends up like one that was not found.
    dlclose(FDllHandle);
    FDllHandle = nullptr;
    return;
  }
  RAROpenArchive = openArchive;
  RAROpenArchiveEx = openArchiveEx;
  RARCloseArchive = closeArchive;
  RARReadHeader = readHeader;
  RARReadHeaderEx = readHeaderEx;
  RARProcessFile = processFile;
  RARSetCallback = setCallback;
  RARSetChangeVolProc = setChangeVolProc;
  RARSetProcessDataProc = setProcessDataProc;
  RARSetPassword = setPassword;
  RARGetDllVersion = getDllVersion;

  // The details extension is optional and taken only whole.
  RARGetLastReasonFn getLastReason;
  RARGetOpenReasonFn getOpenReason;
  RARGetNoticeFn getNotice;
  RARGetEntryDetailsFn getEntryDetails;
  RARGetDetailsVersionFn getDetailsVersion;
  // The version call stands last in the chain, so it runs only after its own pointer was resolved.
  // One missing function or a version below 1 turns all five pointers null.
  const bool details = resolve(FDllHandle, "RARGetLastReason", getLastReason) &&
                       resolve(FDllHandle, "RARGetOpenReason", getOpenReason) &&
                       resolve(FDllHandle, "RARGetNotice", getNotice) &&
                       resolve(FDllHandle, "RARGetEntryDetails", getEntryDetails) &&
                       resolve(FDllHandle, "RARGetDetailsVersion", getDetailsVersion) && getDetailsVersion() >= 1;
  RARGetLastReason = details ? getLastReason : nullptr;
  RARGetOpenReason = details ? getOpenReason : nullptr;
  RARGetNotice = details ? getNotice : nullptr;
  RARGetEntryDetails = details ? getEntryDetails : nullptr;
  RARGetDetailsVersion = details ? getDetailsVersion : nullptr;

  // An old engine only causes a notice: the library stays loaded and the operation goes on with
  // it.
  if (RARGetDllVersion() < 4) {
    const std::string file = std::filesystem::path(FDllName).filename().string();
    vellumox::showNotice("error", "please download the newest \"" + file + "\" file. See " VELLUMOX_ENGINE_HOMEPAGE);
  }
}

// The function pointers keep their old addresses, so nothing may be called through them until a
// library is loaded again. dlopen counts its users, so a second component holding the same file
// keeps it mapped.
void TRAR::UnloadDll() {
  if (DllLoaded && FDllHandle != nullptr) {
    dlclose(FDllHandle);
    FDllHandle = nullptr;
  }
}

// The listed codes end the pass by setting FAborted. The reason is captured before the handler
// runs, so the handler can already read FLastReason. Listing also reports code 0 for entries that
// went well, so a handler must not take each call for a failure.
void TRAR::ReportError(int32_t Code, TRAROperation Operation) {
  switch (Code) {
    case 11:
    case 12:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case kCantOpen: FAborted = true; break;
    default: break;
  }
  if (Code != 0 && Code != ERAR_END_ARCHIVE) CaptureReason(Code);
  if (FOnError) FOnError(this, Code, Operation);
}

// Asks the engine why Code happened: through the open handle, through the open data after a failed
// open, or without a handle otherwise. Outside the failed open, the answer counts only when its
// code equals Code, so a record left from another failure is not shown. Without a usable answer, a
// general text for the code takes its place.
void TRAR::CaptureReason(int32_t Code) {
  RARReason raw = emptyReason();
  bool known = false;
  if (HasDetails()) {
    if (FArchiveHandle != nullptr)
      known = RARGetLastReason(FArchiveHandle, &raw) == 0 && raw.Code == Code;
    else if (Code == kCantOpen)
      known = RARGetOpenReason(&FOpenData, &raw) == 0;
    else
      known = RARGetLastReason(nullptr, &raw) == 0 && raw.Code == Code;
  }
  if (known) {
    FLastReason = reasonOf(raw);
  } else {
    FLastReason = TRARReason();
    if (Code == kCantOpen && !IsDllLoaded()) {
      FLastReason.Kind = RAR_REASON_ENGINE_MISSING;
      FLastReason.Detail = FDllName;
      FLastReason.Text = "the RAR engine library cannot be loaded";
    } else {
      FLastReason.Text = textForCode(Code);
    }
  }
  // Set last for both branches: the fallback record starts without a code, and the open reason was
  // accepted without comparing one.
  FLastReason.Code = Code;
}

// Called once isExistingFile has said no. A successful stat therefore normally means a folder;
// otherwise errno says why the path cannot be reached.
void TRAR::SetReasonForMissingArchive() {
  FLastReason = TRARReason();
  FLastReason.Code = kCantOpen;
  FLastReason.Detail = FArchiveInformation->FFileName;
  struct stat info {};
  if (::stat(FArchiveInformation->FFileName.c_str(), &info) == 0) {
    FLastReason.Kind = RAR_REASON_NOT_RAR;
    FLastReason.Text = S_ISDIR(info.st_mode) ? "a folder, not a RAR archive" : "not a RAR archive";
    return;
  }
  // Copied at once, before another library call can change errno.
  const int error = errno;
  FLastReason.Kind = RAR_REASON_OPEN_FAILED;
  FLastReason.SystemError = error;
  FLastReason.Text = std::string("cannot open the archive: ") + std::strerror(error);
}

// Fetches the notices not taken yet, until the engine returns something other than 0. FNoticeIndex
// lives as long as the handle, so calling this after each engine step delivers a notice once.
void TRAR::CollectNotices() {
  if (FArchiveHandle == nullptr || !HasDetails()) return;
  RARReason raw = emptyReason();
  while (RARGetNotice(FArchiveHandle, FNoticeIndex, &raw) == 0) {
    // Advanced before the handler runs, so a handler that throws does not get the same notice
    // again.
    ++FNoticeIndex;
    FNotices.push_back(reasonOf(raw));
    if (FOnNotice) FOnNotice(this, FNotices.back());
    // A fresh record keeps texts of the previous notice out of the next one.
    raw = emptyReason();
  }
}

// Decides whether a pass may go on after a failed entry. A stop the user asked for is final, even
// with FContinueAfterErrors set.
bool TRAR::GoesOnAfterFailure() {
  if (!FContinueAfterErrors || FStopRequested) return false;
  // The failure was the entry's own: later callbacks must not be refused for it.
  FAborted = false;
  return true;
}

// No list means every entry, whereas an empty list matches none. Names must match exactly,
// including case and folder part.
bool TRAR::IsNameInList(const std::u16string& Name, const std::vector<std::u16string>* List) {
  return List == nullptr || std::find(List->begin(), List->end(), Name) != List->end();
}

void TRAR::ResetArchiveInformation() { *FArchiveInformation = TRARArchiveInformation(); }

bool TRAR::OpenArchive(const std::u16string& FileName) {
  ResetArchiveInformation();
  FLastReason = TRARReason();
  if (!IsDllLoaded()) LoadDll();
  if (!IsDllLoaded()) {
    ReportError(kCantOpen, roInitArchive);
    return false;
  }
  // The engine is opened by this narrow name, and later passes read it from here instead of taking
  // a name again.
  FArchiveInformation->FFileName = wideToAnsi(FileName);
  const bool result = ListFiles();
  // Set only after listing, even when that failed. HandleCallback reads false as "still listing":
  // a password request then concerns the archive itself and not an entry.
  FArchiveInformation->FOpened = true;
  return result;
}

// Returns false as soon as one entry failed, even when the pass went on and listed the rest.
bool TRAR::ListFiles() {
  if (!isExistingFile(FArchiveInformation->FFileName)) {
    SetReasonForMissingArchive();
    return false;
  }
  // Cleared for each pass, so a stop or failure from an earlier one does not end this one.
  FAborted = false;
  FStopRequested = false;
  FPendingFailure = nullptr;
  FNotices.clear();
  const bool opened = OpenArchiveHandle(false);
  if (FAborted || !opened) {
    if (opened) CloseArchiveHandle();  // never leave a handle behind
    return opened;
  }

  bool ok = true;
  try {
    FCallbackOwner = this;
    // The engine hands this pointer back as UserData. Callback and password have to be in place
    // before the first header is read, because encrypted headers already need the password there.
    RARSetCallback(FArchiveHandle, &TRAR::UnrarCallback, reinterpret_cast<intptr_t>(FCallbackOwner));
    if (!FPassword.empty()) RARSetPassword(FArchiveHandle, FPassword.data());
    int r = 0;
    unsigned readFailuresInRow = 0;
    for (;;) {
      r = RARReadHeaderEx(FArchiveHandle, &FHeaderData);
      // A failed handler made the callback answer -1, so r may merely echo that stop. The
      // handler's own exception must go out before r is judged.
      ThrowPendingFailure();
      CollectNotices();
      if (r == ERAR_END_ARCHIVE) break;
      if (r != 0) ok = false;
      ReportError(r, roListFiles);
      // Past a damaged header only with an engine that moves on by itself;
      // the record holds nothing of the damaged entry.
      if (r != 0 && HasDetails() && ++readFailuresInRow < kMaxReadFailuresInRow && GoesOnAfterFailure()) continue;
      if (r == 0) readFailuresInRow = 0;
      const bool headerFailed = r != 0;
      ProcessFileHeader();
      // Skipping moves the engine past the entry's data; the next header can be read only from
      // there.
      const int skipped = RARProcessFile(FArchiveHandle, RAR_SKIP, nullptr, nullptr);
      ThrowPendingFailure();
      CollectNotices();
      if (skipped != 0) ok = false;
      ReportError(skipped, roListFiles);
      if (skipped != 0 && !headerFailed && GoesOnAfterFailure()) continue;
      if (r != 0 || skipped != 0) break;
    }
  } catch (...) {
    // The handle has to be closed before the exception leaves, since no caller could close it.
    CloseAfterFailure();
    throw;
  }
  CloseArchiveHandle();
  // Closing is an engine call too; whatever a handler threw during it would come out here.
  ThrowPendingFailure();
  return ok;
}

bool TRAR::OpenArchiveHandle(bool ForExtract) {
  FOpenData.OpenResult = 0;
  // With FReadMultiVolumeToEnd the engine lists each part of a split file, and ProcessFileHeader
  // adds the parts up.
  FOpenData.OpenMode = ForExtract ? RAR_OM_EXTRACT : (FReadMultiVolumeToEnd ? RAR_OM_LIST_INCSPLIT : RAR_OM_LIST);
  // The engine gets pointers into FFileName and, below, FCommentBuffer. Neither string may be
  // changed while it works with FOpenData.
  FOpenData.ArcName = FArchiveInformation->FFileName.data();
  if (FCommentBuffer.empty()) FCommentBuffer.assign(kCommentBufferSize, '\0');
  FOpenData.CmtBuf = FCommentBuffer.data();
  FOpenData.CmtBufSize = kCommentBufferSize;
  FCommentState = 0;
  FOpenData.CmtState = FCommentState;

  FArchiveHandle = RAROpenArchiveEx(&FOpenData);
  if (FArchiveHandle == nullptr) {
    ReportError(kCantOpen, roInitArchive);
    return false;
  }
  // Notices are numbered per handle, so counting starts again with each open.
  FNoticeIndex = 0;
  try {
    TRARArchiveInformation& info = *FArchiveInformation;
    const uint32_t flags = FOpenData.Flags;
    // Flags are only ever switched on here. ResetArchiveInformation in OpenArchive clears them, so
    // reopening for Extract or Test keeps what listing found.
    if (flags & ROADF_LOCK) info.FLocked = true;
    if (flags & ROADF_SIGNED) info.FSigned = true;
    if (flags & ROADF_RECOVERY) info.FRecovery = true;
    if (flags & ROADF_SOLID) info.FSolid = true;
    if (flags & ROADF_COMMENT) info.FArchiveComment = true;
    if (flags & ROADF_ENCHEADERS) info.FHeaderEncrypted = true;
    info.FSFX = IsExecutableFile(info.FFileName);

    FCommentState = FOpenData.CmtState;
    // The comment state has the last word on FArchiveComment: 0 withdraws what the flag said, and
    // 1 confirms it.
    switch (FCommentState) {
      case 0:
        info.FComment.clear();
        info.FArchiveComment = false;
        break;
      case 1:
        info.FComment = narrowField(FCommentBuffer.data(), FCommentBuffer.size());
        info.FArchiveComment = true;
        break;
      case 11:
      case 12:
      case 14:
      case 20: ReportError(static_cast<int32_t>(FCommentState), roInitArchive); break;
      default: break;
    }
  } catch (...) {
    CloseAfterFailure();
    throw;
  }
  // States other than 0 and 1 fail the whole open, and the handle is closed before returning.
  const bool result = FCommentState == 0 || FCommentState == 1;
  if (!result) CloseArchiveHandle();
  return result;
}

bool TRAR::CloseArchiveHandle() {
  const int r = RARCloseArchive(FArchiveHandle);
  // Cleared before the error is reported, so CaptureReason asks for the reason without a handle
  // instead of using a closed one.
  FArchiveHandle = nullptr;
  if (r == ERAR_ECLOSE) ReportError(ERAR_ECLOSE, roInitArchive);
  return r == 0;
}

void TRAR::CloseAfterFailure() {
  // The failure already on its way out wins: one raised while reporting a
  // close error cannot travel with it.
  try {
    CloseArchiveHandle();
  } catch (...) {}
}

void TRAR::ThrowPendingFailure() {
  // The slot is emptied before the throw, so one failure surfaces once and later callbacks are not
  // refused because of it.
  if (FPendingFailure) std::rethrow_exception(std::exchange(FPendingFailure, nullptr));
}

// Adds the header just read to the archive's totals and passes the entry to FOnListFile. Parts of
// a split file are gathered first and counted once, at the last part.
void TRAR::ProcessFileHeader() {
  TRARArchiveInformation& info = *FArchiveInformation;
  RARHeaderDataEx& header = FHeaderData;
  const uint32_t F = header.Flags;
  uint64_t packSize = combine(header.PackSizeHigh, header.PackSize);
  const uint64_t unpSize = combine(header.UnpSizeHigh, header.UnpSize);

  if (FReadMultiVolumeToEnd) {
    const bool splitBefore = F & RHDF_SPLITBEFORE;
    const bool splitAfter = F & RHDF_SPLITAFTER;
    // Parts of 100, 50 and 30 bytes: the first stores 100, the middle one raises it to 150 and
    // returns, and the last arrives at 180.
    if (splitAfter && !splitBefore) {
      FSplitPackedSize = packSize;
    } else if (splitBefore && splitAfter) {
      FSplitPackedSize += packSize;
      return;
    } else if (splitBefore) {
      packSize += FSplitPackedSize;
      // The sum goes back into the header in its two 32-bit halves, so the record describes the
      // whole file.
      header.PackSize = static_cast<uint32_t>(packSize);
      header.PackSizeHigh = static_cast<uint32_t>(packSize >> 32);
    }
    // The first part stops here; its sizes would otherwise be counted again with the last part.
    if (splitAfter) return;
  }

  // Keeps the highest version seen. UnpVer 29 is stored as major 2 and minor 9, and a later 20
  // changes nothing.
  if (info.FArchiverMajorVersion * 10 + info.FArchiverMinorVersion < header.UnpVer) {
    info.FArchiverMinorVersion = header.UnpVer % 10;
    info.FArchiverMajorVersion = (header.UnpVer - info.FArchiverMinorVersion) / 10;
  }
  if (F & RHDF_ENCRYPTED) info.FEncryption = true;
  if (F & RHDF_SOLID) info.FSolid = true;
  const std::u16string hostName = hostOsName(header.HostOS);
  // Each entry overwrites this, so the last one counted decides the archive's value.
  info.FHostOS = hostName;

  if (!isDirectoryEntry(header)) {
    info.FTotalFiles += 1;
    // A value of 4 in these bits gives 65536 << 4, or 1 MiB. 7 means a folder and is excluded
    // above, so 4 MiB is the most this yields.
    info.FDictionarySize = int64_t{65536} << ((F >> 5) & 7);
  }
  info.FCompressedSize += static_cast<int64_t>(packSize);
  // This sum is what the progress handler later receives as the archive's total.
  info.FUnCompressedSize += static_cast<int64_t>(unpSize);
  if (F & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER)) info.FMultiVolume = true;
  if (header.CmtSize > 0) info.FFileComment = true;
  if (!FOnListFile) return;  // the record below is for the handler alone

  TRARFileItem item;
  item.FileName = narrowField(header.FileName, kNameChars);
  item.FileNameW = wideField(header.FileNameW, kNameChars);
  item.CompressedSize = packSize;
  item.UnCompressedSize = unpSize;
  item.HostOS = hostName;
  item.CRC32 = hexText(header.FileCRC);
  item.Attributes = header.FileAttr;
  item.Comment.clear();  // the component hands the engine no buffer for entry comments
  item.Time = DosDateTimeToDateTime(header.FileTime);
  item.Method = header.Method;
  item.UnpackVersion = header.UnpVer;
  item.Encrypted = F & RHDF_ENCRYPTED;
  FillDetails(item);
  FOnListFile(this, item);
}

// Starts from what the header alone can tell, then replaces it with the engine's details where
// they can be had. Without them the link target, hash and output name are not filled in here.
void TRAR::FillDetails(TRARFileItem& Item) {
  const RARHeaderDataEx& header = FHeaderData;
  const bool directory = isDirectoryEntry(header);
  Item.Kind = directory ? ekFolder : ekFile;
  Item.DictionaryBytes = directory ? 0 : uint64_t{65536} << ((header.Flags >> 5) & 7);
  // UnpVer 50 and above gives 5, a lower one such as 29 gives 4, and 0 leaves the format unknown.
  Item.Format = header.UnpVer >= 50 ? 5 : header.UnpVer > 0 ? 4 : 0;
  // The record's local DOS time only when the engine has no time of its own
  // to give: converting it asks the C library for the time zone (a look at
  // the zone file on every call), once per entry.
  const auto fromRecord = [&] {
    int64_t seconds = 0;
    Item.HasModificationTime = dosTimeToUnix(header.FileTime, seconds);
    Item.ModificationTime = Item.HasModificationTime ? seconds : 0;
  };
  if (!HasDetails() || FArchiveHandle == nullptr) {
    fromRecord();
    return;
  }

  RAREntryDetails details;
  clearDetails(details);
  if (RARGetEntryDetails(FArchiveHandle, &details) != 0) {
    fromRecord();
    return;
  }
  Item.Kind = entryKindOf(details.Kind);
  Item.LinkTarget = narrowField(details.LinkTarget, sizeof details.LinkTarget);
  // The hash bytes mean something only for the kind the engine names, so any other kind gives an
  // empty string.
  Item.Blake2sp = details.HashKind == RAR_HASH_BLAKE2SP ? lowerHex(details.Hash, sizeof details.Hash) : std::string();
  Item.DictionaryBytes = details.DictionarySize;
  // Without the time flag both time values are set to 0, and readers have to check
  // HasModificationTime first.
  Item.HasModificationTime = details.TimeFlags & RAR_TIME_MTIME;
  Item.ModificationTime = Item.HasModificationTime ? details.MTime : 0;
  Item.ModificationTimeNs = Item.HasModificationTime ? details.MTimeNs : 0;
  Item.Volume = details.Volume;
  Item.Format = details.Format;
  Item.OutputName = narrowField(details.OutputName, sizeof details.OutputName);
}

// The two empty outcomes differ: nullopt means the engine cannot say, while an empty string means
// it refuses the name. ProcessEntries depends on that difference.
std::optional<std::string> TRAR::EngineOutputName() {
  if (!HasDetails() || FArchiveHandle == nullptr) return std::nullopt;
  RAREntryDetails details;
  clearDetails(details);
  if (RARGetEntryDetails(FArchiveHandle, &details) != 0) return std::nullopt;
  return narrowField(details.OutputName, sizeof details.OutputName);
}

// Works on the archive named in the last OpenArchive. FileList picks entries by their full name;
// null takes them all.
bool TRAR::Extract(const std::string& Path, bool RestoreFolders, const std::vector<std::u16string>* FileList) {
  FLastReason = TRARReason();
  if (!isExistingFile(FArchiveInformation->FFileName)) {
    SetReasonForMissingArchive();
    return false;
  }
  FAborted = false;
  FStopRequested = false;
  FPendingFailure = nullptr;
  FNotices.clear();
  bool ok = OpenArchiveHandle(true);
  if (FAborted || !ok) {
    if (ok) CloseArchiveHandle();  // never leave a handle behind
    return ok;
  }
  // An empty destination would become the root of the file system once a
  // separator is appended: refuse it and write nothing.
  if (Path.empty()) {
    CloseArchiveHandle();
    return false;
  }
  const std::string folder = vellumox::withTrailingSeparator(Path);
  return ProcessEntries(&folder, RestoreFolders, FileList);
}

// Testing unpacks the data as well, so the archive is opened in extract mode; the null folder
// passed on keeps anything from being written.
bool TRAR::Test(const std::vector<std::u16string>* FileList) {
  FLastReason = TRARReason();
  if (!isExistingFile(FArchiveInformation->FFileName)) {
    SetReasonForMissingArchive();
    return false;
  }
  FAborted = false;
  FStopRequested = false;
  FPendingFailure = nullptr;
  FNotices.clear();
  const bool ok = OpenArchiveHandle(true);
  if (FAborted || !ok) {
    if (ok) CloseArchiveHandle();
    return ok;
  }
  return ProcessEntries(nullptr, false, FileList);
}

// The pass of Extract (Folder set) and Test (Folder null) over an open handle; closes it.
bool TRAR::ProcessEntries(const std::string* Folder, bool RestoreFolders, const std::vector<std::u16string>* FileList) {
  const bool testing = Folder == nullptr;
  const TRAROperation operation = testing ? roTest : roListFiles;
  bool ok = true;
  try {
    FCallbackOwner = this;
    RARSetCallback(FArchiveHandle, &TRAR::UnrarCallback, reinterpret_cast<intptr_t>(FCallbackOwner));
    if (!FPassword.empty()) RARSetPassword(FArchiveHandle, FPassword.data());
    int r = 0;
    unsigned readFailuresInRow = 0;
    // Runs on over the whole pass, while FileBytesDone starts again at 0 for each entry.
    FProgress.ArchiveBytesDone = 0;
    bool failed = false;  // an entry failed and the pass went on
    // Either a nonzero r or a false ok ends the loop. Going on after a failure means resetting
    // both and remembering it in failed, which makes the final result false.
    while (r == 0 && ok) {
      r = RARReadHeaderEx(FArchiveHandle, &FHeaderData);
      ThrowPendingFailure();
      CollectNotices();
      if (r == ERAR_END_ARCHIVE) break;
      const bool headerFailed = r != 0;
      if (r != 0) {
        ok = false;
        ReportError(r, operation);
        // Past a damaged header only with an engine that moves on by itself;
        // the record holds nothing of the damaged entry.
        if (HasDetails() && ++readFailuresInRow < kMaxReadFailuresInRow && GoesOnAfterFailure()) {
          r = 0;
          ok = true;
          failed = true;
          continue;
        }
      } else {
        readFailuresInRow = 0;
      }
      const uint64_t unpSize = combine(FHeaderData.UnpSizeHigh, FHeaderData.UnpSize);
      // These fields must be set before the entry is processed, because the callback reports
      // progress and asks for passwords from them while the engine is still working.
      FProgress.FileBytesDone = 0;
      FProgress.FileBytesTotal = unpSize;
      FProgress.FileName = wideField(FHeaderData.FileNameW, kNameChars);
      // Stays in force when nobody is asked, so without a handler or an existing file the entry is
      // simply extracted.
      TRARReplace action = rrOverwrite;
      const std::string entry = narrowField(FHeaderData.FileName, kNameChars);

      if (FileList != nullptr && !IsNameInList(ansiToWide(entry), FileList)) {
        r = RARProcessFile(FArchiveHandle, RAR_SKIP, nullptr, nullptr);
        ThrowPendingFailure();
      } else if (testing) {
        r = RARProcessFile(FArchiveHandle, RAR_TEST, nullptr, nullptr);
        ThrowPendingFailure();
      } else {
        const std::string& folder = *Folder;
        // Without folders only the last component counts: docs/a.txt is written as a.txt.
        const std::string entryName = RestoreFolders ? entry : vellumox::lastNameComponent(entry);
        // The existing file that matters is the one the engine will write:
        // its own rule decides, when it says. A name it refuses is not asked
        // about; the engine is still called so that it records the refusal.
        const std::optional<std::string> written = EngineOutputName();
        const bool refused = written && written->empty();
        std::string target = folder + entryName;
        if (written && !refused)
          target = folder + (RestoreFolders ? vellumox::withSeparators(*written)
                                            : vellumox::lastNameComponent(*written, vellumox::PosixPathStyle));
        // Only when someone asks: one look at the target tells whether a
        // file is there and gives both of its sides.
        const ExistingFile found = refused || !FOnReplace ? ExistingFile() : LookUpExistingFile(target);
        // Present has to be false in a default ExistingFile, since that alone keeps an unset
        // FOnReplace from being called.
        if (found.Present) {
          TRARReplaceData existing;
          existing.FileName = target;
          existing.Size = found.Size;
          existing.Time = found.Time;
          TRARReplaceData incoming;
          incoming.FileName = entryName;
          incoming.Size = static_cast<int64_t>(unpSize);
          incoming.Time = DosDateTimeToDateTime(FHeaderData.FileTime);
          FOnReplace(this, existing, incoming, action);
        }

        switch (action) {
          case rrCancel:
            // The engine is not called for this entry and r stays 0; the FAborted check at the end
            // of the loop body stops the pass.
            FAborted = true;
            FStopRequested = true;
            break;
          case rrOverwrite:
            // With folders the engine gets only the destination and builds the path itself;
            // otherwise it gets the complete file name. A refused file takes the first way too, so
            // the engine sees its own name for it. A folder entry gets no call when folders are
            // not restored.
            if (RestoreFolders || (refused && !isDirectoryEntry(FHeaderData))) {
              // The engine takes a writable pointer, so it gets a copy and the folder used for
              // later entries stays intact.
              std::string destPath = folder;
              r = RARProcessFile(FArchiveHandle, RAR_EXTRACT, destPath.data(), nullptr);
              ThrowPendingFailure();
            } else if (!isDirectoryEntry(FHeaderData)) {
              std::string destName = target;
              r = RARProcessFile(FArchiveHandle, RAR_EXTRACT, nullptr, destName.data());
              ThrowPendingFailure();
            }
            break;
          case rrSkip: {
            std::string destPath = folder;
            r = RARProcessFile(FArchiveHandle, RAR_SKIP, destPath.data(), nullptr);
            ThrowPendingFailure();
            FProgress.FileBytesDone += unpSize;
            break;
          }
        }
      }
      CollectNotices();
      if (r != 0) {
        ok = false;
        ReportError(r, operation);
        // An entry's own failure can be passed even without the details extension; a failed header
        // cannot, and was dealt with above.
        if (!headerFailed && GoesOnAfterFailure()) {
          r = 0;
          ok = true;
          failed = true;
        }
      }
      // Catches an Abort made in a handler while the engine itself returned 0.
      if (FAborted) ok = false;
    }
    if (failed) ok = false;
  } catch (...) {
    CloseAfterFailure();
    throw;
  }
  CloseArchiveHandle();
  ThrowPendingFailure();
  // Closing can report ERAR_ECLOSE, which sets FAborted after the loop has finished.
  if (FAborted) ok = false;
  return ok;
}

int RAR_CALL TRAR::UnrarCallback(unsigned int msg, intptr_t UserData, intptr_t P1, intptr_t P2) {
  TRAR* component = reinterpret_cast<TRAR*>(UserData);
  // -1 tells the engine to stop.
  if (component == nullptr) return -1;
  // After a handler failed, the engine is only asked to stop.
  if (component->FPendingFailure) return -1;
  // Nothing may unwind through the engine's C frames: the failure is carried
  // to the caller of the running operation instead.
  try {
    return component->HandleCallback(msg, P1, P2);
  } catch (...) {
    component->FPendingFailure = std::current_exception();
    return -1;
  }
}

// Answers one engine message: 0 lets the engine go on and -1 stops it. Handlers run inside this
// call, in the middle of a pass.
int TRAR::HandleCallback(unsigned int msg, intptr_t P1, intptr_t P2) {
  TRARArchiveInformation& info = *FArchiveInformation;
  int result = 0;
  switch (msg) {
    case UCM_CHANGEVOLUME: {
      char* buffer = reinterpret_cast<char*>(P1);
      if (P2 == RAR_VOL_NOTIFY && FOnVolumeChange)
        FOnVolumeChange(this, buffer ? narrowField(buffer, RAR_VOLUME_NAME_SIZE) : std::string());
      if (P2 != RAR_VOL_ASK) break;
      // While listing without FReadMultiVolumeToEnd nobody is asked for the next volume; the
      // engine is told to stop there.
      if (!info.FOpened && !FReadMultiVolumeToEnd) {
        result = -1;
      } else if (!FOnNextVolumeRequired) {
        result = -1;
      } else {
        const std::string required = buffer ? narrowField(buffer, RAR_VOLUME_NAME_SIZE) : std::string();
        std::string newName;
        bool cancel = false;
        FOnNextVolumeRequired(this, required, newName, cancel);
        // The answer goes back in the same buffer that brought the required name, cut to its size
        // if longer.
        copyToBuffer(buffer, RAR_VOLUME_NAME_SIZE, newName);
        // Marks the cancel as the user's wish, so GoesOnAfterFailure does not treat the resulting
        // error as the entry's own.
        if (cancel) FStopRequested = true;
        result = FAborted || cancel ? -1 : 0;
      }
      break;
    }
    case UCM_PROCESSDATA: {
      // The detour through uintptr_t keeps a count with its top bit set from being sign-extended
      // where pointers have 32 bits.
      const uint64_t count = static_cast<uint64_t>(static_cast<uintptr_t>(P2));
      FProgress.FileBytesDone += count;
      FProgress.ArchiveBytesDone += count;
      if (FOnProgress)
        FOnProgress(this, FProgress.FileName, static_cast<uint64_t>(info.FUnCompressedSize), FProgress.ArchiveBytesDone,
                    FProgress.FileBytesTotal, FProgress.FileBytesDone);
      result = FAborted ? -1 : 0;
      break;
    }
    case UCM_NEEDPASSWORD: {
      std::string fileName;
      // During listing the password is for the archive, so its file name is shown; afterwards it
      // is for the entry being processed.
      if (!info.FOpened) {
        info.FHeaderEncrypted = true;
        fileName = info.FFileName;
      } else {
        fileName = wideToAnsi(FProgress.FileName);
      }
      std::string password;
      bool cancel = false;
      if (FOnPasswordRequired) FOnPasswordRequired(this, !info.FOpened, fileName, password, cancel);
      // P2 is the buffer's capacity; a value of 0 or less becomes 0, and nothing is written.
      copyToBuffer(reinterpret_cast<char*>(P1), P2 > 0 ? static_cast<size_t>(P2) : 0, password);
      if (cancel) FStopRequested = true;
      result = FAborted || cancel ? -1 : 0;
      break;
    }
    default: break;
  }
  // An Abort made in any of the handlers overrides what the case decided.
  return FAborted ? -1 : result;
}
