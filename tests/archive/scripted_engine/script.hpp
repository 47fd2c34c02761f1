// The script a scripted engine replays and the record of what the component
// passed to it. Shared by the engine library and the tests, which reach the
// engine's state through ScriptedEngineLoad / ScriptedEngineRecord (dlsym on
// the same file the component loaded).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vellumox/rar_details.h"
#include "vellumox/rar_interface.h"

namespace scripted {

// A reason or notice of the details extension (variant built with it only).
struct Reason {
  unsigned kind = RAR_REASON_NONE;
  int code = 0;
  int systemError = 0;
  unsigned volume = 0;
  std::string entry;
  std::string detail;
  std::string text;
};

// Entry details of the extension, for the header read in a step.
struct Details {
  unsigned kind = RAR_ENTRY_FILE;
  uint64_t dictionarySize = 0;
  unsigned hashKind = RAR_HASH_NONE;
  std::array<uint8_t, 32> hash{};
  unsigned timeFlags = 0;
  int64_t mtime = 0;
  unsigned mtimeNs = 0;
  unsigned volume = 0;
  unsigned format = 0;
  std::string linkTarget;
  std::optional<std::string> outputName;  // unset: the stored name, as for any plain name
};

// A call the engine makes to the registered callback.
struct CallbackCall {
  unsigned msg = UCM_PROCESSDATA;
  intptr_t p2 = 0;         // request kind, byte count, or password buffer size
  std::string volumeName;  // UCM_CHANGEVOLUME: the name the buffer starts with
};

struct Entry {
  std::string name;
  std::u16string nameW;
  uint32_t flags = 0;
  uint64_t packSize = 0;
  uint64_t unpSize = 0;
  uint32_t hostOS = RAR_HOST_WINDOWS;
  uint32_t crc = 0;
  uint32_t fileTime = 0;
  uint32_t unpVer = 29;
  uint32_t method = 0x33;
  uint32_t attr = 0x20;
  uint32_t cmtSize = 0;
};

// One header read and the process call that follows it.
struct Step {
  Entry entry;
  int readResult = 0;
  std::vector<CallbackCall> duringRead;
  int processResult = 0;
  std::vector<CallbackCall> duringProcess;
  // Details extension: the reasons behind failing results, the header's
  // details, and notices recorded while the entry is processed.
  std::optional<Reason> readReason;
  std::optional<Reason> processReason;
  std::optional<Details> details;
  std::vector<Reason> notices;
};

// What one open of the archive replays.
struct Pass {
  bool openFails = false;
  unsigned archiveFlags = 0;
  unsigned cmtState = RAR_CMT_NONE;
  std::string comment;  // written into the comment buffer
  std::vector<Step> steps;
  int endResult = ERAR_END_ARCHIVE;  // every read after the last step
  int closeResult = 0;
  std::optional<Reason> openReason;  // details extension: why the open failed
};

// The n-th open replays passes[n], the last one again once they run out.
struct Script {
  std::vector<Pass> passes{Pass{}};
};

struct OpenCall {
  unsigned mode = 0;
  std::string arcName;
  bool arcNameWNull = true;
  bool cmtBufNull = true;
  unsigned cmtBufSize = 0;
  unsigned cmtStateIn = 0;
};

struct ProcessCall {
  std::string entry;  // name of the entry last read on that handle
  int operation = -1;
  std::optional<std::string> destPath;
  std::optional<std::string> destName;
};

struct CallbackResult {
  unsigned msg = 0;
  intptr_t p2 = 0;
  int result = 0;
  std::string buffer;  // the buffer's text (up to its NUL or its size) after the call
  bool bufferUnchanged = true;
  bool terminated = true;   // a NUL within the buffer's size
  bool guardIntact = true;  // nothing written past the buffer
};

struct Record {
  std::vector<std::string> log;  // every entry-point call, in order
  std::vector<OpenCall> opens;
  std::vector<ProcessCall> processes;
  std::vector<std::string> passwordsSet;
  std::vector<CallbackResult> callbacks;
  int versionQueries = 0;
  int openHandles = 0;
  std::vector<std::string> misuse;  // calls the component must never make
};

}  // namespace scripted

extern "C" {
using ScriptedEngineLoadFn = void (*)(const scripted::Script*);
using ScriptedEngineRecordFn = const scripted::Record* (*)();
}
