// A one-line progress bar with speed on standard error, redrawn at most ten
// times a second. Shown only when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vellumox::cli {

class ProgressBar {
 public:
  explicit ProgressBar(bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // `name` is printed as it is: pass it through printable() first.
  void update(uint64_t done, uint64_t total, const std::string& name);
  // Clears the line so that a message can be printed in its place.
  void clear();
  double seconds() const;

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

// "1.5 MB", "312 kB", "17 B": decimal units.
std::string humanSize(uint64_t bytes);

}  // namespace vellumox::cli
