// An engine that replays a script instead of reading archives, and records
// every call the component makes. Built in variants: one lacking
// RARSetProcessDataProc, one reporting an old interface version, one offering
// the details extension (reasons, notices, entry details).
#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "script.hpp"

#ifndef SCRIPTED_ENGINE_DLL_VERSION
// Implements the RAR library's entry points on top of a loaded script. Loading a script starts a
// fresh record; each open then picks a pass and hands out a handle that walks through its steps. A
// header read advances to the next step, and a process call uses that step up; both make the
// scripted callbacks before returning the scripted result. Script, record and handles are globals
// without a lock, so calls must not overlap between threads.
#define SCRIPTED_ENGINE_DLL_VERSION RAR_INTERFACE_VERSION
#endif

namespace {

using namespace scripted;

// Callback buffers get this many extra bytes behind their stated size. They hold kFill, and any
// other value found there afterwards reveals a write past the end.
constexpr size_t kGuard = 64;
constexpr unsigned char kFill = 0xAB;

// The pointers lead into g_script and are not owned. A process call clears current but leaves
// lastRead, so entry details can still be asked for after the entry was processed.
struct Handle {
  const Pass* pass = nullptr;
  size_t cursor = 0;               // next step to read
  const Step* current = nullptr;   // the step read last, which a process call acts on
  const Step* lastRead = nullptr;  // the step whose header was read last
  RARCallbackProc callback = nullptr;
  intptr_t user = 0;
  std::optional<Reason> lastReason;  // the last call's failure, none after a success
  std::vector<Reason> notices;
};

Script g_script;
Record g_record;
// The address of a Handle is what the component receives as its void pointer. Separate allocations
// keep that address fixed while other handles are added or removed.
std::list<std::unique_ptr<Handle>> g_handles;
// Identifies the failed open by the address of the caller's structure. It is only compared, never
// followed, as that structure may be gone by then.
const RAROpenArchiveDataEx* g_failedOpen = nullptr;
std::optional<Reason> g_openReason;

// The reason a call with this result leaves behind.
std::optional<Reason> ReasonFor(int result, const std::optional<Reason>& scripted) {
  // The end of the archive counts as a normal outcome and clears the reason just as a success
  // does.
  if (result == 0 || result == ERAR_END_ARCHIVE) return std::nullopt;
  Reason reason = scripted.value_or(Reason{});
  // The call's real result overrides the scripted code. A failure without a scripted reason still
  // leaves one, with default fields and this code.
  reason.code = result;
  return reason;
}

// Compares addresses without following the pointer, so a closed handle can be looked up too. A
// miss is noted as misuse and gives null, which callers have to check before they use it.
Handle* Find(void* handle, const char* call) {
  for (auto& h : g_handles)
    if (h.get() == handle) return h.get();
  g_record.misuse.push_back(std::string(call) + " on an unknown or closed handle");
  return nullptr;
}

template <size_t N>
void CopyName(char (&out)[N], const std::string& name) {
  // Clearing the array first and copying at most N - 1 characters leaves a terminating NUL however
  // long the name is.
  std::memset(out, 0, N);
  std::memcpy(out, name.data(), std::min(name.size(), N - 1));
}

template <size_t N>
void CopyName(rar_wchar (&out)[N], const std::u16string& name) {
  // N counts elements while memset wants bytes, hence sizeof for the wide array.
  std::memset(out, 0, sizeof out);
  std::copy_n(name.begin(), std::min(name.size(), N - 1), out);
}

// Makes the scripted callback calls; returns false once one answered -1.
bool RunCallbacks(Handle& h, const std::vector<CallbackCall>& calls) {
  for (const CallbackCall& call : calls) {
    CallbackResult rec;
    rec.msg = call.msg;
    rec.p2 = call.p2;
    if (h.callback == nullptr) {
      // A missing callback is recorded as misuse but does not count as a refusal, so the remaining
      // calls are still gone through.
      g_record.misuse.push_back("callback due but none registered");
      continue;
    }
    size_t size = 0;
    if (call.msg == UCM_CHANGEVOLUME) size = RAR_VOLUME_NAME_SIZE;
    // A negative size would turn into a huge one when made unsigned, so it is raised to 0 first.
    if (call.msg == UCM_NEEDPASSWORD) size = static_cast<size_t>(std::max<intptr_t>(call.p2, 0));
    // The filler is not zero, so a password buffer starts without a terminator, and a callback
    // that forgets to write one is noticed.
    std::vector<unsigned char> buffer(size + kGuard, kFill);
    if (call.msg == UCM_CHANGEVOLUME) {
      std::memcpy(buffer.data(), call.volumeName.data(), std::min(call.volumeName.size(), size - 1));
      buffer[std::min(call.volumeName.size(), size - 1)] = 0;
    }
    // The copy includes the guard bytes, so a write behind the buffer also counts as a change.
    const std::vector<unsigned char> before = buffer;
    const intptr_t p1 = size > 0 ? reinterpret_cast<intptr_t>(buffer.data()) : 0;
    rec.result = h.callback(call.msg, h.user, p1, call.p2);
    if (size > 0) {
      const auto* text = reinterpret_cast<const char*>(buffer.data());
      // The search stops at the buffer's size. Without a NUL the length equals the size, and
      // terminated becomes false.
      const size_t length = strnlen(text, size);
      rec.buffer.assign(text, length);
      rec.terminated = length < size;
      rec.bufferUnchanged = buffer == before;
      rec.guardIntact = std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(),
                                    [](unsigned char c) { return c == kFill; });
    }
    // Recorded before the check for -1, so the answer that ends the calls is on record as well.
    g_record.callbacks.push_back(rec);
    if (rec.result == -1) return false;
  }
  return true;
}

// The quotes keep an empty string apart from a null pointer in the log.
std::string Describe(const char* text) { return text ? "\"" + std::string(text) + "\"" : "null"; }

}  // namespace

extern "C" {

// The script is copied, so the caller's object may go away afterwards. Open handles point into the
// copy, so close them before loading another.
RAR_EXPORT void ScriptedEngineLoad(const Script* script) {
  g_script = *script;
  g_record = Record{};
}

// Returns the live record, not a snapshot: later calls and the next load change what the pointer
// shows.
RAR_EXPORT const Record* ScriptedEngineRecord() { return &g_record; }

RAR_EXPORT void* RAR_CALL RAROpenArchive(RAROpenArchiveData*) {
  g_record.misuse.push_back("RAROpenArchive");
  return nullptr;
}

RAR_EXPORT void* RAR_CALL RAROpenArchiveEx(RAROpenArchiveDataEx* data) {
  OpenCall call;
  call.mode = data->OpenMode;
  call.arcName = data->ArcName ? data->ArcName : "";
  call.arcNameWNull = data->ArcNameW == nullptr;
  call.cmtBufNull = data->CmtBuf == nullptr;
  call.cmtBufSize = data->CmtBufSize;
  call.cmtStateIn = data->CmtState;
  // The number of opens so far selects the pass, so it is read before this call is added. With two
  // passes the third open gets min(2, 1) = 1, the last one again. There must be at least one pass,
  // or size() - 1 wraps around.
  const size_t index = std::min(g_record.opens.size(), g_script.passes.size() - 1);
  g_record.opens.push_back(call);
  g_record.log.push_back("open " + std::to_string(call.mode));
  const Pass& pass = g_script.passes[index];
  if (pass.openFails) {
    data->OpenResult = ERAR_BAD_ARCHIVE;
    // Remembered so that RARGetOpenReason can match the structure; there is no handle to ask after
    // a failed open.
    g_failedOpen = data;
    g_openReason = pass.openReason;
    return nullptr;
  }
  data->Flags = pass.archiveFlags;
  data->CmtState = pass.cmtState;
  data->CmtSize = 0;
  if (!pass.comment.empty() && data->CmtBuf != nullptr && data->CmtBufSize > 0) {
    const size_t length = std::min<size_t>(pass.comment.size(), data->CmtBufSize - 1);
    std::memcpy(data->CmtBuf, pass.comment.data(), length);
    data->CmtBuf[length] = 0;
    // The size includes the NUL: "made for testing" has 16 characters and gives 17.
    data->CmtSize = static_cast<unsigned>(length + 1);
  }
  auto handle = std::make_unique<Handle>();
  handle->pass = &pass;
  g_handles.push_back(std::move(handle));
  ++g_record.openHandles;
  return g_handles.back().get();
}

RAR_EXPORT int RAR_CALL RARCloseArchive(void* handle) {
  g_record.log.push_back("close");
  Handle* h = Find(handle, "RARCloseArchive");
  if (h == nullptr) return ERAR_ECLOSE;
  // Fetched before the handle is destroyed. A scripted close error still removes the handle and
  // lowers the count.
  const int result = h->pass->closeResult;
  g_handles.remove_if([&](const std::unique_ptr<Handle>& p) { return p.get() == h; });
  --g_record.openHandles;
  return result;
}

RAR_EXPORT int RAR_CALL RARReadHeader(void*, RARHeaderData*) {
  g_record.misuse.push_back("RARReadHeader");
  return ERAR_UNKNOWN;
}

RAR_EXPORT int RAR_CALL RARReadHeaderEx(void* handle, RARHeaderDataEx* header) {
  g_record.log.push_back("read");
  Handle* h = Find(handle, "RARReadHeaderEx");
  if (h == nullptr) return ERAR_BAD_ARCHIVE;
  // Past the last step, every further read gives the end result again.
  if (h->cursor >= h->pass->steps.size()) {
    h->lastReason = ReasonFor(h->pass->endResult, std::nullopt);
    return h->pass->endResult;
  }
  // Reading on without a process call moves past the entry, as a real engine does.
  const Step& step = h->pass->steps[h->cursor++];
  h->current = &step;
  h->lastRead = &step;
  const Entry& e = step.entry;
  CopyName(header->ArcName, std::string("scripted.rar"));
  CopyName(header->ArcNameW, std::u16string(u"scripted.rar"));
  CopyName(header->FileName, e.name);
  CopyName(header->FileNameW, e.nameW);
  header->Flags = e.flags;
  // Each 64-bit size is split into a low and a high half: 4 GiB + 7 becomes 7 and 1.
  header->PackSize = static_cast<uint32_t>(e.packSize);
  header->PackSizeHigh = static_cast<uint32_t>(e.packSize >> 32);
  header->UnpSize = static_cast<uint32_t>(e.unpSize);
  header->UnpSizeHigh = static_cast<uint32_t>(e.unpSize >> 32);
  header->HostOS = e.hostOS;
  header->FileCRC = e.crc;
  header->FileTime = e.fileTime;
  header->UnpVer = e.unpVer;
  header->Method = e.method;
  header->FileAttr = e.attr;
  header->CmtSize = e.cmtSize;
  header->CmtState = 0;
  // The answer is ignored on purpose of the script: a -1 ends this step's callbacks, but the read
  // still returns its scripted result.
  RunCallbacks(*h, step.duringRead);
  h->lastReason = ReasonFor(step.readResult, step.readReason);
  return step.readResult;
}

RAR_EXPORT int RAR_CALL RARProcessFile(void* handle, int operation, char* destPath, char* destName) {
  g_record.log.push_back("process " + std::to_string(operation) + " " + Describe(destPath) + " " + Describe(destName));
  Handle* h = Find(handle, "RARProcessFile");
  if (h == nullptr) return ERAR_BAD_ARCHIVE;
  ProcessCall call;
  call.entry = h->current ? h->current->entry.name : "";
  call.operation = operation;
  // A null path leaves the optional unset, which keeps it distinct from an empty path.
  if (destPath) call.destPath = destPath;
  if (destName) call.destName = destName;
  g_record.processes.push_back(call);
  if (h->current == nullptr) {
    g_record.misuse.push_back("RARProcessFile without a header read");
    return ERAR_UNKNOWN;
  }
  // Takes the step and clears it at once, so a second process call without a new header read is
  // recorded as misuse.
  const Step& step = *std::exchange(h->current, nullptr);
  RunCallbacks(*h, step.duringProcess);
  // Notices gather over all processed entries of the handle, so their indexes run on from one
  // entry to the next.
  h->notices.insert(h->notices.end(), step.notices.begin(), step.notices.end());
  h->lastReason = ReasonFor(step.processResult, step.processReason);
  return step.processResult;
}

RAR_EXPORT void RAR_CALL RARSetCallback(void* handle, RARCallbackProc callback, intptr_t user) {
  g_record.log.push_back("callback");
  if (Handle* h = Find(handle, "RARSetCallback")) {
    h->callback = callback;
    h->user = user;
  }
}

RAR_EXPORT void RAR_CALL RARSetChangeVolProc(void*, RARChangeVolProc) {
  g_record.misuse.push_back("RARSetChangeVolProc");
}

#ifndef SCRIPTED_ENGINE_WITHOUT_PROCESS_DATA_PROC
RAR_EXPORT void RAR_CALL RARSetProcessDataProc(void*, RARProcessDataProc) {
  g_record.misuse.push_back("RARSetProcessDataProc");
}
#endif

RAR_EXPORT void RAR_CALL RARSetPassword(void* handle, char* password) {
  g_record.log.push_back("password");
  // Called for its misuse entry alone; the password is recorded even for an unknown handle.
  Find(handle, "RARSetPassword");
  g_record.passwordsSet.push_back(password ? password : "");
}

RAR_EXPORT int RAR_CALL RARGetDllVersion() {
  ++g_record.versionQueries;
  return SCRIPTED_ENGINE_DLL_VERSION;
}

#ifdef SCRIPTED_ENGINE_WITH_DETAILS
}  // extern "C"

namespace {

template <size_t N>
void CopyText(char (&out)[N], const std::string& text) {
  std::memset(out, 0, N);
  std::memcpy(out, text.data(), std::min(text.size(), N - 1));
}

int FillReason(const Reason& from, RARReason* to) {
  // The caller states its structure's size in Size. One that is too small is refused before any
  // field is written.
  if (to == nullptr || to->Size < sizeof(RARReason)) return ERAR_SMALL_BUF;
  to->Kind = from.kind;
  to->Code = from.code;
  to->SystemError = from.systemError;
  to->Volume = from.volume;
  CopyText(to->Entry, from.entry);
  CopyText(to->Detail, from.detail);
  CopyText(to->Text, from.text);
  return 0;
}

}  // namespace

extern "C" {

RAR_EXPORT int RAR_CALL RARGetLastReason(void* handle, RARReason* reason) {
  Handle* h = Find(handle, "RARGetLastReason");
  // ERAR_END_ARCHIVE here means that there is no reason to give, because the last call succeeded
  // or met the end.
  if (h == nullptr || !h->lastReason) return ERAR_END_ARCHIVE;
  return FillReason(*h->lastReason, reason);
}

RAR_EXPORT int RAR_CALL RARGetOpenReason(RAROpenArchiveDataEx* data, RARReason* reason) {
  if (data == nullptr || data != g_failedOpen || !g_openReason) return ERAR_END_ARCHIVE;
  Reason known = *g_openReason;
  // The code comes from the caller's open result instead of the script, so the two cannot
  // disagree.
  known.code = static_cast<int>(data->OpenResult);
  return FillReason(known, reason);
}

RAR_EXPORT int RAR_CALL RARGetNotice(void* handle, unsigned index, RARReason* reason) {
  Handle* h = Find(handle, "RARGetNotice");
  // Indexes start at 0; the first one past the end gives ERAR_END_ARCHIVE, which lets a caller
  // loop until then.
  if (h == nullptr || index >= h->notices.size()) return ERAR_END_ARCHIVE;
  return FillReason(h->notices[index], reason);
}

RAR_EXPORT int RAR_CALL RARGetEntryDetails(void* handle, RAREntryDetails* details) {
  Handle* h = Find(handle, "RARGetEntryDetails");
  if (h == nullptr || h->lastRead == nullptr || details == nullptr) return ERAR_END_ARCHIVE;
  if (details->Size < sizeof(RAREntryDetails)) return ERAR_SMALL_BUF;
  // A step without scripted details answers with the defaults of Details, a plain file, rather
  // than failing.
  const Details d = h->lastRead->details.value_or(Details{});
  details->Kind = d.kind;
  details->DictionarySize = d.dictionarySize;
  details->HashKind = d.hashKind;
  std::memcpy(details->Hash, d.hash.data(), d.hash.size());
  details->TimeFlags = d.timeFlags;
  details->MTime = d.mtime;
  details->MTimeNs = d.mtimeNs;
  details->Volume = d.volume;
  details->Format = d.format;
  CopyText(details->LinkTarget, d.linkTarget);
  // An unset output name falls back to the entry's stored name, while one set to an empty string
  // stays empty.
  CopyText(details->OutputName, d.outputName.value_or(h->lastRead->entry.name));
  return 0;
}

RAR_EXPORT int RAR_CALL RARGetDetailsVersion() { return RAR_DETAILS_VERSION; }
#endif

}  // extern "C"
