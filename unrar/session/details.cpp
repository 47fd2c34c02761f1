// What the details extension asks of a session: the outcome of each call
// (failure and notices) and the facts about the header read last.
#include <algorithm>
#include <cstring>

#include "session/session.hpp"
#include "text/unicode.hpp"

namespace vellumox::engine {

namespace {

// Fallback wording for a code that comes without a noted failure; settle() prefers the text noted
// where the problem arose.
std::string textForCode(int code) {
  switch (code) {
    case ERAR_NO_MEMORY: return "not enough memory";
    case ERAR_BAD_DATA: return "the data is damaged";
    case ERAR_BAD_ARCHIVE: return "the archive is damaged";
    case ERAR_UNKNOWN_FORMAT: return "unknown archive format or method";
    case ERAR_EOPEN: return "a file or volume cannot be opened";
    case ERAR_ECREATE: return "a file cannot be created";
    case ERAR_ECLOSE: return "a file cannot be closed";
    case ERAR_EREAD: return "read error";
    case ERAR_EWRITE: return "write error";
    case ERAR_SMALL_BUF: return "buffer too small";
    default: return "unknown error";
  }
}

unsigned kindOf(EntryKind kind) {
  switch (kind) {
    case EntryKind::File: return RAR_ENTRY_FILE;
    case EntryKind::Directory: return RAR_ENTRY_FOLDER;
    case EntryKind::Symlink: return RAR_ENTRY_SYMLINK;
    case EntryKind::HardLink: return RAR_ENTRY_HARDLINK;
    case EntryKind::FileCopy: return RAR_ENTRY_FILECOPY;
    case EntryKind::Junction: return RAR_ENTRY_JUNCTION;
  }
  // Reached only by a value outside the cases above, which then counts as a plain file.
  return RAR_ENTRY_FILE;
}

void splitTime(const Timestamp& time, long long& seconds, unsigned& nanos) {
  seconds = time.seconds;
  nanos = time.nanoseconds;
}

}  // namespace

// Keeps the noted failure beside the code, so that sticky() can note it again in later calls,
// after settle() has taken the original.
void Session::makeSticky(int code) {
  stickyError_ = code;
  stickyFailure_ = notedFailure();
}

// Without a kept failure only the bare code comes back, and settle() then words it with
// textForCode().
int Session::sticky() const { return stickyFailure_ ? renote(*stickyFailure_) : stickyError_; }

// The block readers know no volumes: a set's truncation names the volume it happened in.
void Session::nameVolume(Failure& f) const {
  // The index counts from 0, the report from 1: at index 2, "the archive ends early" becomes
  // "volume 3 ends early", and any text after it is kept.
  f.volume = volumes_.volumeIndex() + 1;
  if (f.detail.empty()) f.detail = volumes_.currentName();
  const std::string archiveEnds = "the archive ends early";
  if (f.text.starts_with(archiveEnds))
    f.text.replace(0, archiveEnds.size(), "volume " + std::to_string(f.volume) + " ends early");
}

// Closes a call by moving what was noted during it into the session. The code is returned
// unchanged, so callers can return the result directly.
int Session::settle(int code, bool forEntry) {
  const std::string entry = forEntry && headerRead_ ? current_.entry.name : std::string();
  // Notices are gathered before the code is looked at, so a successful call keeps its notices too.
  // One that names no entry gets the current entry's name, if there is one.
  for (Failure& n : takeNotices()) {
    if (n.entry.empty()) n.entry = entry;
    notices_.push_back(std::move(n));
  }
  // Taken even on success, so that a failure noted on the way but recovered from does not surface
  // in a later call.
  std::optional<Failure> noted = takeFailure();
  if (code == ERAR_SUCCESS || code == ERAR_END_ARCHIVE) {
    lastFailure_.reset();
    return code;
  }
  Failure f = noted.value_or(Failure{});
  if (!noted) f.text = textForCode(code);
  // The returned code overrides the noted one, so the stored failure agrees with what the call
  // reports.
  f.code = code;
  if (f.entry.empty()) f.entry = entry;
  if (f.kind == RAR_REASON_TRUNCATED && f.volume == 0 && info_.volume) nameVolume(f);
  if (f.kind == RAR_REASON_TRUNCATED) truncationReported_ = true;
  lastFailure_ = std::move(f);
  return code;
}

bool Session::entryDetails(RAREntryDetails& d) const {
  // Before a header has been read there is nothing to describe, and `d` stays untouched.
  if (!headerRead_) return false;
  const Entry& e = current_.entry;
  d.Kind = kindOf(e.meta.kind);
  d.DictionarySize = e.isDirectory() ? 0 : e.dictionarySize;
  d.HashKind = RAR_HASH_NONE;
  std::memset(d.Hash, 0, sizeof d.Hash);
  // An entry with both checksums reports BLAKE2sp alone, since Hash and HashKind have room for
  // one.
  if (e.blake2) {
    d.HashKind = RAR_HASH_BLAKE2SP;
    std::memcpy(d.Hash, e.blake2->data(), e.blake2->size());
  } else if (e.crc32) {
    d.HashKind = RAR_HASH_CRC32;
    // Least significant byte first: 0x12345678 becomes 78 56 34 12, and the rest of Hash stays
    // zero.
    for (int i = 0; i < 4; ++i) d.Hash[i] = static_cast<unsigned char>(*e.crc32 >> (8 * i));
  }
  // Times are zeroed first; a caller tells a missing modification or access time by its flag, not
  // by the zero.
  d.TimeFlags = 0;
  d.MTime = d.CTime = d.ATime = 0;
  d.MTimeNs = d.CTimeNs = d.ATimeNs = 0;
  if (e.meta.modificationTime) {
    d.TimeFlags |= RAR_TIME_MTIME;
    splitTime(*e.meta.modificationTime, d.MTime, d.MTimeNs);
  }
  if (e.meta.accessTime) {
    d.TimeFlags |= RAR_TIME_ATIME;
    splitTime(*e.meta.accessTime, d.ATime, d.ATimeNs);
  }
  d.Volume = currentVolume_;
  d.Format = info_.format == ArchiveFormat::Rar5 ? 5 : 4;
  text::copyUtf8Field(d.LinkTarget, e.meta.linkTarget);
  // Folders and links are written under the same name as files.
  text::copyUtf8Field(d.OutputName, OutputTree::outputName(e.name));
  return true;
}

}  // namespace vellumox::engine
