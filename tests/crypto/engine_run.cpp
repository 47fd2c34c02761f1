/*
 * Opens an archive, reads its headers one by one, processes each entry and gathers the outcomes
 * into one result. A local CallbackState links the loop to the callback: the loop sets the entry
 * name and zeroes the byte count before processing, and the callback adds to that count and
 * answers password requests. The handle holds the state's address, so the state must live until
 * the last engine call.
 */
#include "engine_run.hpp"

#include <cstring>

#include "api/entry_points.hpp"

namespace vellumox::testing {
namespace {

struct CallbackState {
  const PasswordAnswer* password = nullptr;
  std::string currentEntry;
  int requests = 0;
  uint64_t data = 0;
};

int callback(unsigned msg, intptr_t user, intptr_t p1, intptr_t p2) {
  auto& state = *reinterpret_cast<CallbackState*>(user);
  if (msg == UCM_PROCESSDATA) {
    state.data += static_cast<uint64_t>(p2);
    return 0;
  }
  // Sets are complete: a switch is fine, a request for a missing volume is not.
  if (msg == UCM_CHANGEVOLUME) return p2 == RAR_VOL_NOTIFY ? 0 : -1;
  if (msg != UCM_NEEDPASSWORD) return -1;
  // Counted before the answer is known, so refused requests count too.
  ++state.requests;
  const std::optional<std::string> answer = (*state.password)(state.currentEntry);
  if (!answer) return -1;
  auto* buffer = reinterpret_cast<char*>(p1);
  const size_t size = static_cast<size_t>(p2);
  // A longer answer is cut to leave room for the terminator: a 128-byte buffer takes at most 127
  // bytes of password.
  const size_t n = std::min(answer->size(), size - 1);
  std::memcpy(buffer, answer->data(), n);
  buffer[n] = '\0';
  return 1;
}

}  // namespace

EngineRunResult runEngine(const std::filesystem::path& archive, const std::filesystem::path& dest,
                          const PasswordAnswer& password) {
  EngineRunResult result;
  std::string name = archive.string();
  RAROpenArchiveDataEx open{};
  open.ArcName = name.data();
  open.OpenMode = dest.empty() ? RAR_OM_LIST : RAR_OM_EXTRACT;
  void* handle = RAROpenArchiveEx(&open);
  if (!handle) {
    result.openResult = static_cast<int>(open.OpenResult);
    return result;
  }
  result.archiveFlags = open.Flags;
  CallbackState state;
  state.password = &password;
  RARSetCallback(handle, callback, reinterpret_cast<intptr_t>(&state));
  std::string destPath = dest.string();
  for (int guard = 0; guard < 10000; ++guard) {
    auto header = std::make_unique<RARHeaderDataEx>();
    const int rc = RARReadHeaderEx(handle, header.get());
    if (rc != ERAR_SUCCESS) {
      result.endCode = rc;
      break;
    }
    EntryOutcome entry;
    entry.name = header->FileName;
    entry.flags = header->Flags;
    entry.unpVer = header->UnpVer;
    entry.method = header->Method;
    state.currentEntry = entry.name;
    state.data = 0;
    // A failing entry does not end the loop: its code is recorded and the next header is read.
    entry.rc = RARProcessFile(handle, dest.empty() ? RAR_SKIP : RAR_EXTRACT, dest.empty() ? nullptr : destPath.data(),
                              nullptr);
    entry.dataReported = state.data;
    result.entries.push_back(entry);
  }
  result.passwordRequests = state.requests;
  RARCloseArchive(handle);
  return result;
}

}  // namespace vellumox::testing
