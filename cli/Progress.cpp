/*
 * Draws one status line on standard error, rewriting it in place, and formats byte counts for it.
 * Update turns the running totals into a bar, a percentage and an average speed, then gives what
 * is left of the terminal's width to the tail of the name. Update and Clear share drawn_, which
 * tells whether a line is on screen, so clearing twice prints nothing more.
 */
#include "Progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace vellumox::cli {
namespace {

int TerminalWidth() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) return size.ws_col;
  return 80;
}

// The name's tail, so the part that tells files apart stays visible; cut on a
// UTF-8 character boundary.
std::string TailOf(const std::string& Name, size_t Width) {
  if (Name.size() <= Width) return Name;
  // Three bytes go to the dots: a 10-byte name in a Width of 8 starts at 10 - 5 = 5, giving 3 + 5
  // = 8 bytes.
  size_t from = Name.size() - (Width > 3 ? Width - 3 : 0);
  while (from < Name.size() && (static_cast<unsigned char>(Name[from]) & 0xC0) == 0x80) ++from;
  return "..." + Name.substr(from);
}

}  // namespace

std::string HumanSize(uint64_t Bytes) {
  char text[32];
  if (Bytes < 1000) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(Bytes));
  } else {
    const char* units[] = {"kB", "MB", "GB", "TB", "PB"};
    // For 1500000 bytes, value starts at 1500 and one more division gives 1.5, printed as "1.50
    // MB".
    double value = static_cast<double>(Bytes) / 1000.0;
    int unit = 0;
    while (value >= 1000.0 && unit < 4) {
      value /= 1000.0;
      ++unit;
    }
    std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  }
  return text;
}

ProgressBar::ProgressBar(bool Enabled) : enabled_(Enabled), start_(Clock::now()), lastDraw_() {}

ProgressBar::~ProgressBar() { Clear(); }

double ProgressBar::Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void ProgressBar::Update(uint64_t Done, uint64_t Total, const std::string& Name) {
  if (!enabled_) return;
  const auto now = Clock::now();
  // The first draw and one where Done has reached Total skip the 100 ms limit, so the final state
  // is shown.
  if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100) && Done < Total) return;
  lastDraw_ = now;

  const double fraction = Total > 0 ? std::min(1.0, static_cast<double>(Done) / static_cast<double>(Total)) : 0.0;
  const double seconds = std::max(Seconds(), 1e-3);
  const uint64_t speed = static_cast<uint64_t>(static_cast<double>(Done) / seconds);

  constexpr int kBarWidth = 24;
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');

  char numbers[96];
  std::snprintf(numbers, sizeof numbers, " %3d%%  %s / %s  %s/s  ", static_cast<int>(fraction * 100),
                HumanSize(Done).c_str(), HumanSize(Total).c_str(), HumanSize(speed).c_str());
  std::string line = "[" + bar + "]" + numbers;
  // One column stays free: a full line could wrap, and \r would then no longer reach its start.
  const size_t width = static_cast<size_t>(TerminalWidth()) - 1;
  if (line.size() < width) line += TailOf(Name, width - line.size());
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Clear() {
  if (!enabled_ || !drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace vellumox::cli
