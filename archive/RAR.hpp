// TRAR: a non-visual component that drives the RAR engine loaded at run time.
//
// Settings are properties (accessor pairs), notifications are events (optional
// handlers), operations return a success flag and errors travel as integer
// codes through ReportError to OnError. The component throws nothing of its
// own; a handler's exception is carried across the engine and re-thrown to
// the caller once the archive handle is closed.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vellumox/rar_details.h"
#include "vellumox/rar_interface.h"

using TDateTime = double;  // days since 1899-12-30, the fraction being the time of day

enum TRAROperation { roInitArchive = 0, roListFiles = 1, roExtract = 2, roTest = 3 };
enum TRARReplace { rrCancel = 0, rrOverwrite = 1, rrSkip = 2 };
enum TRAREntryKind { ekFile, ekFolder, ekSymbolicLink, ekJunction, ekHardLink, ekFileCopy };

// Why something failed, or what was refused or skipped by policy (a notice).
// Kind is a RAR_REASON_* value, RAR_REASON_NONE when nothing is known beyond
// the code. Text is one line a person can read, without the entry's name.
struct TRARReason {
  uint32_t Kind = RAR_REASON_NONE;
  int32_t Code = 0;
  int32_t SystemError = 0;
  uint32_t Volume = 0;  // 1-based, 0 when none
  std::string Entry;    // the entry's name as stored, empty when none
  std::string Detail;   // a link's target, a volume's name ...
  std::string Text;
};

// One archive entry, handed to OnListFile. Sizes carry the high halves too.
struct TRARFileItem {
  std::string FileName;      // from the header's 8-bit name
  std::u16string FileNameW;  // from the header's wide name
  uint64_t CompressedSize = 0;
  uint64_t UnCompressedSize = 0;
  std::u16string HostOS;
  std::u16string CRC32;  // upper-case hexadecimal without leading zeros
  uint32_t Attributes = 0;
  std::string Comment;
  TDateTime Time = 0;
  uint32_t Method = 0;
  uint32_t UnpackVersion = 0;
  bool Encrypted = false;
  // Beyond the classic record: from the engine's entry details when it offers
  // them, otherwise derived from the record where it can be.
  TRAREntryKind Kind = ekFile;
  std::string LinkTarget;
  std::string Blake2sp;          // lower-case hexadecimal, empty when none
  uint64_t DictionaryBytes = 0;  // not capped at 4 MiB; 0 for folders
  bool HasModificationTime = false;
  int64_t ModificationTime = 0;  // seconds since 1970-01-01 UTC, any year
  uint32_t ModificationTimeNs = 0;
  uint32_t Volume = 0;     // 1-based volume holding the header, 0 when unknown
  uint32_t Format = 0;     // 4 or 5, 0 when unknown
  std::string OutputName;  // the relative path the engine writes, empty when unknown or refused
};

// One side of an overwrite decision.
struct TRARReplaceData {
  std::string FileName;
  int64_t Size = 0;
  TDateTime Time = 0;
};

// Progress of the running pass.
struct TRARProgressInfo {
  uint64_t FileBytesDone = 0;
  uint64_t FileBytesTotal = 0;
  std::u16string FileName;
  uint64_t ArchiveBytesDone = 0;
};

class TRAR;

// Summary of the archive filled by the listing pass; read-only outside TRAR.
class TRARArchiveInformation {
 public:
  bool Opened() const { return FOpened; }
  const std::string& FileName() const { return FFileName; }
  uint32_t ArchiverMajorVersion() const { return FArchiverMajorVersion; }
  uint32_t ArchiverMinorVersion() const { return FArchiverMinorVersion; }
  int64_t DictionarySize() const { return FDictionarySize; }
  bool Encryption() const { return FEncryption; }
  bool Solid() const { return FSolid; }
  const std::u16string& HostOS() const { return FHostOS; }
  int32_t TotalFiles() const { return FTotalFiles; }
  int64_t CompressedSize() const { return FCompressedSize; }
  int64_t UnCompressedSize() const { return FUnCompressedSize; }
  bool HeaderEncrypted() const { return FHeaderEncrypted; }
  bool MultiVolume() const { return FMultiVolume; }
  bool ArchiveComment() const { return FArchiveComment; }
  bool FileComment() const { return FFileComment; }
  const std::string& Comment() const { return FComment; }
  bool Signed() const { return FSigned; }
  bool Locked() const { return FLocked; }
  bool Recovery() const { return FRecovery; }
  bool SFX() const { return FSFX; }

 private:
  friend class TRAR;
  bool FOpened = false;
  std::string FFileName;
  uint32_t FArchiverMajorVersion = 0;
  uint32_t FArchiverMinorVersion = 0;
  int64_t FDictionarySize = 0;
  bool FEncryption = false;
  bool FSolid = false;
  std::u16string FHostOS;
  int32_t FTotalFiles = 0;
  int64_t FCompressedSize = 0;
  int64_t FUnCompressedSize = 0;
  bool FHeaderEncrypted = false;
  bool FMultiVolume = false;
  bool FArchiveComment = false;
  bool FFileComment = false;
  std::string FComment;
  bool FSigned = false;
  bool FLocked = false;
  bool FRecovery = false;
  bool FSFX = false;
};

using TOnRARErrorNotifyEvent = std::function<void(TRAR* Sender, int32_t ErrorCode, TRAROperation Operation)>;
using TOnRARListFile = std::function<void(TRAR* Sender, const TRARFileItem& FileInformation)>;
using TOnRARPasswordRequired = std::function<void(TRAR* Sender, bool HeaderPassword, const std::string& FileName,
                                                  std::string& NewPassword, bool& Cancel)>;
using TOnRARNextVolumeRequired =
    std::function<void(TRAR* Sender, const std::string& requiredFileName, std::string& newFileName, bool& Cancel)>;
using TOnRARProcess = std::function<void(TRAR* Sender, const std::u16string& FileName, uint64_t ArchiveBytesTotal,
                                         uint64_t ArchiveBytesDone, uint64_t FileBytesTotal, uint64_t FileBytesDone)>;
using TOnRARReplace = std::function<void(TRAR* Sender, const TRARReplaceData& ExistingData,
                                         const TRARReplaceData& NewData, TRARReplace& Action)>;
using TOnRARNotice = std::function<void(TRAR* Sender, const TRARReason& Notice)>;
using TOnRARVolumeChange = std::function<void(TRAR* Sender, const std::string& VolumeName)>;

class TRAR {
 public:
  explicit TRAR(void* Owner = nullptr);
  ~TRAR();
  TRAR(const TRAR&) = delete;
  TRAR& operator=(const TRAR&) = delete;

  // Operations.
  bool OpenArchive(const std::u16string& FileName);
  bool Extract(const std::string& Path, bool RestoreFolders, const std::vector<std::u16string>* FileList);
  // Like Extract, through the engine's test mode: every selected entry is
  // decoded and verified (checksums, passwords, volumes) and nothing is
  // written. Same events and codes; errors are reported with roTest, and
  // OnReplace is never raised.
  bool Test(const std::vector<std::u16string>* FileList);
  void Abort();
  bool IsDllLoaded() const;
  void LoadDll();
  void UnloadDll();
  void ReportError(int32_t Code, TRAROperation Operation);
  static bool IsNameInList(const std::u16string& Name, const std::vector<std::u16string>* List);

  // Properties.
  static std::string Version() { return "1.2"; }
  bool ReadMultiVolumeToEnd() const { return FReadMultiVolumeToEnd; }
  void SetReadMultiVolumeToEnd(bool Value) { FReadMultiVolumeToEnd = Value; }
  const std::string& DllName() const { return FDllName; }
  void SetDllName(const std::string& Value) { FDllName = Value; }
  const TRARArchiveInformation& ArchiveInformation() const { return *FArchiveInformation; }

  // Additions over the engine's optional details extension.
  // The loaded engine offers failure reasons, notices and entry details.
  bool HasDetails() const;
  // The reason behind the last non-zero code reported to OnError (valid inside
  // the handler), or why the last operation returned false without a report
  // (a missing archive file, a folder). Reset at the start of each operation.
  const TRARReason& LastReason() const { return FLastReason; }
  // Entries refused or skipped by policy during the last pass.
  const std::vector<TRARReason>& Notices() const { return FNotices; }
  // False (the default): the first error ends the pass. True: listing,
  // extraction and testing go on after a failed entry for as long as the
  // engine can read on; every failure still reaches OnError, and the
  // operation returns false if anything failed. Abort and rrCancel still stop.
  bool ContinueAfterErrors() const { return FContinueAfterErrors; }
  void SetContinueAfterErrors(bool Value) { FContinueAfterErrors = Value; }

  // Events.
  void SetOnError(TOnRARErrorNotifyEvent Handler) { FOnError = std::move(Handler); }
  void SetOnListFile(TOnRARListFile Handler) { FOnListFile = std::move(Handler); }
  void SetOnPasswordRequired(TOnRARPasswordRequired Handler) { FOnPasswordRequired = std::move(Handler); }
  void SetOnNextVolumeRequired(TOnRARNextVolumeRequired Handler) { FOnNextVolumeRequired = std::move(Handler); }
  void SetOnProgress(TOnRARProcess Handler) { FOnProgress = std::move(Handler); }
  void SetOnReplace(TOnRARReplace Handler) { FOnReplace = std::move(Handler); }
  // Raised as each notice is recorded.
  void SetOnNotice(TOnRARNotice Handler) { FOnNotice = std::move(Handler); }
  // Raised when the engine moves on to the next volume of a set (the first one is the archive itself).
  void SetOnVolumeChange(TOnRARVolumeChange Handler) { FOnVolumeChange = std::move(Handler); }

  // The callback registered with the engine; public so the engine can be handed its address.
  static int RAR_CALL UnrarCallback(unsigned int msg, intptr_t UserData, intptr_t P1, intptr_t P2);

 private:
  void ResetArchiveInformation();
  bool ListFiles();
  bool OpenArchiveHandle(bool ForExtract);
  bool CloseArchiveHandle();
  void ProcessFileHeader();
  // The extraction and test passes.
  bool ProcessEntries(const std::string* Folder, bool RestoreFolders, const std::vector<std::u16string>* FileList);
  // Whether a pass goes on after the failure just reported.
  bool GoesOnAfterFailure();
  void FillDetails(TRARFileItem& Item);
  // Where the engine writes the entry just read, relative to the destination
  // ('/' separated, empty when it refuses the name); nullopt when it does not say.
  std::optional<std::string> EngineOutputName();
  void CaptureReason(int32_t Code);
  void SetReasonForMissingArchive();
  void CollectNotices();
  int HandleCallback(unsigned int msg, intptr_t P1, intptr_t P2);
  // Closes the handle while another failure is already leaving the pass.
  void CloseAfterFailure();
  // Re-throws a handler's failure that the callback carried across the engine.
  void ThrowPendingFailure();

  void* FDllHandle = nullptr;
  bool FAborted = false;
  TRARProgressInfo FProgress;
  bool FReadMultiVolumeToEnd = false;
  uint64_t FSplitPackedSize = 0;
  std::string FPassword;
  std::vector<char> FCommentBuffer;
  uint32_t FCommentState = 0;
  std::unique_ptr<TRARArchiveInformation> FArchiveInformation;
  RAROpenArchiveDataEx FOpenData{};
  void* FArchiveHandle = nullptr;
  RARHeaderDataEx FHeaderData{};
  std::string FDllName;
  TOnRARErrorNotifyEvent FOnError;
  TOnRARListFile FOnListFile;
  TOnRARPasswordRequired FOnPasswordRequired;
  TOnRARNextVolumeRequired FOnNextVolumeRequired;
  TOnRARProcess FOnProgress;
  TOnRARReplace FOnReplace;
  TRAR* FCallbackOwner = nullptr;
  // A handler's exception caught inside the callback, re-thrown after the engine call returns.
  std::exception_ptr FPendingFailure;

  // Additions.
  bool FContinueAfterErrors = false;
  bool FStopRequested = false;  // Abort, rrCancel or a handler's Cancel: ends a pass even when continuing
  TRARReason FLastReason;
  std::vector<TRARReason> FNotices;
  unsigned FNoticeIndex = 0;  // notices of the open handle collected so far
  TOnRARNotice FOnNotice;
  TOnRARVolumeChange FOnVolumeChange;
};
