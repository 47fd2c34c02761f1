// What happened in one run: each failure told on standard error as it happens,
// naming the archive and the entry, and the closing summary that counts them
// and names them all again, with the files left in place.
#pragma once

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exit_codes.hpp"
#include "listing.hpp"

namespace vellumox::cli {

class Report {
 public:
  Report(std::ostream& err, std::string archive);

  // The archive the messages name (the first volume, when the run moved to it).
  void setArchive(std::string archive) { archive_ = std::move(archive); }

  // Runs before anything is printed, so a progress bar can clear its line.
  void setBeforePrint(std::function<void()> beforePrint) { beforePrint_ = std::move(beforePrint); }

  // A failure; `entry` may be empty. The same text is printed once.
  void fail(Exit category, const std::string& entry, const std::string& message);
  // A line about the archive that is no failure ("3 existing files replaced").
  void note(const std::string& message);
  // The closing summary: the line of counts, then one indented line for every
  // failure, refusal and kept file, with its reason (failures never merely
  // counted: on a long run the first ones have scrolled away).
  void summarize(const std::string& counts);

  // An existing file left in place, and why.
  void keep(const std::string& file, const std::string& reason);

  Exit worst() const { return worst_; }
  const std::vector<ListingFailure>& failures() const { return failures_; }
  // Entries with a failure of their own.
  const std::set<std::string>& failedEntries() const { return failedEntries_; }
  // Of those, the entries refused for safety.
  const std::set<std::string>& refusedEntries() const { return refusedEntries_; }

  // Existing files met while extracting.
  size_t kept() const { return kept_.size(); }
  size_t replaced = 0;
  size_t renamed = 0;

  // "3 existing files replaced, 1 kept", empty when none was met.
  std::string existingFilesText() const;

 private:
  std::ostream& err_;
  std::string archive_;
  std::function<void()> beforePrint_;
  Exit worst_ = Exit::Ok;
  std::vector<ListingFailure> failures_;
  std::set<std::string> printed_;
  std::set<std::string> failedEntries_;
  std::set<std::string> refusedEntries_;
  std::vector<std::pair<std::string, std::string>> kept_;  // file, reason
};

}  // namespace vellumox::cli
