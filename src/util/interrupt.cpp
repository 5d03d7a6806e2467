#include "util/interrupt.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace gorv::util {

namespace {

std::atomic<int> requested{0};

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int signal) {
  requestInterrupt(signal);
}

}  // namespace

int interruptRequested() {
  return requested.load();
}

void requestInterrupt(int signal) {
  int none = 0;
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
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
  }
  return false;
}

InterruptibleScope::InterruptibleScope() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < 3; ++i) {
    ::sigaction(kSignals[i], &action, &previous_[i]);
  }
}

InterruptibleScope::~InterruptibleScope() {
  for (size_t i = 0; i < 3; ++i) {
    ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
}

}  // namespace gorv::util
