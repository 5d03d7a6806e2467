/*
 * Runs a step's on-screen timer: the constructor hands the status line a callback that builds the
 * text, and a ticker thread asks for redraws. Stop joins that thread before releasing the line,
 * then prints and logs the duration. The destructor calls Stop too, so the callback's captured
 * pointer does not outlive the timer.
 */
#include "shell/step_timer.hpp"

#include "shell/color.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "shell/status_line.hpp"
#include "util/ansi.hpp"
#include "util/strings.hpp"

namespace gorv {

StepTimer::StepTimer(IOStreams& io, std::string line, std::string name, StepClock clock)
    : io_(io), clock_(std::move(clock)), name_(std::move(name)), start_(clock_.now()) {
  if (!Live(io_)) {
    io_.PrintText(line);
    return;
  }
  live_ = true;
  io_.LogInfo(line);
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
  }
  // Shown as the print functions show text: only the program's colours
  // and layout reach the terminal.
  liveText_ = util::printableOn(line, {.lineEnds = true, .tabs = true}, io_.ColourEnabled());
  io_.Status().Hold([this] { return liveText_ + " " + color::H(formatDuration(since(), false)); });
  ticker_ = std::thread([this] { tick(); });
}

StepTimer::~StepTimer() {
  (void)Stop();
}

std::chrono::milliseconds StepTimer::since() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_);
}

void StepTimer::tick() {
  std::unique_lock lock(tickMu_);
  // A timeout yields false and redraws; a stop ends the wait at once instead of after a full
  // interval.
  while (!wake_.wait_for(lock, clock_.redrawEvery, [this] { return stopping_; })) {
    io_.Status().Redraw();
  }
}

std::chrono::milliseconds StepTimer::Stop() {
  if (stopped_) {
    return took_;
  }
  stopped_ = true;
  // Read before the join, so waiting for the ticker is not counted.
  took_ = since();
  if (live_) {
    {
      // Set under the ticker's mutex, or the wake-up could fall between its check and its wait and
      // be missed.
      std::lock_guard lock(tickMu_);
      stopping_ = true;
    }
    wake_.notify_all();
    ticker_.join();
    io_.Status().Release();
    (void)io_.Out().WriteRaw(liveText_ + " " + color::H(formatDuration(took_)) + "\n");
  }
  io_.LogInfo(fmt::format("{} took {}\n", name_, formatDuration(took_)));
  return took_;
}

bool StepTimer::Live(IOStreams& io) {
  // A parallel worker's streams hold its output back: no terminal. A dumb
  // terminal takes no control sequences to redraw the line with.
  return io.IsStdoutTerminal() && !io.DumbTerminal();
}

StepTimerPause::StepTimerPause(IOStreams& io) : io_(io), paused_(io.Status().Pause()) {}

StepTimerPause::~StepTimerPause() {
  // An unmatched Resume could undo another holder's pause.
  if (paused_) {
    io_.Status().Resume();
  }
}

std::string formatDuration(std::chrono::milliseconds duration, bool tenths) {
  long long ms = std::max<long long>(0, duration.count());
  long long seconds = ms / 1000;
  if (seconds < 60) {
    // Tenths are cut, not rounded: 59999 ms gives 59.9s, never 60.0s.
    return tenths ? fmt::format("{}.{}s", seconds, (ms % 1000) / 100) : fmt::format("{}s", seconds);
  }
  if (seconds < 3600) {
    return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
  }
  // 7384 s gives 2 h, 123 % 60 = 3 min and 4 s: 2h03m04s.
  return fmt::format("{}h{:02}m{:02}s", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

}  // namespace gorv
