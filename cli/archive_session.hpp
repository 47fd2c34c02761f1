// One archive driven through the component for one command: the component's
// events answered from the options and the terminal, its error codes and
// reasons turned into messages that name the archive (and the entry, where it
// is known) and into the program's exit code (archive_session.cpp); the
// commands and their passes (session_commands.cpp).
#pragma once

#include <deque>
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
  bool stopOnError = false;  // the first failed entry ends the run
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
  bool openAt(const std::string& archive);
  Chosen choose();
  std::vector<std::u16string> fileListOf(const std::vector<size_t>& indices) const;
  // One pass of the component over the archive; false when it reported a failure.
  bool runPass(const std::filesystem::path& destination, bool restoreFolders,
               const std::vector<std::u16string>* fileList);
  // Entries whose target is taken already (on disk, or by an earlier entry under --flat).
  std::vector<size_t> nameClashes(const std::filesystem::path& destination, const Chosen& chosen) const;
  // True when some two entries would be written to one path (or might be, through a link, a
  // case-blind file system or names beyond ASCII): then a file of the run itself can be met
  // where an entry goes.
  bool entriesMayMeet(const Chosen& chosen) const;
  // Whether the component looks for an existing file before each entry and asks (OnReplace).
  void askAboutExistingFiles(bool ask);
  void extractUnderNewNames(const std::filesystem::path& destination, const std::vector<size_t>& indices);
  void summarize(const char* done, const Chosen& chosen);
  // After a pass: a stop asked for, or the first failure under --stop-on-error, cuts the run short.
  void noteStop(bool passSucceeded);
  bool hasFailed(const TRARFileItem& item) const;
  // "a folder of that name is in the way (...)" when something on disk keeps
  // the entry's file from being created; empty when nothing is found.
  std::string whatIsInTheWay(const TRARFileItem& item) const;
  // An entry left out for safety, as a notice of the engine would name it.
  void reportRefused(const std::string& entry, const TRARFileItem& item);
  // Entries refused for safety that the engine left out without a word.
  void reportQuietRefusals(const std::filesystem::path& destination, const std::vector<size_t>& indices);

  void onError(int32_t code);
  void onListFile(const TRARFileItem& item);
  void populateNewHeap();
  void onNotice(const TRARReason& notice);
  void onPassword(bool headerPassword, const std::string& fileName, std::string& newPassword, bool& cancel);
  void onNextVolume(const std::string& required, std::string& newName, bool& cancel);
  void onReplace(const TRARReplaceData& existing, const TRARReplaceData& incoming, TRARReplace& action);
  void onProgress(const std::u16string& fileName, uint64_t fileTotal, uint64_t fileDone);
  std::string entryOfFailure(int32_t code);
  const TRARFileItem* itemNamed(const std::string& name) const;
  bool isEncryptedEntry(const std::string& name) const;
  uint32_t formatOf(const std::string& name) const;
  void failWithoutReason(bool succeeded, const char* doing);
  // Where the engine writes an entry, relative to the destination.
  std::string outputNameOf(const TRARFileItem& item) const;
  void markReached(const std::string& name);
  bool isReached(const std::string& name) const;

  const Options& options_;
  SessionSettings settings_;
  std::ostream& err_;
  Report report_;
  TRAR rar_;
  std::string archive_;             // the archive in use: the first volume when another was named
  std::deque<TRARFileItem> items_;  // grows without moving what it holds
  void* heapTop_ = nullptr;         // the heap's end at the last look (populateNewHeap)
  std::vector<std::string> volumes_;
  bool listing_ = false;
  int32_t lastListingCode_ = 0;  // the code reported just before an entry is handed over
  bool selfExtracting_ = false;
  std::string firstVolumeBeside_;  // named by the engine when opened at a later volume, and present

  // Password: asked once per run, kept only in memory, wiped at the end.
  std::string password_;
  bool passwordAsked_ = false;
  bool passwordGiven_ = false;
  bool overwriteAll_ = false;
  bool keepAll_ = false;
  bool stoppedByPerson_ = false;
  bool asksAboutExistingFiles_ = true;

  // Where the extraction stands, for naming the entry of a failure and for the summary.
  std::optional<ProgressBar> bar_;
  uint64_t totalBytes_ = 0;
  uint64_t bytesDone_ = 0;
  std::string lastName_;
  uint64_t lastFileDone_ = 0;
  uint64_t lastFileTotal_ = 0;
  std::filesystem::path destination_;
  bool restoreFolders_ = true;
  size_t reachedUpTo_ = 0;           // entries before this index have been started on
  bool cutShort_ = false;            // a pass ended before the end of the archive
  std::set<size_t> deferred_;        // clashes left for the pass under numbered names
  std::set<size_t> renamed_;         // of those, the ones extracted under their numbered name
  std::string previousEntry_;        // the entry the pass started on last
  bool afterHeaderFailure_ = false;  // a header could not be read; the entry before comes again
  // Called with each entry name as the component starts on it (for --stdout).
  std::function<void(const std::string&)> onEntryStart_;
};

}  // namespace vellumox::cli
