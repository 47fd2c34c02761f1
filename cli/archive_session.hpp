// One archive driven through the component for one command: the component's
// events answered from the options and the terminal, its error codes turned
// into messages that name the archive (and the entry, where it is known) and
// into the program's exit code.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "exit_codes.hpp"
#include "options.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "selection.hpp"
#include "RAR.hpp"

namespace vellumox::cli {

struct SessionSettings {
  bool canAsk = false;                  // a person at a terminal can answer questions
  bool showProgress = false;            // standard error is a terminal and not --quiet
  std::optional<std::string> password;  // from --password-file
  Overwrite overwrite = Overwrite::Always;
};

class ArchiveSession {
 public:
  ArchiveSession(const Options& options, SessionSettings settings, std::ostream& err);
  ~ArchiveSession();
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;

  Exit list(std::ostream& out);
  Exit extract(const std::filesystem::path& destination);
  // The selected files' contents, one after another, on `out`.
  Exit extractToStream(std::ostream& out);
  Exit test(std::ostream& out);

 private:
  // The entries a command works on.
  struct Chosen {
    std::vector<size_t> indices;  // into items_, in archive order
    uint64_t bytes = 0;
    size_t files = 0;  // not folders
  };

  bool open();
  Chosen choose();
  std::vector<std::u16string> fileListOf(const std::vector<size_t>& indices) const;
  // One pass of the component over the archive; false when it reported a failure.
  bool runPass(const std::filesystem::path& destination, bool restoreFolders,
               const std::vector<std::u16string>* fileList);
  // Entries whose target is taken already (on disk, or by an earlier entry under --flat).
  std::vector<size_t> nameClashes(const std::filesystem::path& destination, const Chosen& chosen) const;
  void extractUnderNewNames(const std::filesystem::path& destination, const std::vector<size_t>& indices);
  void summarize(const char* done, const Chosen& chosen);

  void onError(int32_t code);
  void onPassword(bool headerPassword, const std::string& fileName, std::string& newPassword, bool& cancel);
  void onNextVolume(const std::string& required, std::string& newName, bool& cancel);
  void onReplace(const TRARReplaceData& existing, const TRARReplaceData& incoming, TRARReplace& action);
  void onProgress(const std::u16string& fileName, uint64_t fileTotal, uint64_t fileDone);
  std::string entryOfFailure(int32_t code);
  bool isEncryptedEntry(const std::string& name) const;
  void failWithoutReason(bool succeeded, const char* doing);

  const Options& options_;
  SessionSettings settings_;
  std::ostream& err_;
  Report report_;
  TRAR rar_;
  std::vector<TRARFileItem> items_;
  std::optional<size_t> itemsBeforeFailure_;
  bool selfExtracting_ = false;

  // Password: asked once per run, kept only in memory, wiped at the end.
  std::string password_;
  bool passwordAsked_ = false;
  bool passwordGiven_ = false;
  bool overwriteAll_ = false;
  bool keepAll_ = false;
  bool stoppedByPerson_ = false;

  // Where the extraction stands, for naming the entry of a failure and for the summary.
  std::optional<ProgressBar> bar_;
  uint64_t totalBytes_ = 0;
  uint64_t bytesDone_ = 0;
  std::string lastName_;
  uint64_t lastFileDone_ = 0;
  uint64_t lastFileTotal_ = 0;
  std::filesystem::path destination_;
  bool restoreFolders_ = true;
  // Called with each entry name as the component starts on it (for --stdout).
  std::function<void(const std::string&)> onEntryStart_;
};

}  // namespace vellumox::cli
