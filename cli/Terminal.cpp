/*
 * Asks questions on /dev/tty and turns SIGINT and SIGTERM into a flag for the program to poll.
 * AskLine and AskHidden each open the terminal for one question and close it on return. AskHidden
 * also holds a NoEcho during the read, which shares the saved settings with the signal handler
 * through globals.
 */
#include "Terminal.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace vellumox::cli {
namespace {

volatile sig_atomic_t gInterrupted = 0;
// The terminal state to restore if an interrupt arrives while echo is off.
volatile sig_atomic_t gEchoOff = 0;
int gTtyFd = -1;
struct termios gSavedTermios;

void OnInterrupt(int Signal) {
  if (gEchoOff) tcsetattr(gTtyFd, TCSAFLUSH, &gSavedTermios);
  if (gInterrupted || gEchoOff) {
    // Second interrupt, or one while a question waits: stop now.
    signal(Signal, SIG_DFL);
    // The signal is blocked while its handler runs, so the default action takes effect once the
    // handler returns.
    raise(Signal);
    return;
  }
  gInterrupted = 1;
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

  void write(const std::string& Text) const {
    size_t done = 0;
    while (done < Text.size()) {
      const ssize_t n = ::write(fd_, Text.data() + done, Text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  std::optional<std::string> readLine() const {
    std::string line;
    char c;
    for (;;) {
      const ssize_t n = ::read(fd_, &c, 1);
      if (n <= 0) {
        // End of input or a failed read gives nothing only when no character came before it; a
        // bare Enter gives an empty string instead.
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
  explicit NoEcho(int Fd) {
    if (tcgetattr(Fd, &gSavedTermios) != 0) return;
    struct termios quiet = gSavedTermios;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    gTtyFd = Fd;
    // Set after the descriptor and saved settings but before echo goes off, so a signal in between
    // can already restore them.
    gEchoOff = 1;
    if (tcsetattr(Fd, TCSAFLUSH, &quiet) != 0) gEchoOff = 0;
  }
  ~NoEcho() {
    if (gEchoOff) tcsetattr(gTtyFd, TCSAFLUSH, &gSavedTermios);
    gEchoOff = 0;
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;
};

}  // namespace

bool CanAsk() {
  if (!isatty(STDIN_FILENO)) return false;
  Tty tty;
  return tty.fd() >= 0;
}

std::optional<std::string> AskLine(const std::string& Prompt) {
  Tty tty;
  if (tty.fd() < 0) return std::nullopt;
  tty.write(Prompt);
  return tty.readLine();
}

std::optional<std::string> AskHidden(const std::string& Prompt) {
  Tty tty;
  if (tty.fd() < 0) return std::nullopt;
  tty.write(Prompt);
  // Declared after tty and so destroyed before it: echo comes back while the descriptor is still
  // open.
  NoEcho noEcho(tty.fd());
  return tty.readLine();
}

void InstallInterruptHandler() {
  struct sigaction action;
  // Zeroed flags leave out SA_RESTART, so a first Ctrl-C during AskLine makes the waiting read
  // fail and ends the question.
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return gInterrupted != 0; }

void Wipe(std::string& Secret) {
  // Through a volatile pointer the compiler may not drop these writes, though the bytes are never
  // read again.
  volatile char* p = Secret.data();
  for (size_t i = 0; i < Secret.size(); ++i) p[i] = 0;
  Secret.clear();
}

}  // namespace vellumox::cli
