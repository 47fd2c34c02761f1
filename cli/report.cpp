/*
 * Collects the outcome of a run while telling it. fail() raises the worst category, records the
 * entry and prints; keep() only stores, and summarize() later prints the stored failures and kept
 * files again. Every print first runs the callback, if one is set.
 */
#include "report.hpp"

#include "safe_text.hpp"

namespace vellumox::cli {

Report::Report(std::ostream& err, std::string archive) : err_(err), archive_(std::move(archive)) {}

void Report::fail(Exit category, const std::string& entry, const std::string& message) {
  // Compares by severity, not by exit value, since the numbers are not the ranking.
  if (severity(category) > severity(worst_)) worst_ = category;
  if (!entry.empty()) failedEntries_.insert(entry);
  if (!entry.empty() && category == Exit::Refused) refusedEntries_.insert(entry);
  std::string line = "vellumox-cli: " + quote(archive_);
  if (!entry.empty()) line += ", entry " + quote(entry);
  line += ": " + message;
  // The category and the entry sets are updated before this return, so a repeated text still
  // counts there. The line holds the archive's name, so the same failure after setArchive() is
  // new.
  if (!printed_.insert(line).second) return;
  failures_.push_back({entry, exitValue(category), message});
  if (beforePrint_) beforePrint_();
  err_ << line << "\n";
  err_.flush();
}

void Report::note(const std::string& message) {
  if (beforePrint_) beforePrint_();
  err_ << "vellumox-cli: " << quote(archive_) << ": " << message << "\n";
  err_.flush();
}

void Report::keep(const std::string& file, const std::string& reason) { kept_.emplace_back(file, reason); }

void Report::summarize(const std::string& counts) {
  if (beforePrint_) beforePrint_();
  err_ << "vellumox-cli: " << quote(archive_) << ": " << counts << "\n";
  // Failures in the order they happened, then refusals, then kept files.
  auto name = [](const ListingFailure& f) { return f.entry.empty() ? f.message : quote(f.entry) + ": " + f.message; };
  // Two passes over one list keep the order of events within each group.
  for (const ListingFailure& f : failures_)
    if (f.exitCode != exitValue(Exit::Refused)) err_ << "  failed:  " << name(f) << "\n";
  for (const ListingFailure& f : failures_)
    if (f.exitCode == exitValue(Exit::Refused)) err_ << "  refused: " << name(f) << "\n";
  for (const auto& [file, reason] : kept_) err_ << "  kept:    " << quote(file) << ": " << reason << "\n";
  err_.flush();
}

std::string Report::existingFilesText() const {
  std::string text;
  // The comma goes before every part but the first, so groups with a count of zero leave no gap.
  auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (replaced > 0) add(counted(replaced, "existing file") + " replaced");
  if (!kept_.empty()) add(counted(kept_.size(), "existing file") + " kept");
  if (renamed > 0) add(counted(renamed, "file") + " extracted under a numbered name");
  return text;
}

}  // namespace vellumox::cli
