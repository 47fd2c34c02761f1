// An extraction through the engine's entry points in a child process, so a
// crash, a hang or runaway memory is reported instead of taking the test
// program down.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/engine_client.hpp"

namespace vellumox::testing {

struct IsolatedRun {
  bool exited = false;  // the child finished on its own
  bool timedOut = false;
  int signal = 0;          // the signal that ended it, if any
  int exitStatus = 0;      // non-zero: e.g. a sanitizer's report
  std::vector<int> codes;  // open result, each entry's code, the end code
  std::string describe() const;
};
// `inChild` runs in the child before the extraction (dropping privileges,
// limits); when it returns false the child exits with status 3. With
// `killOnData` the child dies (SIGKILL) at its first data-processed report.
IsolatedRun extractIsolated(const std::filesystem::path& archive, const std::filesystem::path& dest,
                            std::chrono::milliseconds limit, size_t addressSpaceLimit,
                            const std::function<bool()>& inChild = {}, bool killOnData = false);

}  // namespace vellumox::testing
