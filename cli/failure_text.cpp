/*
 * Turns an engine failure into an exit category and a one-line message. explainReason works from
 * the detailed reason and returns nothing for kinds it does not handle; explainCode works from the
 * bare code and has an answer for any value. Text and details taken from the reason pass through
 * printable or quote before they join a message.
 */
#include "failure_text.hpp"

#include "safe_text.hpp"

namespace vellumox::cli {
namespace {

constexpr const char* kGetItAgain = "download or copy it again";

// The engine's own line when it gave one, else `fallback`.
std::string what(const TRARReason& reason, const char* fallback) {
  // Only the engine's text goes through printable; the fallbacks are literals from this code.
  return reason.Text.empty() ? fallback : printable(reason.Text);
}

// In an encrypted entry a wrong password can look like damage, so the damage messages mention
// both. The hint brings its own "; " because it is appended to a finished sentence, and it is
// empty when nothing is encrypted.
std::string passwordHint(const FailureContext& context) {
  return context.encrypted ? "; if the password may be wrong, check it" : "";
}

}  // namespace

std::optional<Explanation> explainReason(const TRARReason& reason, const FailureContext& context) {
  switch (reason.Kind) {
    case RAR_REASON_NOT_RAR: {
      // The message has to name the problem even when the engine's words do not: "bad signature"
      // becomes "not a RAR archive: bad signature", while a text that already holds the phrase is
      // not given it twice.
      const std::string text = what(reason, "not a RAR archive");
      return Explanation{Exit::CannotOpen,
                         text.find("not a RAR archive") != std::string::npos ? text : "not a RAR archive: " + text};
    }
    case RAR_REASON_TRUNCATED: {
      // Same approach with "ends early". Without engine text the result is "the archive ends
      // early; the file is incomplete: download or copy it again".
      const std::string text = what(reason, "the archive ends early");
      return Explanation{Exit::CorruptData,
                         (text.find("ends early") != std::string::npos ? text : "the archive ends early: " + text) +
                             "; the file is incomplete: " + kGetItAgain};
    }
    case RAR_REASON_DAMAGED_HEADER:
      return Explanation{Exit::CorruptData, what(reason, "a header is damaged") + "; " + kGetItAgain};
    case RAR_REASON_VOLUME_MISSING:
      return Explanation{Exit::MissingVolume,
                         "volume " + quote(reason.Detail) +
                             " is missing: put every volume of the set into the folder of the first one"};
    case RAR_REASON_WRONG_VOLUME:
      // The detail is optional here; when it is empty the brackets are left out too.
      return Explanation{Exit::MissingVolume, what(reason, "not a volume of this set") +
                                                  (reason.Detail.empty() ? "" : " (" + quote(reason.Detail) + ")") +
                                                  ": put the right volumes of the set side by side"};
    case RAR_REASON_NOT_FIRST_VOLUME:
      return Explanation{Exit::MissingVolume, "not the first volume of a set: start from " + quote(reason.Detail) +
                                                  ", with every volume in its folder"};
    case RAR_REASON_OPEN_FAILED: return Explanation{Exit::CannotOpen, what(reason, "cannot be opened")};
    case RAR_REASON_READ_FAILED:
      return Explanation{Exit::CorruptData,
                         what(reason, "cannot be read") + ": check the disk, or copy the file again"};
    case RAR_REASON_CHECKSUM:
      // For an encrypted entry without engine text this reads "checksum mismatch; download or copy
      // it again; if the password may be wrong, check it".
      return Explanation{Exit::CorruptData,
                         what(reason, "checksum mismatch") + "; " + kGetItAgain + passwordHint(context)};
    case RAR_REASON_BAD_DATA:
      return Explanation{Exit::CorruptData, what(reason, "damaged data") + "; " + kGetItAgain + passwordHint(context)};
    case RAR_REASON_WRONG_PASSWORD:
      // The password file is named only when one was used, to point at the place to correct.
      return Explanation{Exit::Password,
                         what(reason, "wrong password") + ": check the password" +
                             (context.passwordFile ? " in " + quote(*context.passwordFile) : std::string())};
    case RAR_REASON_PASSWORD_NEEDED:
      return Explanation{Exit::Password,
                         "a password is needed: give it with --password-file FILE, or run on a terminal to be asked "
                         "for it"};
    case RAR_REASON_UNSUPPORTED:
      return Explanation{Exit::CorruptData, what(reason, "not supported") + ": this program cannot unpack it"};
    case RAR_REASON_NO_MEMORY:
      // kMoreMemory is shared with adviceFor, so the advice is the same whether the failure came
      // with a reason or only a code.
      return Explanation{Exit::OutOfMemory, what(reason, "not enough memory") + ": " + kMoreMemory};
    case RAR_REASON_DISK_FULL:
      return Explanation{Exit::WriteError,
                         what(reason, "disk full") + ": free some space, or extract elsewhere with -o"};
    // Both kinds have the same remedy, another folder, so they share one message.
    case RAR_REASON_PERMISSION:
    case RAR_REASON_READ_ONLY:
      return Explanation{Exit::WriteError,
                         what(reason, "cannot write there") + ": extract into a folder you may write to, with -o"};
    case RAR_REASON_NAME_TOO_LONG:
      return Explanation{Exit::WriteError,
                         what(reason, "name too long") + ": extract into a shorter folder, or use --flat"};
    case RAR_REASON_WRITE_FAILED:
      return Explanation{Exit::WriteError, what(reason, "cannot be written") + ": check the destination"};
    case RAR_REASON_IN_THE_WAY:
      return Explanation{Exit::WriteError,
                         what(reason, "something else is in the way") + ": move it, or extract elsewhere with -o"};
    // Links that lead outside are Refused rather than WriteError: the destination could be
    // written, but the entry was not accepted.
    case RAR_REASON_LINK_OUTSIDE:
      return Explanation{Exit::Refused, reason.Detail.empty()
                                            ? std::string("not created: a link that leads outside the destination")
                                            : "not created: a link to " + quote(reason.Detail) +
                                                  ", which lies outside the destination"};
    case RAR_REASON_UNSAFE_NAME:
      return Explanation{Exit::Refused, what(reason, "not extracted: its name would leave the destination")};
    case RAR_REASON_STOPPED: return Explanation{Exit::Aborted, "stopped"};
    case RAR_REASON_ENGINE_MISSING:
      return Explanation{Exit::CannotOpen, "the RAR engine (" + printable(reason.Detail) +
                                               ") cannot be loaded: install it beside the program"};
    // An empty result tells the caller that the kind adds nothing, so that it can use explainCode
    // instead.
    default: return std::nullopt;
  }
}

Explanation explainCode(int32_t code, const FailureContext& context) {
  const CodeAdvice advice = adviceFor(code);
  std::string message = std::string(advice.what) + ": " + advice.advice;
  // ERAR_BAD_DATA is the code for a checksum mismatch, the case a wrong password can cause; the
  // other codes get no hint.
  if (code == ERAR_BAD_DATA) message += passwordHint(context);
  return {advice.category, message};
}

}  // namespace vellumox::cli
