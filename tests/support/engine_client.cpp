/*
 * Walks an archive through the engine's C calls and gathers what happened into plain result
 * structs. EngineHandle owns one open archive, and its static callback turns engine messages into
 * counters, lists and optional hooks. runEngine installs hooks that share the current entry name
 * and a byte counter with its loop, then alternates header reading and processing until a code
 * ends the walk. Reasons and notices are fetched while the handle is open, so closing comes last.
 * extractAll and listAll only fill in options for it.
 */
#include "support/engine_client.hpp"

#include <csignal>

#include <algorithm>
#include <cstring>

namespace vellumox::testing {

namespace {

// A damaged archive must not make the header loop run for ever.
constexpr size_t kMaxEntries = 100000;

}  // namespace

EngineHandle::EngineHandle(const std::filesystem::path& archive, unsigned mode, bool withCallback)
    : path_(archive.string()), commentBuffer_(65536, '\0'), header_(std::make_unique<RARHeaderDataEx>()) {
  // The struct points into path_ and commentBuffer_, so both stay members, living as long as the
  // handle.
  data_.ArcName = path_.data();
  data_.OpenMode = mode;
  data_.CmtBuf = commentBuffer_.data();
  data_.CmtBufSize = static_cast<unsigned>(commentBuffer_.size());
  handle_ = RAROpenArchiveEx(&data_);
  // Registered only once the open has returned, so the hooks see nothing that happens during it.
  // The engine keeps this object's address as the user value.
  if (handle_ && withCallback) RARSetCallback(handle_, &EngineHandle::callback, reinterpret_cast<intptr_t>(this));
}

EngineHandle::~EngineHandle() { close(); }

std::string EngineHandle::comment() const { return std::string(commentBuffer_.data()); }

std::string EngineHandle::commentBytes() const {
  return std::string(commentBuffer_.data(), std::min<size_t>(data_.CmtSize, commentBuffer_.size()));
}

int EngineHandle::readHeader(ListedEntry& entry) {
  std::memset(header_.get(), 0, sizeof(RARHeaderDataEx));
  const int rc = RARReadHeaderEx(handle_, header_.get());
  if (rc != 0) return rc;
  const RARHeaderDataEx& h = *header_;
  // Given an EntryOutcome, this resets only its ListedEntry part; code, dataReported and reason
  // keep their values.
  entry = ListedEntry{};
  // The bound covers a name that fills the whole array with no NUL.
  entry.name.assign(h.FileName, strnlen(h.FileName, sizeof h.FileName));
  for (size_t i = 0; i < std::size(h.FileNameW) && h.FileNameW[i]; ++i) entry.wideName += h.FileNameW[i];
  entry.flags = h.Flags;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // give 4294967301.
  entry.packSize = (uint64_t{h.PackSizeHigh} << 32) | h.PackSize;
  entry.unpSize = (uint64_t{h.UnpSizeHigh} << 32) | h.UnpSize;
  entry.hostOs = h.HostOS;
  entry.crc = h.FileCRC;
  entry.dosTime = h.FileTime;
  entry.unpVer = h.UnpVer;
  entry.method = h.Method;
  entry.attributes = h.FileAttr;
  return 0;
}

int EngineHandle::process(int operation, const char* destPath, const char* destName) {
  return RARProcessFile(handle_, operation, const_cast<char*>(destPath), const_cast<char*>(destName));
}

namespace {

Reason reasonFrom(const RARReason& r) { return Reason{r.Kind, r.SystemError, r.Entry, r.Detail, r.Text}; }

}  // namespace

Reason EngineHandle::lastReason() const {
  auto r = std::make_unique<RARReason>();
  r->Size = sizeof(RARReason);
  if (RARGetLastReason(handle_, r.get()) != 0) return {};
  return reasonFrom(*r);
}

std::vector<Reason> EngineHandle::notices() const {
  std::vector<Reason> all;
  auto r = std::make_unique<RARReason>();
  for (unsigned i = 0;; ++i) {
    *r = RARReason{};
    // The reset above clears Size too, so it is set again for each call.
    r->Size = sizeof(RARReason);
    // No count is asked for: the first index that yields a nonzero code ends the list.
    if (RARGetNotice(handle_, i, r.get()) != 0) break;
    all.push_back(reasonFrom(*r));
  }
  return all;
}

int EngineHandle::close() {
  // A repeated close returns 0, not the first code. This lets runEngine close early to get the
  // code and the destructor run afterwards.
  if (!handle_) return 0;
  const int rc = RARCloseArchive(handle_);
  handle_ = nullptr;
  return rc;
}

int RAR_CALL EngineHandle::callback(unsigned msg, intptr_t user, intptr_t p1, intptr_t p2) {
  auto* self = reinterpret_cast<EngineHandle*>(user);
  switch (msg) {
    case UCM_CHANGEVOLUME: {
      auto* buffer = reinterpret_cast<char*>(p1);
      std::string name(buffer);
      (p2 == RAR_VOL_ASK ? self->volumeRequests : self->volumeNotices).push_back(name);
      if (!self->onVolume) return p2 == RAR_VOL_ASK ? -1 : 0;
      const int answer = self->onVolume(name, static_cast<int>(p2));
      // Only a request takes a name back, whatever the answer was. A name too long to fit with its
      // NUL leaves the engine's buffer as it was.
      if (p2 == RAR_VOL_ASK && name.size() < RAR_VOLUME_NAME_SIZE) std::memcpy(buffer, name.c_str(), name.size() + 1);
      return answer;
    }
    case UCM_PROCESSDATA:
      self->progressReports.push_back(static_cast<uint64_t>(p2));
      if (self->onData) self->onData(reinterpret_cast<const uint8_t*>(p1), static_cast<size_t>(p2));
      return self->onProgress ? self->onProgress(static_cast<uint64_t>(p2)) : 0;
    case UCM_NEEDPASSWORD: {
      ++self->passwordRequests;
      std::string password;
      const int answer = self->onPassword ? self->onPassword(password) : 0;
      if (p2 <= 0) return -1;
      // One byte is kept for the NUL: with p2 at 128, a 200-byte password is cut to 127.
      const size_t length = std::min(password.size(), static_cast<size_t>(p2) - 1);
      std::memcpy(reinterpret_cast<char*>(p1), password.data(), length);
      reinterpret_cast<char*>(p1)[length] = '\0';
      return answer;
    }
    default: return 0;
  }
}

EngineRun runEngine(const std::filesystem::path& archive, const RunOptions& options) {
  EngineRun run;
  EngineHandle handle(archive, options.mode);
  if (!handle.opened()) {
    run.openResult = static_cast<int>(handle.openResult());
    if (run.openResult == ERAR_SUCCESS) run.openResult = ERAR_UNKNOWN;  // no handle is never a success
    return run;
  }
  run.archiveFlags = handle.archiveFlags();
  std::string current;
  uint64_t data = 0;
  handle.onPassword = [&](std::string& out) {
    // During a header read, current still names the previous entry, or is empty before the first.
    const std::optional<std::string> answer = options.password ? options.password(current) : std::nullopt;
    if (!answer) return -1;
    out = *answer;
    return 1;
  };
  handle.onProgress = [&](uint64_t bytes) {
    data += bytes;
    if (options.killOnData) ::raise(SIGKILL);
    return options.abortOnData ? -1 : 0;
  };
  const std::string dest = options.dest.string();
  for (size_t i = 0; i < kMaxEntries; ++i) {
    EntryOutcome outcome;
    run.endCode = handle.readHeader(outcome);
    if (run.endCode != ERAR_SUCCESS) break;
    current = outcome.name;
    // Cleared after the header read, so reports of 1000 and 500 bytes during processing give 1500.
    data = 0;
    outcome.code = handle.process(options.operation, dest.empty() ? nullptr : dest.c_str());
    outcome.dataReported = data;
    if (outcome.code != ERAR_SUCCESS) outcome.reason = handle.lastReason();
    run.entries.push_back(outcome);
    if (options.stopAtFailure && outcome.code != ERAR_SUCCESS) {
      // Replaces the header's success code, so failure() returns the entry's code.
      run.endCode = outcome.code;
      break;
    }
  }
  run.passwordRequests = handle.passwordRequests;
  run.notices = handle.notices();
  run.closeCode = handle.close();
  return run;
}

EngineRun extractAll(const std::filesystem::path& archive, const std::filesystem::path& dest, PasswordAnswer password,
                     bool abortOnData) {
  RunOptions options;
  options.dest = dest;
  options.password = std::move(password);
  options.abortOnData = abortOnData;
  return runEngine(archive, options);
}

EngineRun listAll(const std::filesystem::path& archive, unsigned mode, PasswordAnswer password) {
  RunOptions options;
  options.mode = mode;
  options.operation = RAR_SKIP;
  options.password = std::move(password);
  options.stopAtFailure = true;
  return runEngine(archive, options);
}

}  // namespace vellumox::testing
