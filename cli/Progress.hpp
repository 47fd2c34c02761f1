// A one-line progress bar with speed on standard error, redrawn at most ten
// times a second. Shown only when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vellumox::cli {

class ProgressBar {
 public:
  explicit ProgressBar(bool Enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(uint64_t Done, uint64_t Total, const std::string& Name);
  // Clears the line so that a message can be printed in its place.
  void Clear();
  double Seconds() const;

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

// "1.5 MB", "312 kB", "17 B": decimal units.
std::string HumanSize(uint64_t Bytes);

}  // namespace vellumox::cli
