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
#include "failure_text.hpp"
#include "listing.hpp"
#include "safe_text.hpp"
#include "terminal.hpp"
#include "volume_names.hpp"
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
    : options_(options),
      settings_(std::move(settings)),
      err_(err),
      report_(err, options.archive),
      archive_(options.archive) {
  report_.setBeforePrint([this] {
    if (bar_) bar_->clear();
  });
  // The listing follows a set to its last volume: whole packed sizes, and a
  // missing volume is asked for (or named) already while listing.
  rar_.SetReadMultiVolumeToEnd(true);
  // Salvage: one damaged entry costs only itself, as far as the format allows.
  rar_.SetContinueAfterErrors(!settings_.stopOnError);
  rar_.SetOnError([this](TRAR*, int32_t code, TRAROperation) { onError(code); });
  rar_.SetOnListFile([this](TRAR*, const TRARFileItem& item) { onListFile(item); });
  rar_.SetOnNotice([this](TRAR*, const TRARReason& notice) { onNotice(notice); });
  rar_.SetOnVolumeChange([this](TRAR*, const std::string& volume) {
    if (listing_ && std::find(volumes_.begin(), volumes_.end(), volume) == volumes_.end()) volumes_.push_back(volume);
  });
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

uint32_t ArchiveSession::formatOf(const std::string& name) const {
  for (const TRARFileItem& item : items_)
    if (item.FileName == name || displayName(item) == name) return item.Format;
  return 0;
}

bool ArchiveSession::isEncryptedEntry(const std::string& name) const {
  for (const TRARFileItem& item : items_)
    if (item.FileName == name || displayName(item) == name) return item.Encrypted;
  return false;
}

std::string ArchiveSession::outputNameOf(const TRARFileItem& item) const {
  return item.OutputName.empty() ? item.FileName : item.OutputName;
}

bool ArchiveSession::isReached(const std::string& name) const {
  for (size_t i = 0; i < reachedUpTo_ && i < items_.size(); ++i)
    if (items_[i].FileName == name || displayName(items_[i]) == name) return true;
  return false;
}

void ArchiveSession::markReached(const std::string& name) {
  for (size_t i = reachedUpTo_; i < items_.size(); ++i)
    if (items_[i].FileName == name || displayName(items_[i]) == name) {
      reachedUpTo_ = i + 1;
      return;
    }
}

std::string ArchiveSession::entryOfFailure(int32_t code) {
  if (lastName_.empty()) return {};
  // Stopped inside an entry: that is the one.
  if (lastFileDone_ < lastFileTotal_) return lastName_;
  // The engine reports the last data of an entry before checking it, and
  // removes a file that fails its check. A finished entry whose file is gone
  // is therefore the damaged one; otherwise the failure lies in a later entry
  // whose name is not known here.
  if (code == ERAR_BAD_DATA) {
    if (destination_.empty()) return lastName_;  // testing: nothing on disk to tell by
    const std::string relative = restoreFolders_ ? lastName_ : fs::path(lastName_).filename().string();
    if (!nameInUse(destination_ / relative)) return lastName_;
  }
  return {};
}

void ArchiveSession::onListFile(const TRARFileItem& item) {
  // After a header read that failed, the component still hands that header
  // on: it describes no entry.
  if (lastListingCode_ != 0) return;
  items_.push_back(item);
  previousEntry_ = item.FileName;
}

void ArchiveSession::onNotice(const TRARReason& notice) {
  const FailureContext context{false, options_.passwordFile};
  const std::optional<Explanation> explained = explainReason(notice, context);
  if (!explained) return;
  if (notice.Kind == RAR_REASON_LINK_OUTSIDE || notice.Kind == RAR_REASON_UNSAFE_NAME)
    report_.fail(Exit::Refused, notice.Entry, explained->message);
  else
    report_.fail(explained->category, notice.Entry, explained->message);
}

void ArchiveSession::onError(int32_t code) {
  if (listing_) lastListingCode_ = code;
  // The component passes every engine answer on, success and the end of the archive included.
  if (code == ERAR_SUCCESS || code == ERAR_END_ARCHIVE) return;
  const TRARReason& reason = rar_.LastReason();
  // After a header that cannot be read, the component still hands on the
  // entry before it, which then fails in its name: that is no failure of its own.
  if (afterHeaderFailure_ && !reason.Entry.empty()) {
    afterHeaderFailure_ = false;
    if (reason.Entry == previousEntry_ || isReached(reason.Entry)) return;
  }
  if (reason.Entry.empty() &&
      (reason.Kind == RAR_REASON_DAMAGED_HEADER || (reason.Kind == RAR_REASON_TRUNCATED && code == ERAR_BAD_ARCHIVE)))
    afterHeaderFailure_ = true;
  const std::string entry = !reason.Entry.empty() ? reason.Entry : entryOfFailure(code);
  lastName_.clear();  // a later failure names its own entry or none
  if (entry.empty() && !listing_) cutShort_ = true;
  if (!entry.empty()) markReached(entry);

  if (stoppedByPerson_ || stopRequested()) {
    cutShort_ = true;
    report_.fail(Exit::Aborted, entry,
                 stopRequested() ? stopCause() + "; the entry in progress was removed" : "stopped");
    return;
  }
  // A volume the person could not supply is already reported by name.
  if (report_.worst() == Exit::MissingVolume &&
      (code == ERAR_EOPEN || reason.Kind == RAR_REASON_VOLUME_MISSING || reason.Kind == RAR_REASON_STOPPED))
    return;
  // Opened at a later volume while the first lies beside it: the run starts over from there.
  if (listing_ && reason.Kind == RAR_REASON_NOT_FIRST_VOLUME && firstVolumeBeside_.empty()) {
    const fs::path first = fs::path(archive_).parent_path() / fs::path(reason.Detail).filename();
    if (!reason.Detail.empty() && isFile(first.string()) && first != fs::path(archive_)) {
      firstVolumeBeside_ = first.string();
      return;
    }
  }
  // The engine was told to stop for want of a password.
  if (passwordAsked_ && !passwordGiven_ &&
      (reason.Kind == RAR_REASON_NONE || reason.Kind == RAR_REASON_PASSWORD_NEEDED ||
       reason.Kind == RAR_REASON_STOPPED)) {
    report_.fail(Exit::Password, {},
                 settings_.canAsk ? "no password was given"
                                  : "a password is needed: give it with --password-file FILE, or run on a terminal "
                                    "to be asked for it");
    return;
  }
  const TRARArchiveInformation& info = rar_.ArchiveInformation();
  FailureContext context;
  context.encrypted = info.HeaderEncrypted() || (entry.empty() ? info.Encryption() : isEncryptedEntry(entry));
  context.passwordFile = options_.passwordFile;
  // RAR 4 keeps no check value of the password: a wrong one shows only as
  // damaged data or headers (RAR 5 tells a wrong password apart itself).
  const bool rar5 = entry.empty() ? !items_.empty() && items_.front().Format == 5 : formatOf(entry) == 5;
  const bool looksDamaged = reason.Kind == RAR_REASON_NONE || reason.Kind == RAR_REASON_BAD_DATA ||
                            reason.Kind == RAR_REASON_CHECKSUM || reason.Kind == RAR_REASON_TRUNCATED ||
                            reason.Kind == RAR_REASON_DAMAGED_HEADER;
  if (passwordGiven_ && context.encrypted && !rar5 && looksDamaged &&
      (code == ERAR_BAD_DATA || code == ERAR_BAD_ARCHIVE || code == kCantOpenCode)) {
    report_.fail(Exit::Password, entry,
                 "wrong password (or damaged encrypted data): check the password" +
                     std::string(options_.passwordFile ? " in " + quote(*options_.passwordFile) : ""));
    return;
  }
  if (const std::optional<Explanation> explained = explainReason(reason, context)) {
    report_.fail(explained->category, entry, explained->message);
    return;
  }
  const Explanation explained = explainCode(code, context);
  report_.fail(explained.category, entry, explained.message);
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
      const std::string what = headerPassword ? quote(archive_) + " (its headers are encrypted)"
                                              : quote(fileName) + " in " + quote(archive_);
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
  if (afterHeaderFailure_) {
    action = rrSkip;  // the entry before the damaged header, handed on again
    return;
  }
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
    previousEntry_ = name;
    afterHeaderFailure_ = false;
    lastFileDone_ = 0;
    markReached(name);
    if (onEntryStart_) onEntryStart_(name);
  }
  bytesDone_ += fileDone - lastFileDone_;
  lastFileDone_ = fileDone;
  lastFileTotal_ = fileTotal;
  if (bar_) bar_->update(bytesDone_, totalBytes_, printable(name));
}

bool ArchiveSession::open() {
  // Named by a later volume: the set is read from its first one when it lies beside it.
  const std::optional<std::string> first = firstVolumeByName(archive_);
  if (first && isFile(*first)) {
    report_.note("a later volume of its set: starting from the first, " + quote(*first));
    archive_ = *first;
    report_.setArchive(archive_);
  }
  const bool opened = openAt(archive_);
  if (first && !isFile(*first) && rar_.ArchiveInformation().MultiVolume())
    report_.fail(Exit::MissingVolume, {},
                 "a later volume of its set: the first volume, " + quote(*first) +
                     ", is missing; entries that begin in an earlier volume cannot be extracted without it");
  if (opened) return true;
  if (firstVolumeBeside_.empty()) return false;
  report_.note("not the first volume of its set: starting from " + quote(firstVolumeBeside_));
  archive_ = firstVolumeBeside_;
  report_.setArchive(archive_);
  items_.clear();
  return openAt(archive_);
}

bool ArchiveSession::openAt(const std::string& archive) {
  std::error_code ec;
  const auto status = fs::status(archive, ec);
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
  if (access(archive.c_str(), R_OK) != 0) {
    report_.fail(Exit::CannotOpen, {}, std::string("cannot be read: ") + std::strerror(errno));
    return false;
  }
  if (fs::file_size(archive, ec) == 0 && !ec) {
    report_.fail(Exit::CannotOpen, {}, "an empty file, not a RAR archive");
    return false;
  }
  listing_ = true;
  lastListingCode_ = 0;
  volumes_.assign(1, archive);
  const bool listed = rar_.OpenArchive(AnsiToWide(archive));
  listing_ = false;
  if (!rar_.IsDllLoaded()) {
    report_.fail(Exit::CannotOpen, {},
                 "the RAR engine (" + rar_.DllName() + ") cannot be loaded: install it beside the program");
    return false;
  }
  if (!listed && !firstVolumeBeside_.empty() && archive != firstVolumeBeside_) return false;
  selfExtracting_ = rar_.ArchiveInformation().SFX() || startsWithProgram(archive);
  if (listed && report_.worst() == Exit::Ok) return true;
  if (report_.worst() == Exit::Ok) report_.fail(Exit::CannotOpen, {}, "cannot be opened as a RAR archive");
  // A damaged part of the archive does not stop a salvage: what was listed is worked on.
  const Exit worst = report_.worst();
  return !settings_.stopOnError && !items_.empty() &&
         (worst == Exit::CorruptData || worst == Exit::Refused || worst == Exit::Failed);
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
    const fs::path name(outputNameOf(items_[i]));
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
  // After a stop only the entries the run got to count; otherwise every entry
  // that did not fail was handled.
  const bool cutShort = cutShort_ || (settings_.stopOnError && report_.worst() != Exit::Ok);
  size_t failed = 0;
  size_t handled = 0;
  for (const size_t i : chosen.indices) {
    const TRARFileItem& item = items_[i];
    if (isFolder(item)) continue;
    if (report_.failedEntries().count(item.FileName) != 0 || report_.failedEntries().count(displayName(item)) != 0)
      ++failed;
    else if (!cutShort || i < reachedUpTo_)
      ++handled;
  }
  const size_t good = handled - std::min(report_.kept, handled);  // a kept file was not extracted
  std::string line;
  if (report_.worst() == Exit::Ok) {
    line = counted(good, "file") + " " + done;
  } else {
    line = std::to_string(good) + " of " + counted(chosen.files, "file") + " " + done;
    if (failed > 0) line += "; " + std::to_string(failed) + " failed";
    if (cutShort) line += "; the run stopped before the end";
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
  if (stopRequested() && report_.worst() != Exit::Aborted) report_.fail(Exit::Aborted, {}, stopCause());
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
  if (stopRequested() && report_.worst() != Exit::Aborted) report_.fail(Exit::Aborted, {}, stopCause());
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
