#include "archive_session.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <system_error>

#include "destination.hpp"
#include "listing.hpp"
#include "safe_text.hpp"
#include "terminal.hpp"
#include "TextCodec.hpp"

namespace vellumox::cli {
namespace fs = std::filesystem;
namespace {

bool isFile(const std::string& name) {
  std::error_code ec;
  return fs::is_regular_file(name, ec);
}

// A program in front of the archive: a self-extracting archive, whatever the
// program's kind (the component recognises 32-bit Windows programs only).
bool startsWithProgram(const std::string& archive) {
  std::ifstream in(archive, std::ios::binary);
  char magic[4] = {};
  in.read(magic, sizeof magic);
  if (in.gcount() >= 2 && magic[0] == 'M' && magic[1] == 'Z') return true;
  return in.gcount() == 4 && std::memcmp(magic, "\177ELF", 4) == 0;
}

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

ArchiveSession::ArchiveSession(const Options& options, SessionSettings settings, std::ostream& err)
    : options_(options), settings_(std::move(settings)), err_(err), report_(err, options.archive) {
  report_.setBeforePrint([this] {
    if (bar_) bar_->clear();
  });
  // The listing follows a set to its last volume: whole packed sizes, and a
  // missing volume is asked for (or named) already while listing.
  rar_.SetReadMultiVolumeToEnd(true);
  rar_.SetOnError([this](TRAR*, int32_t code, TRAROperation) { onError(code); });
  rar_.SetOnListFile([this](TRAR*, const TRARFileItem& item) { items_.push_back(item); });
  rar_.SetOnPasswordRequired([this](TRAR*, bool headerPassword, const std::string& fileName, std::string& newPassword,
                                    bool& cancel) { onPassword(headerPassword, fileName, newPassword, cancel); });
  rar_.SetOnNextVolumeRequired([this](TRAR*, const std::string& required, std::string& newName, bool& cancel) {
    onNextVolume(required, newName, cancel);
  });
  rar_.SetOnReplace([this](TRAR*, const TRARReplaceData& existing, const TRARReplaceData& incoming,
                           TRARReplace& action) { onReplace(existing, incoming, action); });
  rar_.SetOnProgress(
      [this](TRAR* sender, const std::u16string& fileName, uint64_t, uint64_t, uint64_t fileTotal, uint64_t fileDone) {
        if (stopRequested()) sender->Abort();
        onProgress(fileName, fileTotal, fileDone);
      });
}

ArchiveSession::~ArchiveSession() {
  wipe(password_);
  if (settings_.password) wipe(*settings_.password);
}

bool ArchiveSession::isEncryptedEntry(const std::string& name) const {
  for (const TRARFileItem& item : items_)
    if (item.FileName == name || displayName(item) == name) return item.Encrypted;
  return false;
}

std::string ArchiveSession::entryOfFailure(int32_t code) {
  if (lastName_.empty()) return {};
  // Stopped inside an entry: that is the one.
  if (lastFileDone_ < lastFileTotal_) return lastName_;
  // The engine reports the last data of an entry before checking it, and
  // removes a file that fails its check. A finished entry whose file is gone
  // is therefore the damaged one; otherwise the failure lies in a later entry
  // whose name is not known here.
  if (code == ERAR_BAD_DATA && !destination_.empty()) {
    const std::string relative = restoreFolders_ ? lastName_ : fs::path(lastName_).filename().string();
    if (!nameInUse(destination_ / relative)) return lastName_;
  }
  return {};
}

void ArchiveSession::onError(int32_t code) {
  // The component passes every engine answer on, success and the end of the archive included.
  if (code == ERAR_SUCCESS || code == ERAR_END_ARCHIVE) return;
  // After a failed header read the component still hands on that header: it is not an entry.
  if (!itemsBeforeFailure_) itemsBeforeFailure_ = items_.size();
  const std::string entry = entryOfFailure(code);
  lastName_.clear();  // a later failure names its own entry or none

  // A volume the person could not supply is already reported by name.
  if (code == ERAR_EOPEN && report_.worst() == Exit::MissingVolume) return;
  if (stoppedByPerson_ || stopRequested()) {
    report_.fail(Exit::Aborted, entry,
                 stopRequested() ? stopCause() + "; the entry in progress was removed" : "stopped");
    return;
  }
  if (passwordAsked_ && !passwordGiven_ &&
      (code == ERAR_BAD_DATA || code == ERAR_UNKNOWN || code == ERAR_BAD_ARCHIVE || code == kCantOpenCode)) {
    report_.fail(Exit::Password, {},
                 settings_.canAsk ? "no password was given"
                                  : "a password is needed: give it with --password-file FILE, or run on a terminal "
                                    "to be asked for it");
    return;
  }
  const TRARArchiveInformation& info = rar_.ArchiveInformation();
  const bool encryptedPart = info.HeaderEncrypted() || (entry.empty() ? info.Encryption() : isEncryptedEntry(entry));
  if (passwordGiven_ && encryptedPart && (code == ERAR_BAD_DATA || code == ERAR_BAD_ARCHIVE || code == kCantOpenCode)) {
    report_.fail(Exit::Password, entry,
                 "wrong password (or damaged encrypted data): check the password" +
                     std::string(options_.passwordFile ? " in " + quote(*options_.passwordFile) : ""));
    return;
  }
  const CodeAdvice advice = adviceFor(code);
  std::string message = std::string(advice.what) + ": " + advice.advice;
  if (code == ERAR_BAD_DATA && encryptedPart) message += "; if the password may be wrong, check it";
  report_.fail(advice.category, entry, message);
}

void ArchiveSession::onPassword(bool headerPassword, const std::string& fileName, std::string& newPassword,
                                bool& cancel) {
  cancel = false;
  if (!passwordAsked_) {
    passwordAsked_ = true;
    if (settings_.password) {
      password_ = *settings_.password;
    } else if (settings_.canAsk) {
      if (bar_) bar_->clear();
      const std::string what = headerPassword ? quote(options_.archive) + " (its headers are encrypted)"
                                              : quote(fileName) + " in " + quote(options_.archive);
      if (std::optional<std::string> typed = askHidden("Password for " + what + ": ")) {
        password_ = std::move(*typed);
        wipe(*typed);
      }
    }
    passwordGiven_ = !password_.empty();
  }
  // Without a password the engine is told to stop rather than fail entry by entry.
  if (!passwordGiven_ || stopRequested()) {
    cancel = true;
    return;
  }
  newPassword = password_;
}

void ArchiveSession::onNextVolume(const std::string& required, std::string& newName, bool& cancel) {
  if (settings_.canAsk && !stopRequested()) {
    if (bar_) bar_->clear();
    for (;;) {
      const std::optional<std::string> answer =
          askLine("Volume " + quote(required) + " is missing. Its path (Enter to stop): ");
      if (!answer || answer->empty()) break;
      if (isFile(*answer)) {
        newName = *answer;
        return;
      }
      err_ << quote(*answer) << " is not a file.\n";
    }
  }
  cancel = true;
  if (stopRequested()) return;
  report_.fail(
      Exit::MissingVolume, {},
      "volume " + quote(required) + " is missing: put every volume of the set into the folder of the first one");
}

void ArchiveSession::onReplace(const TRARReplaceData& existing, const TRARReplaceData& incoming, TRARReplace& action) {
  Overwrite policy = settings_.overwrite;
  if (overwriteAll_) policy = Overwrite::Always;
  if (keepAll_) policy = Overwrite::Never;
  if (policy == Overwrite::Ask) {
    if (bar_) bar_->clear();
    const std::string question = quote(existing.FileName) + " exists (" +
                                 humanSize(static_cast<uint64_t>(existing.Size)) + ", " + dateTimeText(existing.Time) +
                                 "). Replace it with the archive's (" +
                                 humanSize(static_cast<uint64_t>(incoming.Size)) + ", " + dateTimeText(incoming.Time) +
                                 ")?\n[y]es, [n]o, [A]ll, [N]one, [q]uit: ";
    for (;;) {
      const std::optional<std::string> answer = askLine(question);
      if (!answer || *answer == "q" || stopRequested()) {
        stoppedByPerson_ = true;
        action = rrCancel;
        report_.fail(Exit::Aborted, {},
                     stopRequested() ? stopCause() : "stopped at the question about " + quote(existing.FileName));
        return;
      }
      if (*answer == "y" || *answer == "yes") {
        policy = Overwrite::Always;
        break;
      }
      if (*answer == "n" || *answer == "no") {
        policy = Overwrite::Never;
        break;
      }
      if (*answer == "A") {
        overwriteAll_ = true;
        policy = Overwrite::Always;
        break;
      }
      if (*answer == "N") {
        keepAll_ = true;
        policy = Overwrite::Never;
        break;
      }
    }
  }
  if (policy == Overwrite::Always) {
    action = rrOverwrite;
    ++report_.replaced;
  } else {
    // Never, and a clash that --overwrite rename did not foresee (the disk changed meanwhile).
    action = rrSkip;
    ++report_.kept;
  }
}

void ArchiveSession::onProgress(const std::u16string& fileName, uint64_t fileTotal, uint64_t fileDone) {
  const std::string name = WideToAnsi(fileName);
  if (name != lastName_ || fileDone < lastFileDone_) {
    // A new entry: the bytes of the previous one are already counted.
    lastName_ = name;
    lastFileDone_ = 0;
    if (onEntryStart_) onEntryStart_(name);
  }
  bytesDone_ += fileDone - lastFileDone_;
  lastFileDone_ = fileDone;
  lastFileTotal_ = fileTotal;
  if (bar_) bar_->update(bytesDone_, totalBytes_, printable(name));
}

bool ArchiveSession::open() {
  std::error_code ec;
  const auto status = fs::status(options_.archive, ec);
  if (!fs::exists(status)) {
    report_.fail(Exit::CannotOpen, {}, "no such file: check the name and the folder");
    return false;
  }
  if (fs::is_directory(status)) {
    report_.fail(Exit::CannotOpen, {}, "a folder, not a RAR archive");
    return false;
  }
  if (!fs::is_regular_file(status)) {
    report_.fail(Exit::CannotOpen, {}, "not a RAR archive (not a regular file)");
    return false;
  }
  if (access(options_.archive.c_str(), R_OK) != 0) {
    report_.fail(Exit::CannotOpen, {}, std::string("cannot be read: ") + std::strerror(errno));
    return false;
  }
  if (fs::file_size(options_.archive, ec) == 0 && !ec) {
    report_.fail(Exit::CannotOpen, {}, "an empty file, not a RAR archive");
    return false;
  }
  const bool listed = rar_.OpenArchive(AnsiToWide(options_.archive));
  if (!rar_.IsDllLoaded()) {
    report_.fail(Exit::CannotOpen, {},
                 "the RAR engine (" + rar_.DllName() + ") cannot be loaded: install it beside the program");
    return false;
  }
  if (itemsBeforeFailure_ && *itemsBeforeFailure_ < items_.size()) items_.resize(*itemsBeforeFailure_);
  if (!listed && report_.worst() == Exit::Ok) report_.fail(Exit::CannotOpen, {}, "cannot be opened as a RAR archive");
  selfExtracting_ = rar_.ArchiveInformation().SFX() || startsWithProgram(options_.archive);
  return listed && report_.worst() == Exit::Ok;
}

void ArchiveSession::failWithoutReason(bool succeeded, const char* doing) {
  if (!succeeded && report_.worst() == Exit::Ok) report_.fail(Exit::Failed, {}, std::string(doing) + " failed");
}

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
  for (const size_t i : indices) names.push_back(AnsiToWide(items_[i].FileName));
  return names;
}

bool ArchiveSession::runPass(const fs::path& destination, bool restoreFolders,
                             const std::vector<std::u16string>* fileList) {
  destination_ = destination;
  restoreFolders_ = restoreFolders;
  lastName_.clear();
  lastFileDone_ = lastFileTotal_ = 0;
  const bool ok = rar_.Extract(destination.string(), restoreFolders, fileList);
  if (stopRequested() && report_.worst() != Exit::Aborted) report_.fail(Exit::Aborted, {}, stopCause());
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
  Listing listing{rar_.ArchiveInformation(), shown, selfExtracting_, report_.failures(), exitValue(report_.worst())};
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
    const fs::path name(item.FileName);
    const fs::path target = destination / (options_.flat ? name.filename() : name);
    if (nameInUse(target) || claimed.count(target) != 0)
      clashes.push_back(i);
    else
      claimed.insert(target);
  }
  return clashes;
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
  runPass(scratch.path(), true, &fileList);
  for (const size_t i : indices) {
    const fs::path name(items_[i].FileName);
    const fs::path extracted = scratch.path() / name;
    if (!nameInUse(extracted)) continue;  // failed, and reported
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
  }
}

void ArchiveSession::summarize(const char* done, const Chosen& chosen) {
  size_t failed = 0;
  for (const size_t i : chosen.indices)
    if (!isFolder(items_[i]) && report_.failedEntries().count(items_[i].FileName) != 0) ++failed;
  const bool stopped = report_.worst() != Exit::Ok && failed == 0;
  std::string line;
  if (report_.worst() == Exit::Ok) {
    line = counted(chosen.files - report_.kept, "file") + " " + done;
  } else if (stopped) {
    line = std::string("stopped: not every file was ") + done;
  } else {
    line = std::to_string(chosen.files - failed - std::min(report_.kept, chosen.files - failed)) + " of " +
           counted(chosen.files, "file") + " " + done + "; " + std::to_string(failed) + " failed";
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
  // Quiet, and for a clean run without a terminal, as quiet as other tools: nothing.
  if (options_.quiet) return;
  if (!settings_.showProgress && report_.worst() == Exit::Ok && existing.empty()) return;
  report_.note(line);
}

Exit ArchiveSession::extract(const fs::path& destination) {
  if (!open()) return report_.worst();
  const Chosen chosen = choose();
  if (chosen.indices.empty()) return report_.worst();

  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec || !fs::is_directory(destination, ec)) {
    report_.fail(Exit::WriteError, {},
                 "cannot create the destination folder " + quote(destination.string()) + ": " +
                     (ec ? ec.message() : "a file of that name is in the way"));
    return report_.worst();
  }

  std::vector<size_t> renameLater;
  if (settings_.overwrite == Overwrite::Rename) renameLater = nameClashes(destination, chosen);
  std::vector<size_t> now;
  std::set_difference(chosen.indices.begin(), chosen.indices.end(), renameLater.begin(), renameLater.end(),
                      std::back_inserter(now));

  totalBytes_ = chosen.bytes;
  bar_.emplace(settings_.showProgress);
  const bool everything = renameLater.empty() && now.size() == items_.size();
  const std::vector<std::u16string> fileList = everything ? std::vector<std::u16string>() : fileListOf(now);
  const bool ok = now.empty() || runPass(destination, !options_.flat, everything ? nullptr : &fileList);
  if (ok && !renameLater.empty()) extractUnderNewNames(destination, renameLater);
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
      const fs::path file = scratch.path() / items_[chosen.indices[next]].FileName;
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
  if (stopRequested() && report_.worst() != Exit::Aborted) report_.fail(Exit::Aborted, {}, stopCause());
  bar_.reset();
  return report_.worst();
}

Exit ArchiveSession::test(std::ostream& out) {
  if (!open()) return report_.worst();
  const Chosen chosen = choose();
  if (chosen.indices.empty()) return report_.worst();
  ScratchFolder scratch({});
  if (scratch.path().empty()) {
    report_.fail(Exit::WriteError, {},
                 "cannot create a temporary folder: " + scratch.error() + "; set TMPDIR to a writable folder");
    return report_.worst();
  }
  totalBytes_ = chosen.bytes;
  bar_.emplace(settings_.showProgress);
  const std::vector<std::u16string> fileList = fileListOf(chosen.indices);
  const bool everything = chosen.indices.size() == items_.size();
  runPass(scratch.path(), true, everything ? nullptr : &fileList);
  if (report_.worst() != Exit::Ok) {
    summarize("intact", chosen);
  } else if (!options_.quiet) {
    out << printable(options_.archive) << ": "
        << (chosen.files == 1 ? "1 file tested, intact" : counted(chosen.files, "file") + " tested, all intact")
        << "\n";
  }
  bar_.reset();
  return report_.worst();
}

}  // namespace vellumox::cli
