/*
 * Runs a list, extract or test command through one TRAR component and turns what it reports into
 * messages, a progress bar and an exit category. Open lists the archive first and so fills items_;
 * Extract and Test take their totals and names from that list and pass them to Run, which extracts
 * through the same component. The callbacks share the session's state: OnProgress tracks the
 * current entry, and OnError uses that to tell which entry failed. Reported failures go through
 * Fail, which keeps the most severe category in worst_, the result of every command.
 */
#include "ArchiveSession.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <system_error>

#include "Listing.hpp"
#include "Terminal.hpp"
#include "TextCodec.hpp"

namespace vellumox::cli {
namespace fs = std::filesystem;
namespace {

// The error_code overload makes a failed lookup count as no file instead of throwing.
bool IsFile(const std::string& Name) {
  std::error_code ec;
  return fs::is_regular_file(Name, ec);
}

bool StartsWith(const std::string& Text, const std::string& Prefix) { return Text.rfind(Prefix, 0) == 0; }

// The same rule the window applies to ".partN": blanks, a sign, decimal digits
// or hexadecimal after "$", "x" or "0x", reading as a non-negative 32-bit value.
bool ReadsAsVolumeNumber(std::string_view Text) {
  size_t i = 0;
  while (i < Text.size() && Text[i] == ' ') ++i;
  bool negative = false;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) negative = Text[i++] == '-';
  int base = 10;
  if (i < Text.size() && (Text[i] == '$' || Text[i] == 'x' || Text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (Text.substr(i, 2) == "0x" || Text.substr(i, 2) == "0X") {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digit behind it, such as "-" or "0x", is not a number.
  if (i >= Text.size()) return false;
  uint64_t value = 0;
  for (; i < Text.size(); ++i) {
    const char c = Text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Tested after each digit, so value is below 2^32 before the next multiplication and the
    // 64-bit product cannot overflow.
    if (value > 0xFFFFFFFFu) return false;
  }
  // "-0" passes, "-1" does not, and 2147483647 is the largest decimal accepted.
  if (base == 10) return value == 0 || (!negative && value <= 0x7FFFFFFFu);
  uint32_t bits = static_cast<uint32_t>(value);
  // Hexadecimal digits are a 32-bit pattern: "$FFFFFFFF" reads as -1 and fails, while "-$FFFFFFFF"
  // negates to 1 and passes.
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits) >= 0;
}

// Owns a new folder and deletes it with its contents at the end of the scope. The path is empty
// when the folder could not be made, so callers must check it. Copies are forbidden because two
// owners would delete the same folder.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vellumox-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ec;
    // A failed removal is ignored, since a destructor must not throw.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

// Removes ".rar" in any letter case, then everything from ".part" on if all that follows is a
// number: "/a/set.part01.rar" gives "/a/set", but "/a/x.party.rar" gives "/a/x.party".
fs::path DefaultOutputFolder(const std::string& Archive) {
  std::string d = Archive;
  if (d.size() >= 4) {
    std::string tail = d.substr(d.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (tail == ".rar") d.resize(d.size() - 4);
  }
  // Only the first ".part" of the whole path counts, as in the window.
  if (const size_t part = d.find(".part"); part != std::string::npos && ReadsAsVolumeNumber(d.substr(part + 5)))
    d.resize(part);
  return fs::path(d);
}

ArchiveSession::ArchiveSession(const Options& Opts, SessionSettings Settings, std::ostream& Err)
    : options_(Opts), settings_(std::move(Settings)), err_(Err) {
  // The listing follows a set to its last volume: whole packed sizes, and a
  // missing volume is asked for (or named) already while listing.
  rar_.SetReadMultiVolumeToEnd(true);
  // The callbacks capture this, so they hold only while the session stays at its address.
  rar_.SetOnError([this](TRAR*, int32_t Code, TRAROperation) { OnError(Code); });
  rar_.SetOnListFile([this](TRAR*, const TRARFileItem& Item) { items_.push_back(Item); });
  rar_.SetOnPasswordRequired([this](TRAR*, bool HeaderPassword, const std::string& FileName, std::string& NewPassword,
                                    bool& Cancel) { OnPassword(HeaderPassword, FileName, NewPassword, Cancel); });
  rar_.SetOnNextVolumeRequired([this](TRAR*, const std::string& Required, std::string& NewName, bool& Cancel) {
    OnNextVolume(Required, NewName, Cancel);
  });
  rar_.SetOnReplace([this](TRAR*, const TRARReplaceData& Existing, const TRARReplaceData& Incoming,
                           TRARReplace& Action) { OnReplace(Existing, Incoming, Action); });
  rar_.SetOnProgress(
      [this](TRAR* Sender, const std::u16string& FileName, uint64_t, uint64_t, uint64_t FileTotal, uint64_t FileDone) {
        // The interrupt is polled at each progress report, which lets a long entry be stopped
        // midway.
        if (Interrupted()) Sender->Abort();
        OnProgress(FileName, FileTotal, FileDone);
      });
}

ArchiveSession::~ArchiveSession() {
  Wipe(password_);
  if (settings_.password) Wipe(*settings_.password);
}

void ArchiveSession::Fail(Exit Category, const std::string& Entry, const std::string& Message) {
  // On equal severity the earlier category stays. This comes before the duplicate test, so a
  // repeated line still counts.
  if (Severity(Category) > Severity(worst_)) worst_ = Category;
  std::string line = "vellumox-cli: \"" + options_.archive + "\"";
  if (!Entry.empty()) line += ", entry \"" + Entry + "\"";
  line += ": " + Message;
  if (!printed_.insert(line).second) return;  // the same failure once
  if (bar_) bar_->Clear();
  err_ << line << "\n";
  err_.flush();
}

// Accepts the stored name or its displayed form; the first match decides, and an unknown name
// counts as not encrypted.
bool ArchiveSession::IsEncryptedEntry(const std::string& Name) const {
  for (const TRARFileItem& item : items_)
    if (item.FileName == Name || DisplayName(item) == Name) return item.Encrypted;
  return false;
}

// Works from the last progress report: 300 of 1000 bytes names that entry, 1000 of 1000 does so
// only for bad data whose file is gone. The result is empty when the entry cannot be told.
std::string ArchiveSession::EntryOfFailure(int32_t Code) {
  if (lastName_.empty()) return {};
  // Stopped inside an entry: that is the one.
  if (lastFileDone_ < lastFileTotal_) return lastName_;
  // The engine reports the last data of an entry before checking it, and
  // removes a file that fails its check. A finished entry whose file is gone
  // is therefore the damaged one; otherwise the failure lies in a later entry
  // whose name is not known here.
  if (Code == ERAR_BAD_DATA && !destination_.empty()) {
    // Flat extraction drops the folders, so "a/b.txt" is looked for as "b.txt".
    const std::string relative = restoreFolders_ ? lastName_ : fs::path(lastName_).filename().string();
    std::error_code ec;
    // The link itself is examined, so an extracted link with no target still counts as present.
    if (!fs::exists(fs::symlink_status(destination_ / relative, ec))) return lastName_;
  }
  return {};
}

// The causes are tried in order: missing volume, stop by the person, no password, wrong password,
// then the general advice. The order matters because one code, such as ERAR_BAD_DATA, can come
// from several of them.
void ArchiveSession::OnError(int32_t Code) {
  // The component passes every engine answer on, success and the end of the archive included.
  if (Code == ERAR_SUCCESS || Code == ERAR_END_ARCHIVE) return;
  // After a failed header read the component still hands on that header: it is not an entry.
  if (!itemsBeforeFailure_) itemsBeforeFailure_ = items_.size();
  // Must run before lastName_ is cleared, as it depends on that name.
  const std::string entry = EntryOfFailure(Code);
  lastName_.clear();  // a later failure names its own entry or none

  // A volume the person could not supply is already reported by name.
  if (Code == ERAR_EOPEN && worst_ == Exit::MissingVolume) return;
  if (stoppedByPerson_ || Interrupted()) {
    Fail(Exit::Aborted, entry, Interrupted() ? "interrupted; the entry in progress was removed" : "stopped");
    return;
  }
  if (passwordAsked_ && !passwordGiven_ &&
      (Code == ERAR_BAD_DATA || Code == ERAR_UNKNOWN || Code == ERAR_BAD_ARCHIVE || Code == kCantOpenCode)) {
    Fail(Exit::Password, {},
         settings_.canAsk ? "no password was given"
                          : "a password is needed: give it with --password-file FILE, or run on a terminal to be "
                            "asked for it");
    return;
  }
  // With a known entry its own flag decides, otherwise the archive's. This keeps damage in an
  // unencrypted entry from being blamed on the password, unless the headers are encrypted too.
  const bool encryptedPart = rar_.ArchiveInformation().HeaderEncrypted() ||
                             (entry.empty() ? rar_.ArchiveInformation().Encryption() : IsEncryptedEntry(entry));
  if (passwordGiven_ && encryptedPart && (Code == ERAR_BAD_DATA || Code == ERAR_BAD_ARCHIVE || Code == kCantOpenCode)) {
    Fail(Exit::Password, entry,
         "wrong password (or damaged encrypted data): check the password" +
             std::string(options_.passwordFile ? " in \"" + *options_.passwordFile + "\"" : ""));
    return;
  }
  const CodeAdvice advice = AdviceFor(Code);
  Fail(advice.Category, entry, std::string(advice.What) + ": " + advice.Advice);
}

// Settles the password once: the first call takes it from the settings or asks for it, and later
// calls reuse the outcome, even when there was none. An empty password counts as not given.
void ArchiveSession::OnPassword(bool HeaderPassword, const std::string& FileName, std::string& NewPassword,
                                bool& Cancel) {
  Cancel = false;
  if (!passwordAsked_) {
    passwordAsked_ = true;
    if (settings_.password) {
      password_ = *settings_.password;
    } else if (settings_.canAsk) {
      if (bar_) bar_->Clear();
      const std::string what = HeaderPassword ? "\"" + options_.archive + "\" (its headers are encrypted)"
                                              : "\"" + FileName + "\" in \"" + options_.archive + "\"";
      if (std::optional<std::string> typed = AskHidden("Password for " + what + ": ")) {
        password_ = std::move(*typed);
        // Moving a short string may leave its characters behind, so the source is wiped as well.
        Wipe(*typed);
      }
    }
    passwordGiven_ = !password_.empty();
  }
  // Without a password the engine is told to stop rather than fail entry by entry.
  if (!passwordGiven_) {
    Cancel = true;
    return;
  }
  NewPassword = password_;
}

// Asks until the answer names an existing file; an empty line or no answer gives up. When asking
// is not possible, the volume is reported as missing at once.
void ArchiveSession::OnNextVolume(const std::string& Required, std::string& NewName, bool& Cancel) {
  if (settings_.canAsk && !Interrupted()) {
    if (bar_) bar_->Clear();
    for (;;) {
      const std::optional<std::string> answer =
          AskLine("Volume \"" + Required + "\" is missing. Its path (Enter to stop): ");
      if (!answer || answer->empty()) break;
      if (IsFile(*answer)) {
        NewName = *answer;
        return;
      }
      err_ << "\"" << *answer << "\" is not a file.\n";
    }
  }
  Cancel = true;
  Fail(Exit::MissingVolume, {},
       "volume \"" + Required + "\" is missing: put every volume of the set into the folder of the first one");
}

// Answers are case-sensitive: "n" keeps this one file, "N" keeps all later ones too. The
// remembered "A" or "N" overrides the configured policy, and an unknown answer repeats the
// question.
void ArchiveSession::OnReplace(const TRARReplaceData& Existing, const TRARReplaceData& Incoming, TRARReplace& Action) {
  Overwrite policy = settings_.overwrite;
  if (overwriteAll_) policy = Overwrite::Always;
  if (keepAll_) policy = Overwrite::Never;
  if (policy == Overwrite::Ask) {
    if (bar_) bar_->Clear();
    const std::string question = "\"" + Existing.FileName + "\" exists (" +
                                 HumanSize(static_cast<uint64_t>(Existing.Size)) + ", " + DateTimeText(Existing.Time) +
                                 "). Replace it with the archive's (" +
                                 HumanSize(static_cast<uint64_t>(Incoming.Size)) + ", " + DateTimeText(Incoming.Time) +
                                 ")?\n[y]es, [n]o, [A]ll, [N]one, [q]uit: ";
    for (;;) {
      const std::optional<std::string> answer = AskLine(question);
      if (!answer || *answer == "q" || Interrupted()) {
        // Lets OnError report the failure that follows as a stop and not as an engine error.
        stoppedByPerson_ = true;
        Action = rrCancel;
        Fail(Exit::Aborted, {}, "stopped at the question about \"" + Existing.FileName + "\"");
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
    Action = rrOverwrite;
  } else {
    Action = rrSkip;
    ++kept_;
  }
}

// FileDone counts from the start of the entry, so only the growth is added: reports of 100 and
// 250, then 40 for the next entry, make 100 + 150 + 40 = 290.
void ArchiveSession::OnProgress(const std::u16string& FileName, uint64_t FileTotal, uint64_t FileDone) {
  const std::string name = WideToAnsi(FileName);
  // A falling count also marks a new entry, which separates neighbours with the same name.
  if (name != lastName_ || FileDone < lastFileDone_) {
    // A new entry: the bytes of the previous one are already counted.
    lastName_ = name;
    lastFileDone_ = 0;
  }
  // Cannot wrap, because a smaller FileDone has just reset lastFileDone_ to 0.
  bytesDone_ += FileDone - lastFileDone_;
  lastFileDone_ = FileDone;
  lastFileTotal_ = FileTotal;
  if (bar_) bar_->Update(bytesDone_, totalBytes_, name);
}

// Checks the path before the engine sees it, so that simple mistakes get a plain message. Returns
// true only if the listing succeeded and nothing was reported, so Extract and Test do not start on
// a partly read archive.
bool ArchiveSession::Open() {
  std::error_code ec;
  const auto status = fs::status(options_.archive, ec);
  if (ec || !fs::exists(status)) {
    Fail(Exit::CannotOpen, {}, "no such file: check the name and the folder");
    return false;
  }
  if (!fs::is_regular_file(status)) {
    Fail(Exit::CannotOpen, {}, "not a file");
    return false;
  }
  if (access(options_.archive.c_str(), R_OK) != 0) {
    Fail(Exit::CannotOpen, {}, "cannot be read: check its permissions");
    return false;
  }
  const bool listed = rar_.OpenArchive(AnsiToWide(options_.archive));
  // Tested before the general message below, so a missing engine is named as the cause.
  if (!rar_.IsDllLoaded()) {
    Fail(Exit::CannotOpen, {},
         "the RAR engine (" + rar_.DllName() + ") cannot be loaded: install it beside the program");
    return false;
  }
  if (!listed && worst_ == Exit::Ok) Fail(Exit::CannotOpen, {}, "cannot be opened as a RAR archive");
  return listed && worst_ == Exit::Ok;
}

// A call that failed without any report gets a general failure here, so it does not pass for
// success.
Exit ArchiveSession::Outcome(bool Succeeded, const char* Doing) {
  if (!Succeeded && worst_ == Exit::Ok) Fail(Exit::Failed, {}, std::string(Doing) + " failed");
  return worst_;
}

Exit ArchiveSession::List(std::ostream& Out) {
  const bool opened = Open();
  // Drops what was handed on after the first failure: if 12 items were known then, a 13th is cut
  // off.
  if (itemsBeforeFailure_ && *itemsBeforeFailure_ < items_.size()) items_.resize(*itemsBeforeFailure_);
  // A listing that broke off still prints the entries read up to that point.
  if (opened || !items_.empty()) {
    if (options_.json)
      PrintJson(Out, rar_.ArchiveInformation(), items_);
    else
      PrintTable(Out, rar_.ArchiveInformation(), items_);
  }
  return Outcome(opened, "listing");
}

// Sets the state the callbacks read before extraction starts: the destination for EntryOfFailure,
// the total and the bar for OnProgress. A null FileList stands for the whole archive.
Exit ArchiveSession::Run(const fs::path& Destination, bool RestoreFolders, const std::vector<std::u16string>* FileList,
                         uint64_t TotalBytes) {
  destination_ = Destination;
  restoreFolders_ = RestoreFolders;
  totalBytes_ = TotalBytes;
  bar_.emplace(settings_.showProgress);
  const bool ok = rar_.Extract(Destination.string(), RestoreFolders, FileList);
  // The time must be read before the bar is destroyed, and the bar must be gone before the summary
  // is written.
  const double seconds = bar_->Seconds();
  bar_.reset();
  // Covers an interrupt that no callback has reported.
  if (Interrupted() && worst_ == Exit::Ok) Fail(Exit::Aborted, {}, "interrupted");
  const Exit result = Outcome(ok, "extraction");
  if (result == Exit::Ok && settings_.showProgress) {
    char time[32];
    std::snprintf(time, sizeof time, seconds < 10 ? "%.2f" : "%.0f", seconds);
    // The rate divides by at least a millisecond, so a run too short to measure does not divide by
    // zero.
    err_ << HumanSize(bytesDone_) << " in " << time << " s ("
         << HumanSize(static_cast<uint64_t>(static_cast<double>(bytesDone_) / std::max(seconds, 1e-3))) << "/s)";
    if (kept_ > 0) err_ << ", " << kept_ << " existing file" << (kept_ == 1 ? "" : "s") << " kept";
    err_ << "\n";
  }
  return result;
}

// A selected name matches an entry exactly or as a folder above it: "docs/" loses its slash and
// takes "docs" and "docs/a.txt", but not "docs2/a.txt".
Exit ArchiveSession::Extract(const fs::path& Destination, const std::vector<std::string>& Selection) {
  if (!Open()) return worst_;

  std::vector<std::u16string> fileList;
  uint64_t total = 0;
  if (Selection.empty()) {
    for (const TRARFileItem& item : items_) total += item.UnCompressedSize;
  } else {
    std::vector<bool> used(Selection.size(), false);
    for (const TRARFileItem& item : items_) {
      for (size_t i = 0; i < Selection.size(); ++i) {
        std::string wanted = Selection[i];
        while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
        if (item.FileName == wanted || StartsWith(item.FileName, wanted + "/")) {
          used[i] = true;
          fileList.push_back(AnsiToWide(item.FileName));
          total += item.UnCompressedSize;
          break;
        }
      }
    }
    for (size_t i = 0; i < Selection.size(); ++i)
      if (!used[i]) Fail(Exit::NoSuchEntry, Selection[i], "no such entry in the archive (see the list command)");
    // An unknown name ends the command before the destination is created or anything is extracted.
    if (worst_ != Exit::Ok) return worst_;
  }

  std::error_code ec;
  fs::create_directories(Destination, ec);
  if (ec || !fs::is_directory(Destination, ec)) {
    Fail(Exit::WriteError, {},
         "cannot create the destination folder \"" + Destination.string() + "\": " + ec.message());
    return worst_;
  }
  return Run(Destination, !options_.flat, Selection.empty() ? nullptr : &fileList, total);
}

// Tests by really extracting, so the temporary folder needs room for the unpacked data. The folder
// is deleted on every return.
Exit ArchiveSession::Test(std::ostream& Out) {
  if (!Open()) return worst_;
  TemporaryFolder folder;
  if (folder.path().empty()) {
    Fail(Exit::WriteError, {}, "cannot create a temporary folder: set TMPDIR to a writable folder");
    return worst_;
  }
  uint64_t total = 0;
  for (const TRARFileItem& item : items_) total += item.UnCompressedSize;
  // Folders are restored so that files of the same name from different folders do not collide and
  // raise a replace question.
  const Exit result = Run(folder.path(), true, nullptr, total);
  if (result == Exit::Ok && !options_.quiet)
    Out << options_.archive << ": all " << items_.size() << " entries are intact\n";
  return result;
}

}  // namespace vellumox::cli
