// The program's exit codes and the messages that turn the component's error
// codes into advice. The numbers are part of the documented interface (--help,
// the manual page): never renumber them.
#pragma once

#include <cstdint>
#include <string>

namespace vellumox::cli {

enum class Exit : int {
  Ok = 0,
  Usage = 1,          // bad options or arguments
  CannotOpen = 2,     // archive missing, unreadable, not an archive, or no engine
  MissingVolume = 3,  // a volume of a set is missing or cannot be opened
  Password = 4,       // password wrong or not given
  CorruptData = 5,    // damaged or truncated data or headers, checksum mismatch, unknown method
  WriteError = 6,     // an output file cannot be created or written
  Aborted = 7,        // interrupted, terminated, or stopped at a question
  OutOfMemory = 8,    // the archive asks for more memory than can be had
  NoSuchEntry = 9,    // a pattern selects no entry
  Failed = 10,        // any other failure of the engine
  Refused = 11,       // entries refused for safety: names or links that would leave the destination
};

inline int exitValue(Exit code) { return static_cast<int>(code); }

// The component's own code for "engine or archive cannot be opened".
inline constexpr int32_t kCantOpenCode = 99;

struct CodeAdvice {
  Exit category;
  const char* what;    // what failed
  const char* advice;  // what the person can do
};

// What to do when an archive needs more memory than the engine may take. The
// engine reads its limit from the environment each time an archive is opened.
inline constexpr const char* kMoreMemory =
    "if this machine has the memory, raise the engine's limit with VELLUMOX_MEMORY_LIMIT_MB (in MiB, default "
    "2048); otherwise close other programs or use a machine with more memory";

// The meaning of one of the interface's codes (11..21, or 99); an unknown code
// gets a generic answer rather than none.
CodeAdvice adviceFor(int32_t code);

// Exit codes in the order a failure outranks another when several happen.
int severity(Exit code);

}  // namespace vellumox::cli
