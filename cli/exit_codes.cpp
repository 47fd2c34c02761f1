/*
 * Translates the engine's numeric codes into an exit category with fixed texts, and ranks the
 * categories for runs with several failures. The texts are string literals, so a CodeAdvice can be
 * copied and kept without owning anything.
 */
#include "exit_codes.hpp"

#include "vellumox/rar_interface.h"

namespace vellumox::cli {

CodeAdvice adviceFor(int32_t code) {
  switch (code) {
    case ERAR_NO_MEMORY: return {Exit::OutOfMemory, "not enough memory", kMoreMemory};
    case ERAR_BAD_DATA:
      return {Exit::CorruptData, "damaged data (checksum mismatch)",
              "the archive is damaged or incomplete; download or copy it again"};
    case ERAR_BAD_ARCHIVE:
      return {Exit::CorruptData, "damaged archive headers", "the archive is damaged; download or copy it again"};
    case ERAR_UNKNOWN_FORMAT:
      return {Exit::CorruptData, "unknown archive format or compression method",
              "the archive is damaged, or it uses a method or version this program does not know"};
    // This code concerns a volume of a set, whereas kCantOpenCode below concerns the archive
    // itself, so the two lead to different exit codes.
    case ERAR_EOPEN:
      return {Exit::MissingVolume, "a volume cannot be opened",
              "put every volume of the set into the same folder as the first one, with its original name"};
    case ERAR_ECREATE:
      return {Exit::WriteError, "an output file cannot be created",
              "check that the destination folder exists, is writable and is not full"};
    case ERAR_ECLOSE:
      return {Exit::WriteError, "a file cannot be closed", "check the destination's free space and try again"};
    case ERAR_EREAD:
      return {Exit::CorruptData, "the archive cannot be read", "check that the file is complete and readable"};
    case ERAR_EWRITE:
      return {Exit::WriteError, "an output file cannot be written",
              "the destination is full or not writable; free space or choose another folder with -o"};
    case ERAR_SMALL_BUF:
      return {Exit::Failed, "a buffer was too small for the archive comment", "report this as a bug"};
    case ERAR_UNKNOWN:
      return {Exit::Failed, "the engine stopped", "see the messages above; if there are none, report this as a bug"};
    case kCantOpenCode:
      return {Exit::CannotOpen, "not a RAR archive, or a damaged one",
              "check the file; for a multi-volume set, give its first volume"};
    default: return {Exit::Failed, "unexpected engine failure", "report this as a bug"};
  }
}

// The rank is independent of the exit number: MissingVolume exits with 3 but ranks 8, while
// CorruptData exits with 5 and ranks 3, so a missing volume outranks damaged data. Ranks must stay
// distinct, or two categories would tie.
int severity(Exit code) {
  switch (code) {
    case Exit::Ok: return 0;
    case Exit::Refused: return 1;
    case Exit::Failed: return 2;
    case Exit::CorruptData: return 3;
    case Exit::NoSuchEntry: return 4;
    case Exit::WriteError: return 5;
    case Exit::OutOfMemory: return 6;
    case Exit::CannotOpen: return 7;
    case Exit::MissingVolume: return 8;
    case Exit::Password: return 9;  // a wrong password shows as damaged data: it explains that
    case Exit::Aborted: return 10;
    case Exit::Usage: return 11;
  }
  // The switch has no default, which lets a compiler warn when a new Exit value lacks a rank. A
  // value outside the enumeration ranks like Failed.
  return 2;
}

}  // namespace vellumox::cli
