/*
 * Reads keys from the process's terminal and writes to it, switches raw mode on and off, and lets
 * a scripted terminal stand in. The order is terminal(), enterRaw, reads through nextByte, then
 * leaveRaw. The saved settings and signal actions are shared by the whole file, since a signal
 * handler has no object to find them through, so only one StdTerminal can be raw at a time.
 */
#include "forms/terminal.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "shell/io_streams.hpp"
#include "util/files.hpp"

namespace gorv::forms {

namespace {

// Saved for the signal handler, which may only touch plain data.
struct termios savedTermios;
// Nonzero while savedTermios holds settings that still have to be put back.
volatile sig_atomic_t termiosSaved = 0;

constexpr int kRestoreSignals[] = {SIGTERM, SIGHUP, SIGINT};
// Entry i belongs to kRestoreSignals[i], so this size must follow the length of that list.
struct sigaction previousActions[3];

// Puts the settings back, then lets the signal end the process by its default action. The signal
// stays blocked while its handler runs, so the raised one takes effect on return.
void restoreAndRaise(int sig) {
  if (termiosSaved != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

std::shared_ptr<Terminal>& replacement() {
  static std::shared_ptr<Terminal> terminal;
  return terminal;
}

}  // namespace

StdTerminal::~StdTerminal() {
  leaveRaw();
}

bool StdTerminal::isTerminal() const {
  return IOStreams::process().CanPrompt();
}

Result<void> StdTerminal::enterRaw() {
  if (raw_) {
    return {};
  }
  if (tcgetattr(STDIN_FILENO, &savedTermios) != 0) {
    return failf("cannot read the terminal settings: {}", std::strerror(errno));
  }
  struct termios raw = savedTermios;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_cflag |= CS8;
  // Output processing stays on, so "\n" still starts a new line.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  // A read waits for one byte with no timer of its own; readByte does its timeouts with poll.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Set before the handlers go in and the mode changes, so that a signal or a failed switch finds
  // something to restore.
  termiosSaved = 1;
  struct sigaction action {};
  action.sa_handler = restoreAndRaise;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
    sigaction(kRestoreSignals[i], &action, &previousActions[i]);
  }
  // Switching must keep typed-ahead input: pasted answers belong to the
  // questions that follow.
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) {
    // The calls in leaveRaw may overwrite errno.
    int saved = errno;
    leaveRaw();
    return failf("cannot switch the terminal to raw mode: {}", std::strerror(saved));
  }
  // Anything buffered must reach the screen before the prompt draws.
  std::fflush(stdout);
  raw_ = true;
  return {};
}

// Tests termiosSaved and not raw_, because enterRaw also calls this after a failed switch, when
// raw_ is still false.
void StdTerminal::leaveRaw() {
  if (termiosSaved == 0) {
    return;
  }
  tcsetattr(STDIN_FILENO, TCSADRAIN, &savedTermios);
  termiosSaved = 0;
  for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
    sigaction(kRestoreSignals[i], &previousActions[i], nullptr);
  }
  raw_ = false;
}

Result<int> StdTerminal::readByte(int timeoutMs) {
  if (timeoutMs >= 0) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    int ready;
    do {
      ready = poll(&fd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      return -1;
    }
  }
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) {
      return static_cast<int>(byte);
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 0) {
      return fail("the terminal was closed");
    }
    return failf("cannot read from the terminal: {}", std::strerror(errno));
  }
}

void StdTerminal::write(std::string_view bytes) {
  (void)util::writeAll(STDOUT_FILENO, bytes);
}

int StdTerminal::width() const {
  return IOStreams::process().TerminalWidth();
}

bool StdTerminal::colours() const {
  return IOStreams::process().ColourEnabled();
}

IOStreams* StdTerminal::sharedStreams() const {
  return &IOStreams::process();
}

Result<void> FakeTerminal::enterRaw() {
  raw_ = true;
  ++rawEntries_;
  return {};
}

void FakeTerminal::leaveRaw() {
  raw_ = false;
}

// A byte handed back is returned at once, whatever the timeout.
Result<int> Terminal::nextByte(int timeoutMs) {
  if (!handedBack_.empty()) {
    int byte = handedBack_.back();
    handedBack_.pop_back();
    return byte;
  }
  return readByte(timeoutMs);
}

void Terminal::handBack(int byte) {
  handedBack_.push_back(byte);
}

Result<int> FakeTerminal::readByte(int timeoutMs) {
  if (next_ < keys_.size()) {
    // Going through unsigned char makes the byte 0xFF come out as 255, not as the -1 that means a
    // timeout.
    return static_cast<unsigned char>(keys_[next_++]);
  }
  if (timeoutMs >= 0) {
    return -1;
  }
  return fail("no more keys");
}

// Looks up the replacement on each call, so do not keep the reference across
// setTerminalForTesting: the swap may destroy the object behind it.
Terminal& terminal() {
  if (replacement()) {
    return *replacement();
  }
  static StdTerminal real;
  return real;
}

void setTerminalForTesting(std::shared_ptr<Terminal> terminal) {
  replacement() = std::move(terminal);
}

}  // namespace gorv::forms
