// The archive targets' ground: the input written to a file in a private
// temporary folder, and the engine driven through its C entry points the way
// the archive component drives it.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "api/entry_points.hpp"

namespace vellumox::fuzz {

// Encrypted corpus archives use it; a wrong one is fine too.
inline constexpr char kPassword[] = "password";
// Damaged headers must not make the walk endless; far more than any seed holds.
inline constexpr int kMaxEntries = 4096;

// A folder of our own, removed when the process ends normally.
class WorkFolder {
 public:
  WorkFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellumox-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~WorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void writeInput(const std::filesystem::path& file, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline void expectInterfaceCode(int code) {
  if (!engine::isInterfaceCode(code)) {
    std::fprintf(stderr, "engine returned %d, not a code of the interface\n", code);
    std::abort();
  }
}

// Refuses volume requests (there are no other volumes) and answers password requests.
inline int RAR_CALL answerCallback(unsigned int msg, intptr_t, intptr_t p1, intptr_t p2) {
  switch (msg) {
    case UCM_CHANGEVOLUME: return p2 == RAR_VOL_ASK ? -1 : 0;
    case UCM_NEEDPASSWORD:
      if (p2 <= static_cast<intptr_t>(sizeof kPassword)) return -1;
      std::memcpy(reinterpret_cast<char*>(p1), kPassword, sizeof kPassword);
      return 1;
    default: return 0;
  }
}

// A handle that is always closed, and whose close result is checked.
class OpenArchive {
 public:
  OpenArchive(const std::filesystem::path& file, unsigned mode, char* comment = nullptr, unsigned commentSize = 0) {
    name_ = file.string();
    RAROpenArchiveDataEx open{};
    open.ArcName = name_.data();
    open.OpenMode = mode;
    open.CmtBuf = comment;
    open.CmtBufSize = commentSize;
    handle_ = RAROpenArchiveEx(&open);
    openResult_ = static_cast<int>(open.OpenResult);
    flags_ = open.Flags;
    if (comment && open.CmtSize > commentSize) {
      std::fprintf(stderr, "comment size %u beyond the buffer of %u\n", open.CmtSize, commentSize);
      std::abort();
    }
    if (handle_) {
      expectInterfaceCode(openResult_);
      RARSetCallback(handle_, answerCallback, 0);
    } else if (openResult_ == ERAR_SUCCESS) {
      std::fprintf(stderr, "no handle, yet the open reported success\n");
      std::abort();
    } else {
      expectInterfaceCode(openResult_);
    }
  }
  ~OpenArchive() {
    if (handle_) expectInterfaceCode(RARCloseArchive(handle_));
  }
  OpenArchive(const OpenArchive&) = delete;
  OpenArchive& operator=(const OpenArchive&) = delete;

  void* handle() const { return handle_; }
  unsigned flags() const { return flags_; }

 private:
  std::string name_;
  void* handle_ = nullptr;
  int openResult_ = 0;
  unsigned flags_ = 0;
};

}  // namespace vellumox::fuzz
