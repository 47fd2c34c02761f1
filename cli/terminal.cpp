#include "terminal.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace vellumox::cli {
namespace {

volatile sig_atomic_t gStopSignal = 0;
// The terminal state to restore if a signal arrives while echo is off.
volatile sig_atomic_t gEchoOff = 0;
int gTtyFd = -1;
struct termios gSavedTermios;

void onStopSignal(int signalNumber) {
  if (gEchoOff) {
    tcsetattr(gTtyFd, TCSAFLUSH, &gSavedTermios);
    gEchoOff = 0;
  }
  if (signalNumber == SIGPIPE) {
    // Every later write to the closed pipe raises it again: the first one counts.
    if (!gStopSignal) gStopSignal = SIGPIPE;
    return;
  }
  if (gStopSignal && gStopSignal != SIGPIPE) {
    // The second request: stop now, the way the signal itself would.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    return;
  }
  gStopSignal = signalNumber;
}

class Tty {
 public:
  Tty() : fd_(open("/dev/tty", O_RDWR | O_CLOEXEC)) {}
  ~Tty() {
    if (fd_ >= 0) close(fd_);
  }
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;
  int fd() const { return fd_; }

  void write(const std::string& text) const {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // A stop signal interrupts the read (the handlers do not restart it).
  std::optional<std::string> readLine() const {
    std::string line;
    char c;
    for (;;) {
      const ssize_t n = ::read(fd_, &c, 1);
      if (n < 0 && errno == EINTR && !stopRequested()) continue;
      if (n <= 0 || stopRequested()) {
        if (stopRequested()) {
          write("\n");
          return std::nullopt;
        }
        if (line.empty()) return std::nullopt;
        break;
      }
      if (c == '\n') break;
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  int fd_;
};

// Echo off for as long as it lives.
class NoEcho {
 public:
  explicit NoEcho(int fd) {
    if (tcgetattr(fd, &gSavedTermios) != 0) return;
    struct termios quiet = gSavedTermios;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    gTtyFd = fd;
    gEchoOff = 1;
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) gEchoOff = 0;
  }
  ~NoEcho() {
    if (gEchoOff) tcsetattr(gTtyFd, TCSAFLUSH, &gSavedTermios);
    gEchoOff = 0;
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;
};

}  // namespace

bool canAsk() {
  if (!isatty(STDIN_FILENO)) return false;
  Tty tty;
  return tty.fd() >= 0;
}

std::optional<std::string> askLine(const std::string& prompt) {
  if (stopRequested()) return std::nullopt;
  Tty tty;
  if (tty.fd() < 0) return std::nullopt;
  tty.write(prompt);
  return tty.readLine();
}

std::optional<std::string> askHidden(const std::string& prompt) {
  if (stopRequested()) return std::nullopt;
  Tty tty;
  if (tty.fd() < 0) return std::nullopt;
  tty.write(prompt);
  NoEcho noEcho(tty.fd());
  return tty.readLine();
}

void installStopHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a question waiting for an answer must return.
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&action.sa_mask, signalNumber);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(signalNumber, &action, nullptr);
  // Past a file size limit a write then fails and is reported, instead of ending the program mid-file.
  signal(SIGXFSZ, SIG_IGN);
}

bool stopRequested() { return gStopSignal != 0; }

std::string stopCause() {
  switch (gStopSignal) {
    case SIGINT: return "interrupted";
    case SIGTERM: return "terminated";
    case SIGHUP: return "the terminal hung up";
    case SIGQUIT: return "quit";
    case SIGPIPE: return "the output pipe was closed";
    default: return "stopped";
  }
}

void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

}  // namespace vellumox::cli
