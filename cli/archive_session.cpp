#include "archive_session.hpp"

#include <sys/mman.h>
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
#include "refusals.hpp"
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
  askAboutExistingFiles(true);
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

void ArchiveSession::askAboutExistingFiles(bool ask) {
  asksAboutExistingFiles_ = ask;
  if (!ask) {
    rar_.SetOnReplace(nullptr);
    return;
  }
  rar_.SetOnReplace([this](TRAR*, const TRARReplaceData& existing, const TRARReplaceData& incoming,
                           TRARReplace& action) { onReplace(existing, incoming, action); });
}

const TRARFileItem* ArchiveSession::itemNamed(const std::string& name) const {
  for (const TRARFileItem& item : items_)
    if (item.FileName == name || displayName(item) == name) return &item;
  return nullptr;
}

uint32_t ArchiveSession::formatOf(const std::string& name) const {
  const TRARFileItem* item = itemNamed(name);
  return item ? item->Format : 0;
}

bool ArchiveSession::isEncryptedEntry(const std::string& name) const {
  const TRARFileItem* item = itemNamed(name);
  return item && item->Encrypted;
}

std::string ArchiveSession::whatIsInTheWay(const TRARFileItem& item) const {
  const fs::path name(outputNameOf(item));
  const fs::path target = destination_ / (restoreFolders_ ? name : name.filename());
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(target, ec)))
    return "a folder of that name is in the way (" + quote(target.string()) + ")";
  // A file where one of its folders belongs.
  for (fs::path folder = target.parent_path(); folder.has_relative_path() && folder != destination_;
       folder = folder.parent_path()) {
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (fs::exists(status) && !fs::is_directory(status))
      return "a file is in the way of its folder (" + quote(folder.string()) + ")";
  }
  return {};
}

void ArchiveSession::reportRefused(const std::string& entry, const TRARFileItem& item) {
  TRARReason refused;
  refused.Kind = isLink(item) && !nameLeavesNothing(item.FileName) ? RAR_REASON_LINK_OUTSIDE : RAR_REASON_UNSAFE_NAME;
  refused.Entry = entry;
  refused.Detail = item.LinkTarget;
  onNotice(refused);
}

void ArchiveSession::reportQuietRefusals(const fs::path& destination, const std::vector<size_t>& indices) {
  // Entries the pass never got to are no refusals.
  if (cutShort_) return;
  for (const size_t i : indices) {
    const TRARFileItem& item = items_[i];
    if (isFolder(item) || report_.failedEntries().count(item.FileName) != 0 ||
        report_.failedEntries().count(displayName(item)) != 0)
      continue;
    if (!refusedForSafety(item)) continue;
    const fs::path name(outputNameOf(item));
    if (!nameLeavesNothing(name.string()) && nameInUse(destination / (options_.flat ? name.filename() : name)))
      continue;
    reportRefused(displayName(item), item);
  }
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
  populateNewHeap();
}

void ArchiveSession::populateNewHeap() {
  // The records of a long listing are most of what the run allocates. Taking
  // the heap's new pages from the kernel in one call as it grows costs far
  // less than a fault on each (about 1 us a page against 10 in a virtual
  // machine). Where the call is unknown it does nothing.
  void* const top = sbrk(0);
  if (top == heapTop_) return;
#ifdef MADV_POPULATE_WRITE
  if (heapTop_ != nullptr && top > heapTop_) {
    const auto begin = reinterpret_cast<uintptr_t>(heapTop_) & ~uintptr_t{4095};
    ::madvise(reinterpret_cast<void*>(begin), reinterpret_cast<uintptr_t>(top) - begin, MADV_POPULATE_WRITE);
  }
#endif
  heapTop_ = top;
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
  // After a failure the engine may hand an entry on again (the one before a
  // damaged header), whose file is then there: from now on every entry is looked for.
  if (!asksAboutExistingFiles_) askAboutExistingFiles(true);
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
    cutShort_ = true;
    report_.fail(Exit::Password, {},
                 settings_.canAsk ? "no password was given"
                                  : "a password is needed: give it with --password-file FILE, or run on a terminal "
                                    "to be asked for it");
    return;
  }
  // A file could not be created and the engine says no more: something on
  // disk in the way, or else an entry the engine will not create for safety
  // (a link out of the destination, a name with nothing left below it).
  if (code == ERAR_ECREATE && reason.Kind == RAR_REASON_NONE && !entry.empty()) {
    if (const TRARFileItem* item = itemNamed(entry)) {
      const std::string inTheWay =
          destination_.empty() || nameLeavesNothing(item->FileName) ? std::string() : whatIsInTheWay(*item);
      if (!inTheWay.empty()) {
        report_.fail(Exit::WriteError, entry, inTheWay + ": move it, or extract elsewhere with -o");
        return;
      }
      if (refusedForSafety(*item)) {
        reportRefused(entry, *item);
        return;
      }
    }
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
  cutShort_ = true;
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
  // Why a file is kept, if it is: the mode, an answer below, or a file that
  // appeared after --overwrite rename looked for clashes.
  std::string why = "appeared during the run, and was kept rather than replaced";
  if (keepAll_)
    why = "already there, and you answered None";
  else if (policy == Overwrite::Never)
    why = "already there, and --overwrite never keeps it";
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
        why = "already there, and you answered no";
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
        why = "already there, and you answered None";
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
    report_.keep(existing.FileName, why);
  }
}

void ArchiveSession::onProgress(const std::u16string& fileName, uint64_t fileTotal, uint64_t fileDone) {
  const std::string name = wideToAnsi(fileName);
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
  // The listing pass cannot be stopped halfway: a stop asked for meanwhile counts now.
  if (stopRequested()) {
    if (report_.worst() != Exit::Aborted) report_.fail(Exit::Aborted, {}, stopCause());
    return false;
  }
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
  const bool listed = rar_.OpenArchive(ansiToWide(archive));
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

}  // namespace vellumox::cli
