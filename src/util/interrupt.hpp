// A stop asked for by the user (Ctrl-C) or the system (SIGTERM, SIGHUP) while
// work runs that can end its parts cleanly: a remote command returns early,
// a wait is cut short, and the caller says where the run stopped.
#pragma once

#include <poll.h>

#include <chrono>
#include <csignal>

namespace gorv::util {

// The signal that asked for the stop, or 0.
int interruptRequested();
// Asks for the stop (from a signal handler too); the first signal is kept.
void requestInterrupt(int signal);

// Waits for `duration`; false when a stop was asked for before it passed.
bool sleepUnlessInterrupted(std::chrono::milliseconds duration);

// While it lives, SIGINT, SIGTERM and SIGHUP do not end the process: each asks
// for the stop (interruptRequested) and wakes fd(), so that a thread or an
// event loop can answer it. The innermost one alive is woken; the previous
// handlers (and signal mask) come back with release() or the destructor.
class StopSignals {
 public:
  struct Options {
    // Interrupted system calls resume instead of failing with EINTR.
    bool restartCalls = false;
    // The signals wait, blocked on the calling thread and on the threads it
    // starts afterwards, until poll() lets them in.
    bool onlyWhilePolling = false;
  };

  StopSignals() : StopSignals(Options{}) {}
  explicit StopSignals(Options options);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable once a signal came.
  int fd() const { return pipe_[0]; }
  // The first signal that came since the last call, or 0; takes them all.
  int take();
  // Blocks until a signal comes (its number) or stopWaiting() is called (0).
  int wait();
  void stopWaiting();
  // poll(2) during which the signals held back by onlyWhilePolling come in.
  int poll(pollfd* fds, nfds_t count, int timeoutMs);
  // The previous handlers and mask come back; signals end the process again.
  void release();

 private:
  int pipe_[2] = {-1, -1};
  int previousWakeFd_ = -1;
  bool installed_ = false;
  bool blocked_ = false;
  sigset_t previousMask_{};
  struct sigaction previous_[3];
};

}  // namespace gorv::util
