// A stop asked for by the user (Ctrl-C) or the system (SIGTERM, SIGHUP) while
// work runs that can end its parts cleanly: a remote command returns early,
// a wait is cut short, and the caller says where the run stopped.
#pragma once

#include <chrono>
#include <csignal>

namespace gorv::util {

// The signal that asked for the stop, or 0.
int interruptRequested();
// Asks for the stop (from a signal handler too); the first signal is kept.
void requestInterrupt(int signal);

// Waits for `duration`; false when a stop was asked for before it passed.
bool sleepUnlessInterrupted(std::chrono::milliseconds duration);

// While it lives, SIGINT, SIGTERM and SIGHUP ask for the stop instead of
// ending the process; the previous handlers come back afterwards.
class InterruptibleScope {
 public:
  InterruptibleScope();
  ~InterruptibleScope();
  InterruptibleScope(const InterruptibleScope&) = delete;
  InterruptibleScope& operator=(const InterruptibleScope&) = delete;

 private:
  struct sigaction previous_[3];
};

}  // namespace gorv::util
