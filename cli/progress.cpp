/*
 * Draws a single status line on standard error and rewrites it in place. update() may be called as
 * often as the caller likes, as it drops calls that come too soon; clear() wipes the line before
 * other text is printed, and the next update() then draws again at once.
 */
#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace vellumox::cli {
namespace {

int terminalWidth() {
  struct winsize size {};
  // The call fails when standard error is no terminal, and a width under 40 is not used; both give
  // 80.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) return size.ws_col;
  return 80;
}

// The name's tail, so the part that tells files apart stays visible; cut on a
// UTF-8 character boundary.
std::string tailOf(const std::string& name, size_t width) {
  if (name.size() <= width) return name;
  // Three columns go to the dots: a 20-byte name in a width of 10 keeps its last 7 bytes, or fewer
  // when the cut moves forward to a character boundary.
  size_t from = name.size() - (width > 3 ? width - 3 : 0);
  while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
  return "..." + name.substr(from);
}

}  // namespace

std::string humanSize(uint64_t bytes) {
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    const char* units[] = {"kB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    // Stops at the last unit, so the index stays inside the array however large the value is.
    while (value >= 1000.0 && unit < 4) {
      value /= 1000.0;
      ++unit;
    }
    // Keeps about three significant digits: 1536 gives "1.54 kB", 45600 "45.6 kB" and 312000 "312
    // kB".
    std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  }
  return text;
}

ProgressBar::ProgressBar(bool enabled) : enabled_(enabled), start_(Clock::now()), lastDraw_() {}

ProgressBar::~ProgressBar() { clear(); }

double ProgressBar::seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void ProgressBar::update(uint64_t done, uint64_t total, const std::string& name) {
  if (!enabled_) return;
  const auto now = Clock::now();
  // The first draw and the final one, where done reaches total, are never skipped, so the bar does
  // not stop short of its end.
  if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100) && done < total) return;
  lastDraw_ = now;

  const double fraction = total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
  // The floor of a millisecond avoids dividing by zero on an immediate first call.
  const double elapsed = std::max(seconds(), 1e-3);
  const uint64_t speed = static_cast<uint64_t>(static_cast<double>(done) / elapsed);

  constexpr int kBarWidth = 24;
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');

  char numbers[96];
  std::snprintf(numbers, sizeof numbers, " %3d%%  %s / %s  %s/s  ", static_cast<int>(fraction * 100),
                humanSize(done).c_str(), humanSize(total).c_str(), humanSize(speed).c_str());
  std::string line = "[" + bar + "]" + numbers;
  // One column stays free so that the line does not wrap, which "\r" could not undo.
  const size_t width = static_cast<size_t>(terminalWidth()) - 1;
  if (line.size() < width) line += tailOf(name, width - line.size());
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::clear() {
  if (!enabled_ || !drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace vellumox::cli
