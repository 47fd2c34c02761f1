// Drives the engine through its C entry points the way a caller does, with
// the callback turned into std::function hooks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/entry_points.hpp"
#include "vellumox/rar_interface.h"

namespace vellumox::testing {

struct ListedEntry {
  std::string name;  // FileName field
  std::u16string wideName;
  unsigned flags = 0;
  uint64_t packSize = 0;
  uint64_t unpSize = 0;
  unsigned hostOs = 0;
  uint32_t crc = 0;
  unsigned unpVer = 0;
  unsigned method = 0;
  uint32_t attributes = 0;
  bool isDirectory() const { return (flags & RHDF_DICTMASK) == RHDF_DIRECTORY; }
};

class EngineHandle {
 public:
  // Answers to the callback; unset hooks answer 0 (passwords: empty).
  std::function<int(std::string& name, int kind)> onVolume;
  std::function<int(uint64_t bytes)> onProgress;
  std::function<int(std::string& password)> onPassword;

  EngineHandle(const std::filesystem::path& archive, unsigned mode, bool withCallback = true);
  ~EngineHandle();
  EngineHandle(const EngineHandle&) = delete;
  EngineHandle& operator=(const EngineHandle&) = delete;

  bool opened() const { return handle_ != nullptr; }
  unsigned openResult() const { return data_.OpenResult; }
  unsigned archiveFlags() const { return data_.Flags; }
  unsigned commentState() const { return data_.CmtState; }
  std::string comment() const;

  // 0 and the entry, or the code.
  int readHeader(ListedEntry& entry);
  int process(int operation, const char* destPath = nullptr, const char* destName = nullptr);
  int close();

  std::vector<std::string> volumeRequests;  // names asked for with RAR_VOL_ASK
  std::vector<std::string> volumeNotices;   // names announced with RAR_VOL_NOTIFY
  std::vector<uint64_t> progressReports;
  int passwordRequests = 0;

 private:
  static int RAR_CALL callback(unsigned msg, intptr_t user, intptr_t p1, intptr_t p2);

  std::string path_;
  std::vector<char> commentBuffer_;
  RAROpenArchiveDataEx data_{};
  void* handle_ = nullptr;
  std::unique_ptr<RARHeaderDataEx> header_;
};

// Lists every entry with RAR_SKIP; `code` gets the first non-zero code other than 10 (0 if none).
std::vector<ListedEntry> listAll(const std::filesystem::path& archive, unsigned mode, int& code,
                                 const std::optional<std::string>& password = std::nullopt);

}  // namespace vellumox::testing
