/*
 * Turns stop signals into a flag that can be polled and a byte on a pipe that can be waited for.
 * The handler records the first signal in `requested` and writes its number to the pipe of the
 * innermost StopSignals, where `wait` or `take` reads it. A StopSignals saves the previous
 * handlers, mask and pipe when built and puts them back on release, so nested ones must end in
 * reverse order. With onlyWhilePolling the signals stay blocked except inside `poll`, and `take`
 * collects those still pending.
 */
#include "util/interrupt.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

namespace gorv::util {

namespace {

// 0 means no request. The first signal stays for the rest of the process: nothing sets this back.
std::atomic<int> requested{0};
// The write end of the innermost StopSignals' pipe, or -1.
std::atomic<int> wakeFd{-1};

// The position here is also the index into previous_, so the order must be the same when handlers
// are installed and restored.
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int signal) {
  // The handler may run between a failed system call and the check of its errno, so the value is
  // put back at the end.
  int saved = errno;
  requestInterrupt(signal);
  if (int fd = wakeFd.load(); fd >= 0) {
    auto byte = static_cast<unsigned char>(signal);
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) {
    sigaddset(&set, signal);
  }
  return set;
}

// A zero byte on the pipe stands for stopWaiting().
constexpr unsigned char kStopWaiting = 0;

}  // namespace

int interruptRequested() {
  return requested.load();
}

void requestInterrupt(int signal) {
  int none = 0;
  // The exchange succeeds only while the value is 0, so a later signal does not replace the first.
  requested.compare_exchange_strong(none, signal);
}

bool sleepUnlessInterrupted(std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  auto until = Clock::now() + duration;
  while (interruptRequested() == 0) {
    auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) {
      return true;
    }
    // sleep_for goes on sleeping after a signal, so the wait is cut into slices of at most 100 ms
    // and the flag tested between them: 250 ms becomes about 100, 100 and 50.
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
  }
  return false;
}

StopSignals::StopSignals(Options options) {
  if (::pipe2(pipe_, O_CLOEXEC) == 0) {
    // A handler never blocks on a full pipe; the reader waits with poll.
    (void)::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    (void)::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
  } else {
    pipe_[0] = pipe_[1] = -1;
  }
  if (options.onlyWhilePolling) {
    sigset_t set = stopSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, &previousMask_);
    blocked_ = true;
  }
  // Set before the handlers are installed, so the first signal already finds this pipe. When the
  // pipe could not be made this is -1, and signals are recorded in the flag alone.
  previousWakeFd_ = wakeFd.exchange(pipe_[1]);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART a blocking call that a signal interrupts can return with EINTR, which lets
  // its caller notice the request.
  action.sa_flags = options.restartCalls ? SA_RESTART : 0;
  for (size_t i = 0; i < 3; ++i) {
    ::sigaction(kSignals[i], &action, &previous_[i]);
  }
  installed_ = true;
}

StopSignals::~StopSignals() {
  // The handlers must be gone before the pipe is closed, or a signal could write to a descriptor
  // number already in use for something else.
  release();
  for (int& fd : pipe_) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
}

void StopSignals::release() {
  if (!installed_) {
    return;
  }
  if (blocked_) {
    // A signal held back during the shutdown comes in here, while this
    // handler still stands: the caller already answers the first one.
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    blocked_ = false;
  }
  for (size_t i = 0; i < 3; ++i) {
    ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  wakeFd.store(previousWakeFd_);
  installed_ = false;
}

int StopSignals::take() {
  int first = 0;
  unsigned char bytes[64];
  ssize_t n;
  // Reads until the pipe is empty, which works because its read end does not block. Zero bytes
  // from stopWaiting are passed over, and bytes after the first signal are discarded.
  while (pipe_[0] >= 0 && (n = ::read(pipe_[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n && first == 0; ++i) {
      first = bytes[i];
    }
  }
  if (blocked_) {
    // Signals held back since the last poll count as well, as they came.
    sigset_t set = stopSignalSet();
    timespec now{};
    // The zero timeout takes pending signals without waiting. Signals taken this way do not run
    // the handler, so the request is recorded by hand.
    for (int signal; (signal = ::sigtimedwait(&set, nullptr, &now)) > 0;) {
      requestInterrupt(signal);
      if (first == 0) {
        first = signal;
      }
    }
  }
  return first;
}

int StopSignals::wait() {
  if (pipe_[0] < 0) {
    return 0;
  }
  for (;;) {
    pollfd fds{pipe_[0], POLLIN, 0};
    if (::poll(&fds, 1, -1) < 0 && errno != EINTR) {
      return 0;
    }
    unsigned char byte = kStopWaiting;
    // When poll was interrupted there may be nothing to read yet; EAGAIN then leads back to poll.
    ssize_t n = ::read(pipe_[0], &byte, 1);
    if (n == 1) {
      return byte;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return 0;
    }
  }
}

void StopSignals::stopWaiting() {
  if (pipe_[1] >= 0) {
    (void)!::write(pipe_[1], &kStopWaiting, 1);
  }
}

int StopSignals::poll(pollfd* fds, nfds_t count, int timeoutMs) {
  if (!blocked_) {
    return ::poll(fds, count, timeoutMs);
  }
  timespec timeout{};
  // A negative timeout leaves this null, which makes ppoll wait without limit. 1500 ms becomes 1 s
  // and 500000000 ns.
  timespec* limit = nullptr;
  if (timeoutMs >= 0) {
    timeout.tv_sec = timeoutMs / 1000;
    timeout.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    limit = &timeout;
  }
  // ppoll puts the old mask in place and starts waiting in one step, so a signal cannot arrive
  // between the two and go unnoticed until the timeout.
  return ::ppoll(fds, count, limit, &previousMask_);
}

}  // namespace gorv::util
