// What a failure means to the person running the program: the exit code it
// counts as, and one line that says what happened and what to do. Built from
// the component's reason where the engine gives one, else from the code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exit_codes.hpp"
#include "RAR.hpp"

namespace vellumox::cli {

struct FailureContext {
  bool encrypted = false;  // the entry concerned (or, without one, the archive) is encrypted
  std::optional<std::string> passwordFile;
};

struct Explanation {
  Exit category;
  std::string message;
};

// Nothing when the reason says no more than its code (Kind NONE).
std::optional<Explanation> explainReason(const TRARReason& reason, const FailureContext& context);

// From the interface's code alone (11..21, or 99).
Explanation explainCode(int32_t code, const FailureContext& context);

}  // namespace vellumox::cli
