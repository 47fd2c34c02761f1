// Drives the engine through its C entry points, as the component does:
// open for extraction, then read and extract every entry into a folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellumox::testing {

struct EntryOutcome {
  std::string name;  // as the header reported it
  int code = 0;      // of RARProcessFile
};

struct ExtractionRun {
  int openResult = 0;  // 0 when the archive opened
  std::vector<EntryOutcome> entries;
  int endCode = 0;  // what ended the header loop (ERAR_END_ARCHIVE when all went well)
  int closeCode = 0;
};

// Opens `archive` and extracts every entry into `dest` (RAR_EXTRACT), going on
// after failed entries as long as headers can be read. Volume requests are
// refused; password requests get `password` (or are refused when empty).
// With `abortOnData`, the first data-processed report is answered with -1 (the user's Abort).
ExtractionRun extractAll(const std::filesystem::path& archive, const std::filesystem::path& dest,
                         const std::string& password = {}, bool abortOnData = false);

// One header as a listing reports it.
struct ListedEntry {
  std::string name;
  uint64_t unpackedSize = 0;
  unsigned hostOs = 0;
  uint32_t crc = 0;
  uint32_t attributes = 0;
  uint32_t dosTime = 0;
  bool directory = false;
  bool operator==(const ListedEntry&) const = default;
};
// Lists every header (RAR_OM_LIST); `code` gets what ended the loop.
std::vector<ListedEntry> listAll(const std::filesystem::path& archive, int& code);

// Codes RARProcessFile and RARReadHeaderEx may return.
bool isInterfaceCode(int code);

// The same extraction in a child process, so a crash, a hang or runaway
// memory is reported instead of taking the test program down.
struct IsolatedRun {
  bool exited = false;  // the child finished on its own
  bool timedOut = false;
  int signal = 0;          // the signal that ended it, if any
  int exitStatus = 0;      // non-zero: e.g. a sanitizer's report
  std::vector<int> codes;  // open result, each entry's code, the end code
  std::string describe() const;
};
IsolatedRun extractIsolated(const std::filesystem::path& archive, const std::filesystem::path& dest,
                            std::chrono::milliseconds limit, size_t addressSpaceLimit);

}  // namespace vellumox::testing
