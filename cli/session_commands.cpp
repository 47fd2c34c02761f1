// The commands over one archive: which entries they work on, the passes of the
// component that list, extract or test them, where extracted files go (the
// destination, numbered names for clashes, standard output), and the summary.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <system_error>

#include "archive_session.hpp"
#include "destination.hpp"
#include "listing.hpp"
#include "refusals.hpp"
#include "safe_text.hpp"
#include "terminal.hpp"
#include "TextCodec.hpp"

namespace vellumox::cli {
namespace fs = std::filesystem;
namespace {

// A folder of its own below `parent` ("" for the system's temporary folder), removed with everything in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const fs::path& parent) {
    std::string pattern;
    if (parent.empty()) {
      const char* base = std::getenv("TMPDIR");
      pattern = std::string(base && *base ? base : "/tmp") + "/vellumox-XXXXXX";
    } else {
      pattern = (parent / ".vellumox-XXXXXX").string();
    }
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
    else
      error_ = std::strerror(errno);
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  fs::path path_;
  std::string error_;
};

// Copies a file to `out`; false when writing fails (a closed pipe).
bool copyTo(const fs::path& file, std::ostream& out) {
  std::ifstream in(file, std::ios::binary);
  char buffer[1 << 16];
  while (in && out) {
    in.read(buffer, sizeof buffer);
    out.write(buffer, in.gcount());
  }
  return static_cast<bool>(out);
}

}  // namespace

ArchiveSession::Chosen ArchiveSession::choose() {
  Selection selection(options_.patterns, options_.excludes);
  Chosen chosen;
  for (size_t i = 0; i < items_.size(); ++i) {
    const TRARFileItem& item = items_[i];
    if (!selection.selects(item.FileName) && !selection.selects(displayName(item))) continue;
    chosen.indices.push_back(i);
    chosen.bytes += item.UnCompressedSize;
    if (!isFolder(item)) ++chosen.files;
  }
  for (const std::string& pattern : selection.unusedPatterns())
    report_.fail(Exit::NoSuchEntry, {}, quote(pattern) + " selects no entry of the archive (see the list command)");
  return chosen;
}

std::vector<std::u16string> ArchiveSession::fileListOf(const std::vector<size_t>& indices) const {
  std::vector<std::u16string> names;
  names.reserve(indices.size());
  for (const size_t i : indices) names.push_back(ansiToWide(items_[i].FileName));
  return names;
}

void ArchiveSession::noteStop(bool passSucceeded) {
  if (stopRequested()) {
    cutShort_ = true;
    if (report_.worst() != Exit::Aborted) report_.fail(Exit::Aborted, {}, stopCause());
  }
  // Told to stop at the first failure, the component did.
  if (!passSucceeded && settings_.stopOnError) cutShort_ = true;
  if (stoppedByPerson_) cutShort_ = true;
}

bool ArchiveSession::hasFailed(const TRARFileItem& item) const {
  return report_.failedEntries().count(item.FileName) != 0 || report_.failedEntries().count(displayName(item)) != 0;
}

bool ArchiveSession::runPass(const fs::path& destination, bool restoreFolders,
                             const std::vector<std::u16string>* fileList) {
  destination_ = destination;
  restoreFolders_ = restoreFolders;
  lastName_.clear();
  lastFileDone_ = lastFileTotal_ = 0;
  const bool ok = rar_.Extract(destination.string(), restoreFolders, fileList);
  noteStop(ok);
  failWithoutReason(ok, "extraction");
  return ok;
}

Exit ArchiveSession::list(std::ostream& out) {
  const bool opened = open();
  if (options_.commentOnly) {
    if (opened) printComment(out, rar_.ArchiveInformation());
    return report_.worst();
  }
  failWithoutReason(opened, "listing");
  Chosen chosen;
  if (opened || !items_.empty()) chosen = choose();
  std::vector<TRARFileItem> shown;
  for (const size_t i : chosen.indices) shown.push_back(items_[i]);
  Listing listing{rar_.ArchiveInformation(), shown, selfExtracting_, volumes_, report_.failures(),
                  exitValue(report_.worst())};
  if (options_.json)
    printJson(out, listing);
  else if (opened || !shown.empty())
    printTable(out, listing);
  return report_.worst();
}

std::vector<size_t> ArchiveSession::nameClashes(const fs::path& destination, const Chosen& chosen) const {
  std::vector<size_t> clashes;
  std::set<fs::path> claimed;
  for (const size_t i : chosen.indices) {
    const TRARFileItem& item = items_[i];
    if (isFolder(item)) continue;
    const fs::path name(outputNameOf(item));
    const fs::path target = destination / (options_.flat ? name.filename() : name);
    if (nameInUse(target) || claimed.count(target) != 0)
      clashes.push_back(i);
    else
      claimed.insert(target);
  }
  return clashes;
}

bool ArchiveSession::entriesMayMeet(const Chosen& chosen) const {
  // Hashes of the targets, lower-cased: two names that only hash alike count
  // as meeting too, which merely keeps the look.
  std::vector<size_t> hashes;
  hashes.reserve(chosen.indices.size());
  std::string target;
  for (const size_t i : chosen.indices) {
    const TRARFileItem& item = items_[i];
    if (item.Kind != ekFile && item.Kind != ekFolder) return true;  // a link: two paths to one file
    target = outputNameOf(item);
    // The engine's name is clean already; a name it gave none for is cleaned here.
    if (item.OutputName.empty()) target = fs::path(target).lexically_normal().string();
    // Folders too: the component asks about a file where a folder entry goes.
    if (options_.flat) target.erase(0, target.rfind('/') + 1);
    for (char& c : target) {
      // Beyond ASCII a case-blind or normalising file system (a memory card,
      // a shared folder) may take two different names for one, by rules of
      // its own: such names keep the look.
      if (static_cast<unsigned char>(c) >= 0x80) return true;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    hashes.push_back(std::hash<std::string>{}(target));
  }
  std::sort(hashes.begin(), hashes.end());
  return std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
}

void ArchiveSession::extractUnderNewNames(const fs::path& destination, const std::vector<size_t>& indices) {
  // Into a scratch folder of the destination first (so that a rename moves
  // nothing across file systems), each entry under its own path, then to the
  // first free numbered name.
  ScratchFolder scratch(destination);
  if (scratch.path().empty()) {
    report_.fail(Exit::WriteError, {},
                 "cannot create a folder in " + quote(destination.string()) + " for renamed files: " + scratch.error());
    return;
  }
  const std::vector<std::u16string> fileList = fileListOf(indices);
  askAboutExistingFiles(true);
  runPass(scratch.path(), true, &fileList);
  for (const size_t i : indices) {
    const TRARFileItem& item = items_[i];
    const fs::path name(outputNameOf(item));
    const fs::path extracted = scratch.path() / name;
    if (!nameInUse(extracted)) {
      // Failed and reported, or not reached after a stop; anything else still gets a word.
      if (cutShort_ || hasFailed(item)) continue;
      if (refusedForSafety(item))
        reportRefused(displayName(item), item);
      else
        report_.fail(Exit::Failed, displayName(item),
                     "not written under a numbered name, and the engine gave no reason: report this as a bug");
      continue;
    }
    const fs::path target = destination / (options_.flat ? name.filename() : name);
    const fs::path renamed = numberedName(target, nameInUse);
    std::error_code ec;
    fs::create_directories(renamed.parent_path(), ec);
    fs::rename(extracted, renamed, ec);
    if (ec) {
      report_.fail(Exit::WriteError, items_[i].FileName,
                   "cannot be moved to " + quote(renamed.string()) + ": " + ec.message());
      continue;
    }
    ++report_.renamed;
    renamed_.insert(i);
  }
}

void ArchiveSession::summarize(const char* done, const Chosen& chosen) {
  // After a stop only the entries the run got to count; otherwise every entry
  // that did not fail was handled. An entry left for the pass under numbered
  // names counts only once it has its name.
  size_t failed = 0;
  size_t refused = 0;
  size_t handled = 0;
  for (const size_t i : chosen.indices) {
    const TRARFileItem& item = items_[i];
    if (isFolder(item)) continue;
    if (report_.refusedEntries().count(item.FileName) != 0 || report_.refusedEntries().count(displayName(item)) != 0)
      ++refused;
    else if (hasFailed(item))
      ++failed;
    else if (deferred_.count(i) != 0)
      handled += renamed_.count(i);
    else if (!cutShort_ || i < reachedUpTo_)
      ++handled;
  }
  const size_t good = handled - std::min(report_.kept(), handled);  // a kept file was not extracted
  // A header that could not be read hides how many entries lay there: no
  // total is claimed then.
  const bool unreadable = std::any_of(report_.failures().begin(), report_.failures().end(), [](const auto& f) {
    return f.entry.empty() && f.exitCode == exitValue(Exit::CorruptData);
  });
  std::string line;
  if (report_.worst() == Exit::Ok) {
    line = counted(good, "file") + " " + done;
  } else {
    line = unreadable ? counted(good, "file") + " " + done
                      : std::to_string(good) + " of " + counted(chosen.files, "file") + " " + done;
    if (failed > 0) line += "; " + std::to_string(failed) + " failed";
    if (refused > 0) line += "; " + std::to_string(refused) + " refused for safety";
    if (unreadable) line += "; parts of the archive could not be read, and the entries there are missing";
    if (cutShort_) line += "; the run stopped before the end";
  }
  if (settings_.showProgress && report_.worst() == Exit::Ok && bytesDone_ > 0) {
    const double seconds = std::max(bar_ ? bar_->seconds() : 0.0, 1e-3);
    char time[32];
    std::snprintf(time, sizeof time, seconds < 10 ? "%.2f" : "%.0f", seconds);
    line += " (" + humanSize(bytesDone_) + " in " + time + " s, " +
            humanSize(static_cast<uint64_t>(static_cast<double>(bytesDone_) / seconds)) + "/s)";
  }
  const std::string existing = report_.existingFilesText();
  if (!existing.empty()) line += "; " + existing;
  // A run that succeeded says nothing when quiet, nor without a terminal
  // unless it met existing files; a run with failures always ends with its
  // summary, which names them.
  if (report_.worst() == Exit::Ok && (options_.quiet || (!settings_.showProgress && existing.empty()))) return;
  report_.summarize(line);
}

Exit ArchiveSession::extract(const fs::path& destination) {
  if (!open()) return report_.worst();
  const Chosen chosen = choose();
  if (chosen.indices.empty()) return report_.worst();

  std::error_code ec;
  const bool madeFolder = fs::create_directories(destination, ec);
  if (ec || !fs::is_directory(destination, ec)) {
    report_.fail(Exit::WriteError, {},
                 "cannot create the destination folder " + quote(destination.string()) + ": " +
                     (ec ? ec.message() : "a file of that name is in the way"));
    return report_.worst();
  }
  // A folder made on the way is not enough ("new/.." names an old one): the
  // destination itself holds nothing yet.
  const bool created = madeFolder && fs::is_empty(destination, ec) && !ec;

  std::vector<size_t> renameLater;
  if (settings_.overwrite == Overwrite::Rename) renameLater = nameClashes(destination, chosen);
  std::vector<size_t> now;
  std::set_difference(chosen.indices.begin(), chosen.indices.end(), renameLater.begin(), renameLater.end(),
                      std::back_inserter(now));

  totalBytes_ = chosen.bytes;
  bar_.emplace(settings_.showProgress);
  const bool everything = renameLater.empty() && now.size() == items_.size();
  const std::vector<std::u16string> fileList = everything ? std::vector<std::u16string>() : fileListOf(now);
  deferred_.insert(renameLater.begin(), renameLater.end());
  // A folder this run created holds only what the run writes: when no two
  // entries meet at one path and the listing went without a failure, no file
  // can be found where an entry goes, and the component is spared a look on
  // disk before every entry. A failure during the pass turns the look back on.
  askAboutExistingFiles(!created || report_.worst() != Exit::Ok || entriesMayMeet(chosen));
  if (!now.empty()) {
    runPass(destination, !options_.flat, everything ? nullptr : &fileList);
    reportQuietRefusals(destination, now);
  }
  // After a salvaged failure the clashes still get their numbered names; after a stop they wait.
  if (!cutShort_ && !renameLater.empty()) extractUnderNewNames(destination, renameLater);
  summarize("extracted", chosen);
  bar_.reset();
  return report_.worst();
}

Exit ArchiveSession::extractToStream(std::ostream& out) {
  if (!open()) return report_.worst();
  const Chosen chosen = choose();
  if (chosen.indices.empty()) return report_.worst();
  ScratchFolder scratch({});
  if (scratch.path().empty()) {
    report_.fail(Exit::WriteError, {},
                 "cannot create a temporary folder: " + scratch.error() + "; set TMPDIR to a writable folder");
    return report_.worst();
  }

  // Each file goes out as soon as the next one starts, so the scratch folder
  // holds at most one finished file at a time.
  size_t next = 0;
  auto sendUpTo = [&](size_t end) {
    for (; next < end && !stopRequested(); ++next) {
      const fs::path file = scratch.path() / outputNameOf(items_[chosen.indices[next]]);
      std::error_code ec;
      if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
      if (!copyTo(file, out) && !stopRequested())
        report_.fail(Exit::WriteError, {}, "standard output cannot be written");
      fs::remove(file, ec);
    }
  };
  onEntryStart_ = [&](const std::string& name) {
    for (size_t k = next; k < chosen.indices.size(); ++k)
      if (items_[chosen.indices[k]].FileName == name || displayName(items_[chosen.indices[k]]) == name) {
        sendUpTo(k);
        return;
      }
  };
  totalBytes_ = chosen.bytes;
  bar_.emplace(settings_.showProgress);
  const std::vector<std::u16string> fileList = fileListOf(chosen.indices);
  runPass(scratch.path(), true, &fileList);
  sendUpTo(chosen.indices.size());
  onEntryStart_ = nullptr;
  out.flush();
  noteStop(true);
  if (report_.worst() != Exit::Ok) summarize("written to standard output", chosen);
  bar_.reset();
  return report_.worst();
}

Exit ArchiveSession::test(std::ostream& out) {
  if (!open()) return report_.worst();
  const Chosen chosen = choose();
  if (chosen.indices.empty()) return report_.worst();
  totalBytes_ = chosen.bytes;
  bar_.emplace(settings_.showProgress);
  const std::vector<std::u16string> fileList = fileListOf(chosen.indices);
  const bool everything = chosen.indices.size() == items_.size();
  destination_.clear();
  const bool ok = rar_.Test(everything ? nullptr : &fileList);
  noteStop(ok);
  failWithoutReason(ok, "the test");
  if (report_.worst() != Exit::Ok) {
    summarize("intact", chosen);
  } else if (!options_.quiet) {
    out << printable(archive_) << ": "
        << (chosen.files == 1 ? "1 file tested, intact" : counted(chosen.files, "file") + " tested, all intact")
        << "\n";
  }
  bar_.reset();
  return report_.worst();
}

}  // namespace vellumox::cli
