// Drives the engine through its own C entry points the way the component
// does: open, read each header, process it, close, with the callback turned
// into hooks. Every test that talks to the engine library goes through here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/entry_points.hpp"
#include "vellumox/rar_interface.h"

namespace vellumox::testing {

using engine::isInterfaceCode;

// One header as RARReadHeaderEx reports it.
struct ListedEntry {
  std::string name;  // FileName field
  std::u16string wideName;
  unsigned flags = 0;
  uint64_t packSize = 0;
  uint64_t unpSize = 0;
  unsigned hostOs = 0;
  uint32_t crc = 0;
  uint32_t dosTime = 0;
  unsigned unpVer = 0;
  unsigned method = 0;
  uint32_t attributes = 0;
  bool isDirectory() const { return (flags & RHDF_DICTMASK) == RHDF_DIRECTORY; }
};

// A reason or notice of the details extension.
struct Reason {
  unsigned kind = 0;
  int systemError = 0;
  std::string entry;
  std::string detail;
  std::string text;
};

// One header and what RARProcessFile made of it.
struct EntryOutcome : ListedEntry {
  int code = 0;
  uint64_t dataReported = 0;  // bytes reported through UCM_PROCESSDATA while processing it
  Reason reason;              // why it failed, when it did
};

// Answers a password request, given the entry named by the last header read
// (empty before the first one). nullopt refuses the request (-1).
using PasswordAnswer = std::function<std::optional<std::string>(const std::string& entry)>;

inline PasswordAnswer always(std::string password) {
  return [password](const std::string&) { return password; };
}

class EngineHandle {
 public:
  // Answers to the callback. Unset hooks: a missing volume is refused, a
  // switch is fine, progress goes on, a password request gets an empty answer.
  std::function<int(std::string& name, int kind)> onVolume;
  std::function<int(uint64_t bytes)> onProgress;
  // Sees the bytes of each progress report, before onProgress.
  std::function<void(const uint8_t* data, size_t size)> onData;
  std::function<int(std::string& password)> onPassword;

  EngineHandle(const std::filesystem::path& archive, unsigned mode, bool withCallback = true);
  ~EngineHandle();
  EngineHandle(const EngineHandle&) = delete;
  EngineHandle& operator=(const EngineHandle&) = delete;

  bool opened() const { return handle_ != nullptr; }
  unsigned openResult() const { return data_.OpenResult; }
  unsigned archiveFlags() const { return data_.Flags; }
  unsigned commentState() const { return data_.CmtState; }
  std::string comment() const;       // up to the first NUL
  std::string commentBytes() const;  // the CmtSize bytes the engine reported

  // 0 and the entry, or the code.
  int readHeader(ListedEntry& entry);
  int process(int operation, const char* destPath = nullptr, const char* destName = nullptr);
  Reason lastReason() const;
  std::vector<Reason> notices() const;  // entries refused or skipped by policy so far
  int close();

  std::vector<std::string> volumeRequests;  // names asked for with RAR_VOL_ASK
  std::vector<std::string> volumeNotices;   // names announced with RAR_VOL_NOTIFY
  std::vector<uint64_t> progressReports;
  int passwordRequests = 0;

 private:
  static int RAR_CALL callback(unsigned msg, intptr_t user, intptr_t p1, intptr_t p2);

  std::string path_;
  std::vector<char> commentBuffer_;
  RAROpenArchiveDataEx data_{};
  void* handle_ = nullptr;
  std::unique_ptr<RARHeaderDataEx> header_;
};

struct RunOptions {
  unsigned mode = RAR_OM_EXTRACT;
  int operation = RAR_EXTRACT;
  std::filesystem::path dest;  // empty: no destination folder is passed
  PasswordAnswer password;     // unset: password requests are refused
  bool abortOnData = false;    // the first data-processed report is answered with -1 (the user's Abort)
  bool killOnData = false;     // the process dies there (SIGKILL), as under an out-of-memory kill
  bool stopAtFailure = false;  // end the walk at the first entry that fails
};

struct EngineRun {
  int openResult = ERAR_SUCCESS;  // 0 when the archive opened
  unsigned archiveFlags = 0;
  std::vector<EntryOutcome> entries;
  int endCode = ERAR_END_ARCHIVE;  // what ended the header loop (a failed entry's code with stopAtFailure)
  int closeCode = ERAR_SUCCESS;
  int passwordRequests = 0;
  std::vector<Reason> notices;

  // The code that ended the run early; 0 when it reached the end of the archive.
  int failure() const { return openResult != ERAR_SUCCESS ? openResult : endCode == ERAR_END_ARCHIVE ? 0 : endCode; }
};

// Opens `archive` and processes every entry as `options` say. Volume requests
// are refused (sets are complete) and switches accepted; a damaged archive
// cannot make the walk endless.
EngineRun runEngine(const std::filesystem::path& archive, const RunOptions& options);

// Extracts every entry into `dest`, going on after failed entries as long as headers can be read.
EngineRun extractAll(const std::filesystem::path& archive, const std::filesystem::path& dest,
                     PasswordAnswer password = {}, bool abortOnData = false);

// Lists every header with RAR_SKIP, up to the first failure.
EngineRun listAll(const std::filesystem::path& archive, unsigned mode = RAR_OM_LIST, PasswordAnswer password = {});

}  // namespace vellumox::testing
