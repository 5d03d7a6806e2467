// The line of a step while it runs. On a terminal the line shows how long the
// step has been running, redrawn about once a second, and its final duration
// when the step ends; anywhere else (a pipe, a file, a parallel worker whose
// output is held back) it is printed once, exactly as given. Either way the
// log gets the line as given and, when the step ends, a record of how long
// it took.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace gorv {

class IOStreams;

// Where a step timer reads the time, and how often a line on screen is
// redrawn (in real time).
struct StepClock {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::chrono::milliseconds redrawEvery{1000};
};

class StepTimer {
 public:
  // `line` is a finished line ending in a line break; `name` says in the log
  // which step took how long ("Step B30ea6"). The line is drawn through the
  // status line of `io`.
  StepTimer(IOStreams& io, std::string line, std::string name, StepClock clock = {});
  ~StepTimer();
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

  // Ends the line; the time the step took. Later calls return the same.
  std::chrono::milliseconds Stop();

  // Whether steps started now on `io` would be timed on screen.
  static bool Live(IOStreams& io);

 private:
  std::chrono::milliseconds since() const;
  // Redraws the line about once a second until Stop.
  void tick();

  IOStreams& io_;
  StepClock clock_;
  std::string name_;
  std::chrono::steady_clock::time_point start_;
  bool live_ = false;
  std::string liveText_;  // the line without its line break
  std::mutex tickMu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread ticker_;
  bool stopped_ = false;
  std::chrono::milliseconds took_{0};
};

// While it lives, a timed line is taken off the screen and not redrawn: for
// prompts that write to the terminal themselves.
class StepTimerPause {
 public:
  explicit StepTimerPause(IOStreams& io);
  ~StepTimerPause();
  StepTimerPause(const StepTimerPause&) = delete;
  StepTimerPause& operator=(const StepTimerPause&) = delete;

 private:
  IOStreams& io_;
  bool paused_;
};

// "0.4s", "12.3s", "1m05s", "2h03m04s"; whole seconds when `tenths` is false
// ("0s", "12s").
std::string formatDuration(std::chrono::milliseconds duration, bool tenths = true);

}  // namespace gorv
