/*
 * Opens an archive through the C entry points and turns the engine's callback messages into hook
 * calls, recording volume names, progress and password requests on the way. The handle passes its
 * own address as the callback's user value, which is how the static callback finds the hooks. A
 * caller alternates readHeader and process until a non-zero code, then closes; listAll runs that
 * loop with RAR_SKIP.
 */
#include "engine/engine_handle.hpp"

#include <algorithm>
#include <cstring>

namespace vellumox::testing {

EngineHandle::EngineHandle(const std::filesystem::path& archive, unsigned mode, bool withCallback)
    : path_(archive.string()), commentBuffer_(65536, '\0'), header_(std::make_unique<RARHeaderDataEx>()) {
  // The engine gets raw pointers into path_ and commentBuffer_, so both are members and are never
  // resized.
  data_.ArcName = path_.data();
  data_.OpenMode = mode;
  data_.CmtBuf = commentBuffer_.data();
  data_.CmtBufSize = static_cast<unsigned>(commentBuffer_.size());
  handle_ = RAROpenArchiveEx(&data_);
  // Registered after the open, so no hook runs during it.
  if (handle_ && withCallback) RARSetCallback(handle_, &EngineHandle::callback, reinterpret_cast<intptr_t>(this));
}

EngineHandle::~EngineHandle() { close(); }

std::string EngineHandle::comment() const { return std::string(commentBuffer_.data()); }

int EngineHandle::readHeader(ListedEntry& entry) {
  // Clears what the previous entry left in the reused record.
  std::memset(header_.get(), 0, sizeof(RARHeaderDataEx));
  const int rc = RARReadHeaderEx(handle_, header_.get());
  if (rc != 0) return rc;
  const RARHeaderDataEx& h = *header_;
  entry = ListedEntry{};
  entry.name = h.FileName;
  for (const rar_wchar* p = h.FileNameW; *p; ++p) entry.wideName += *p;
  entry.flags = h.Flags;
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 5 give
  // 4294967301.
  entry.packSize = (uint64_t{h.PackSizeHigh} << 32) | h.PackSize;
  entry.unpSize = (uint64_t{h.UnpSizeHigh} << 32) | h.UnpSize;
  entry.hostOs = h.HostOS;
  entry.crc = h.FileCRC;
  entry.unpVer = h.UnpVer;
  entry.method = h.Method;
  entry.attributes = h.FileAttr;
  return 0;
}

int EngineHandle::process(int operation, const char* destPath, const char* destName) {
  return RARProcessFile(handle_, operation, const_cast<char*>(destPath), const_cast<char*>(destName));
}

int EngineHandle::close() {
  // Makes a second close return 0, so the destructor may follow an explicit one.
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
      // Without a hook, a request for a volume is refused and a notice accepted.
      if (!self->onVolume) return p2 == RAR_VOL_ASK ? -1 : 0;
      const int answer = self->onVolume(name, static_cast<int>(p2));
      // The hook may have changed the name; it goes back only for a request, and only if it fits
      // with its NUL.
      if (p2 == RAR_VOL_ASK && name.size() < RAR_VOLUME_NAME_SIZE) std::memcpy(buffer, name.c_str(), name.size() + 1);
      return answer;
    }
    case UCM_PROCESSDATA:
      self->progressReports.push_back(static_cast<uint64_t>(p2));
      return self->onProgress ? self->onProgress(static_cast<uint64_t>(p2)) : 0;
    case UCM_NEEDPASSWORD: {
      ++self->passwordRequests;
      std::string password;
      const int answer = self->onPassword ? self->onPassword(password) : 0;
      const size_t size = static_cast<size_t>(p2);
      // Leaves room for the NUL: with p2 at 128, a password of 200 characters is cut to 127.
      const size_t length = std::min(password.size(), size - 1);
      std::memcpy(reinterpret_cast<char*>(p1), password.data(), length);
      reinterpret_cast<char*>(p1)[length] = '\0';
      return answer;
    }
    default: return 0;
  }
}

std::vector<ListedEntry> listAll(const std::filesystem::path& archive, unsigned mode, int& code,
                                 const std::optional<std::string>& password) {
  std::vector<ListedEntry> entries;
  code = 0;
  EngineHandle handle(archive, mode);
  if (!handle.opened()) {
    code = static_cast<int>(handle.openResult());
    return entries;
  }
  if (password)
    handle.onPassword = [&](std::string& out) {
      out = *password;
      return 0;
    };
  for (;;) {
    ListedEntry entry;
    const int rc = handle.readHeader(entry);
    if (rc == ERAR_END_ARCHIVE) break;
    if (rc != 0) {
      code = rc;
      break;
    }
    // Stored before the skip, so an entry whose skip fails is still listed.
    entries.push_back(entry);
    const int skipped = handle.process(RAR_SKIP);
    if (skipped != 0) {
      code = skipped;
      break;
    }
  }
  return entries;
}

}  // namespace vellumox::testing
