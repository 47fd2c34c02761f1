// One archive driven through the component for one command: the component's
// events answered from the options and the terminal, its error codes turned
// into messages that name the archive (and the entry, where it is known) and
// into the program's exit code.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ExitCodes.hpp"
#include "Options.hpp"
#include "Progress.hpp"
#include "RAR.hpp"

namespace vellumox::cli {

struct SessionSettings {
  bool canAsk = false;                  // a person at a terminal can answer questions
  bool showProgress = false;            // standard error is a terminal and not --quiet
  std::optional<std::string> password;  // from --password-file
  Overwrite overwrite = Overwrite::Never;
};

class ArchiveSession {
 public:
  ArchiveSession(const Options& Opts, SessionSettings Settings, std::ostream& Err);
  ~ArchiveSession();
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;

  Exit List(std::ostream& Out);
  // Extracts into Destination; Selection empty means everything.
  Exit Extract(const std::filesystem::path& Destination, const std::vector<std::string>& Selection);
  // Extracts into a temporary folder that is removed afterwards.
  Exit Test(std::ostream& Out);

 private:
  bool Open();
  Exit Run(const std::filesystem::path& Destination, bool RestoreFolders, const std::vector<std::u16string>* FileList,
           uint64_t TotalBytes);
  void Fail(Exit Category, const std::string& Entry, const std::string& Message);
  void OnError(int32_t Code);
  void OnPassword(bool HeaderPassword, const std::string& FileName, std::string& NewPassword, bool& Cancel);
  void OnNextVolume(const std::string& Required, std::string& NewName, bool& Cancel);
  void OnReplace(const TRARReplaceData& Existing, const TRARReplaceData& Incoming, TRARReplace& Action);
  void OnProgress(const std::u16string& FileName, uint64_t FileTotal, uint64_t FileDone);
  std::string EntryOfFailure(int32_t Code);
  bool IsEncryptedEntry(const std::string& Name) const;
  Exit Outcome(bool Succeeded, const char* Doing);

  const Options& options_;
  SessionSettings settings_;
  std::ostream& err_;
  TRAR rar_;
  std::vector<TRARFileItem> items_;
  std::optional<size_t> itemsBeforeFailure_;
  std::set<std::string> printed_;
  Exit worst_ = Exit::Ok;

  // Password: asked once per run, kept only in memory, wiped at the end.
  std::string password_;
  bool passwordAsked_ = false;
  bool passwordGiven_ = false;
  bool overwriteAll_ = false;
  bool keepAll_ = false;
  bool stoppedByPerson_ = false;
  size_t kept_ = 0;

  // Where the extraction stands, for naming the entry of a failure.
  std::optional<ProgressBar> bar_;
  uint64_t totalBytes_ = 0;
  uint64_t bytesDone_ = 0;
  std::string lastName_;
  uint64_t lastFileDone_ = 0;
  uint64_t lastFileTotal_ = 0;
  std::filesystem::path destination_;
  bool restoreFolders_ = true;
};

// The folder extract uses without -o: the archive's path without a final
// ".rar" and without the ".partN" of a volume, as the window proposes it.
std::filesystem::path DefaultOutputFolder(const std::string& Archive);

}  // namespace vellumox::cli
