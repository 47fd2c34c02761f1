// Drives the engine through its C entry points, as the component does: open,
// read each header, process it, with a callback that answers password
// requests and counts the data handed out per entry.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vellumox/rar_interface.h>

namespace vellumox::testing {

struct EntryOutcome {
  std::string name;
  unsigned flags = 0;
  unsigned unpVer = 0;
  unsigned method = 0;
  int rc = 0;                 // of RARProcessFile
  uint64_t dataReported = 0;  // bytes reported through UCM_PROCESSDATA while processing it
};

struct EngineRunResult {
  int openResult = ERAR_SUCCESS;  // when the open itself failed
  unsigned archiveFlags = 0;
  int endCode = ERAR_END_ARCHIVE;  // what ended the header loop
  std::vector<EntryOutcome> entries;
  int passwordRequests = 0;
};

// Answers a password request, given the entry named by the last header read
// (empty before the first one). nullopt refuses the request (-1).
using PasswordAnswer = std::function<std::optional<std::string>(const std::string& entry)>;

inline PasswordAnswer always(std::string password) {
  return [password](const std::string&) { return password; };
}

// `dest` empty: a listing pass (headers only). Otherwise every entry is extracted into it.
EngineRunResult runEngine(const std::filesystem::path& archive, const std::filesystem::path& dest,
                          const PasswordAnswer& password);

}  // namespace vellumox::testing
