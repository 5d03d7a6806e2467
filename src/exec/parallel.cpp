#include "exec/parallel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "shell/status_line.hpp"
#include "util/files.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

extern char** environ;

namespace gorv::exec {

namespace {

struct ItemState {
  OutputCapture capture;
  bool promptRefused = false;
  bool keyRefused = false;
  bool retry = false;
  // Whether the item ended before the run was told to stop: its output is
  // its own, not that of a stopped program.
  bool beforeStop = false;
  std::exception_ptr thrown;
};

thread_local ItemState* currentItem = nullptr;
// Whether the run in progress may take items back to the terminal.
std::atomic<bool> foregroundRetries{false};

// Programs of running workers, by process group (each leads its own).
std::mutex processesMutex;
std::set<pid_t> processes;
// The groups told to stop, kept after their leader ended: a transport that
// git started may outlive git and ignore SIGTERM.
std::set<pid_t> stoppedGroups;
bool stopping = false;

void signalProcesses(int signal) {
  std::lock_guard lock(processesMutex);
  stopping = true;
  stoppedGroups.insert(processes.begin(), processes.end());
  for (pid_t group : stoppedGroups) {
    ::kill(-group, signal);
  }
}

// Whether a group told to stop still has a member.
bool stoppedGroupsAlive() {
  std::lock_guard lock(processesMutex);
  return std::any_of(stoppedGroups.begin(), stoppedGroups.end(),
                     [](pid_t group) { return ::kill(-group, 0) == 0; });
}

// The environment of a parallel run's programs: none may ask for
// credentials. The process's own stays as it is, for the items run again in
// the foreground.
class WorkerEnvironment {
 public:
  WorkerEnvironment() {
    std::vector<std::pair<std::string, std::string>> overrides = {
        {"GIT_TERMINAL_PROMPT", "0"},
        {"SSH_ASKPASS_REQUIRE", "never"},
        {"GCM_INTERACTIVE", "never"},
    };
    // An askpass program the user names is kept: scripts hand git tokens that
    // way. Empty stops git falling back to core.askPass and a desktop's
    // SSH_ASKPASS, which would open one dialog per worker.
    if (std::getenv("GIT_ASKPASS") == nullptr) {
      overrides.emplace_back("GIT_ASKPASS", "");
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text = *entry;
      std::string_view name = text.substr(0, text.find('='));
      bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                  [&](const auto& o) { return o.first == name; });
      if (!replaced) {
        strings_.emplace_back(text);
      }
    }
    for (const auto& [name, value] : overrides) {
      strings_.push_back(name + "=" + value);
    }
    for (auto& text : strings_) {
      pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

WorkerEnvironment* workerEnv = nullptr;

using Clock = std::chrono::steady_clock;
// A deadline that is not due.
constexpr auto kNone = Clock::time_point::max();

// How far a parallel run on a terminal is, on the status line under its
// output, once the output has waited a while for an item. Drawn in place
// (no control sequence), so never on a dumb terminal, and it never reaches
// the log.
class ProgressLine {
 public:
  ProgressLine(IOStreams& io, const OrderedRun& run, size_t count)
      : io_(io),
        run_(run),
        count_(count),
        enabled_(((!run.progressVerb.empty() && run.itemName) || run.statusText) &&
                 io.IsStdoutTerminal() && !io.DumbTerminal()) {}
  ~ProgressLine() { erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return enabled_; }
  // The output starts to wait for the next item.
  void restart(Clock::time_point now) { waitingSince_ = now; }
  // Draws the line when the output has waited long enough for item
  // `waitingFor` (`done` items finished); when to look again. Redrawn every
  // second.
  Clock::time_point update(Clock::time_point now, size_t done, size_t waitingFor) {
    // The line comes once the output has waited this long for an item.
    constexpr auto kProgressAfter = std::chrono::milliseconds(500);
    auto waited = now - waitingSince_;
    if (waited < kProgressAfter) {
      return waitingSince_ + kProgressAfter;
    }
    draw(done, waitingFor, std::chrono::duration_cast<std::chrono::seconds>(waited));
    return now + std::chrono::seconds(1) - (waited - kProgressAfter) % std::chrono::seconds(1);
  }
  void erase() {
    if (enabled_) {
      io_.Status().Erase();
    }
  }

 private:
  void draw(size_t done, size_t waitingFor, std::chrono::seconds waited) {
    io_.Status().Draw(run_.statusText
                          ? util::fitDisplayWidth(run_.statusText(), width())
                          : progressLineText(fmt::format("{} {}/{} · waiting for ",
                                                         run_.progressVerb, done, count_),
                                             run_.itemName(waitingFor), waited, width()));
  }
  // One row less a column.
  size_t width() const { return static_cast<size_t>(std::max(io_.TerminalWidth(), 2)) - 1; }

  IOStreams& io_;
  const OrderedRun& run_;
  size_t count_;
  bool enabled_;
  Clock::time_point waitingSince_ = Clock::now();
};

// The workers of a run: threads that take the items in order, each item's
// output held back in its state until the run shows it.
class WorkerPool {
 public:
  WorkerPool(size_t count, unsigned workers, IOStreams& io, const std::function<void(size_t)>& work,
             const std::function<size_t(size_t)>& runsAfter)
      : done_(count),
        ended_(count, false),
        runsAfter_(runsAfter),
        wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        running_(workers) {
    threads_.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) {
      threads_.emplace_back([this, count, &io, &work] { serve(count, io, work); });
    }
  }
  ~WorkerPool() {
    join();
    ::close(wakeFd_);
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Readable when an item is done or a worker ended.
  int wakeFd() const { return wakeFd_; }
  void clearWakes() {
    uint64_t counter = 0;
    (void)!::read(wakeFd_, &counter, sizeof counter);
  }
  // Whether every worker has ended. Read before taking items: once true,
  // every item that ran is stored.
  bool finished() const { return running_.load() == 0; }
  size_t finishedItems() const { return finishedItems_.load(); }
  // No further item starts.
  void stop() {
    {
      std::lock_guard lock(doneMutex_);
      stop_ = true;
    }
    endedChanged_.notify_all();
  }
  // Item `i`'s state once it is done, taken out of the pool; null before.
  std::unique_ptr<ItemState> take(size_t i) {
    std::lock_guard lock(doneMutex_);
    return std::move(done_[i]);
  }
  void join() {
    for (auto& thread : threads_) {
      if (thread.joinable()) {
        thread.join();
      }
    }
  }
  // After join: the state of item `i` that was never taken, or null.
  const ItemState* left(size_t i) const { return done_[i].get(); }

 private:
  void serve(size_t count, IOStreams& io, const std::function<void(size_t)>& work) {
    for (;;) {
      size_t i = next_.fetch_add(1);
      if (i >= count || stop_.load() || !awaitEarlier(i)) {
        break;
      }
      auto item = std::make_unique<ItemState>();
      currentItem = item.get();
      {
        // What the item prints is held back for its turn.
        auto streams = io.CapturingCopy(item->capture);
        IOStreams::ThreadScope scope(*streams);
        try {
          work(i);
        } catch (...) {
          item->thrown = std::current_exception();
        }
      }
      currentItem = nullptr;
      item->beforeStop = !stop_.load();
      {
        std::lock_guard lock(doneMutex_);
        done_[i] = std::move(item);
        ended_[i] = true;
      }
      endedChanged_.notify_all();
      ++finishedItems_;
      wake();
    }
    --running_;
    wake();
  }
  // Waits until the item `i` must follow has ended; false when the run stops
  // first. That item was taken before `i`, so a worker is on it.
  bool awaitEarlier(size_t i) {
    if (!runsAfter_) {
      return true;
    }
    size_t earlier = runsAfter_(i);
    if (earlier >= i) {
      return true;
    }
    std::unique_lock lock(doneMutex_);
    endedChanged_.wait(lock, [&] { return ended_[earlier] || stop_.load(); });
    return !stop_.load();
  }
  void wake() {
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }

  std::mutex doneMutex_;
  std::vector<std::unique_ptr<ItemState>> done_;
  std::vector<bool> ended_;
  std::condition_variable endedChanged_;
  std::function<size_t(size_t)> runsAfter_;
  int wakeFd_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> finishedItems_{0};
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> running_;
  std::vector<std::thread> threads_;
};

// How a run stops. SIGINT, SIGTERM and SIGHUP are held back on every thread
// the run starts after this and taken in its waits; the first one stops the
// run: the workers' programs and their process groups get SIGTERM, then
// SIGKILL after a grace period.
class Stopper {
 public:
  Stopper() : signals_(heldSignals()) {
    std::lock_guard lock(processesMutex);
    stopping = false;
    stoppedGroups.clear();
  }

  // The signal that stopped the run, or 0.
  int signal() const { return signal_; }
  bool stopped() const { return signal_ != 0; }
  // The signal that has just stopped the run, or 0 (none came, or the run
  // was stopped before).
  int take() {
    int signal = signals_.take();
    if (signal == 0 || signal_ != 0) {
      return 0;
    }
    signal_ = signal;
    return signal;
  }
  // Tells the programs to stop; SIGKILL follows after the grace period.
  void terminatePrograms() {
    signalProcesses(SIGTERM);
    killAt_ = Clock::now() + kGrace;
  }
  // When the next step of the stop is due, or kNone.
  Clock::time_point deadline() const { return std::min(killAt_, abandonAt_); }
  // Waits for a signal, a wake-up on `wakeFd` or `until`.
  void wait(int wakeFd, Clock::time_point now, Clock::time_point until) {
    int timeoutMs = -1;
    if (until != kNone) {
      timeoutMs = static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1));
    }
    pollfd fds[2] = {{signals_.fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    signals_.poll(fds, 2, timeoutMs);
  }
  // Does what is due at `now`: SIGKILL once the grace period is over. True
  // when workers still run a grace period after that: a worker stuck past
  // SIGKILL (a program that left its group holding the output pipe).
  bool escalate(Clock::time_point now) {
    if (killAt_ != kNone && now >= killAt_) {
      signalProcesses(SIGKILL);
      killAt_ = kNone;
      abandonAt_ = now + kGrace;
      return false;
    }
    return abandonAt_ != kNone && now >= abandonAt_;
  }
  // Once the workers are done: what their programs started may not be, and
  // the grace period still ends with SIGKILL.
  void finish() {
    if (killAt_ == kNone) {
      return;
    }
    while (Clock::now() < killAt_ && stoppedGroupsAlive()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    signalProcesses(SIGKILL);
  }

 private:
  static constexpr auto kGrace = std::chrono::seconds(2);
  static util::StopSignals::Options heldSignals() {
    util::StopSignals::Options held;
    held.onlyWhilePolling = true;
    return held;
  }

  util::StopSignals signals_;
  int signal_ = 0;
  Clock::time_point killAt_ = kNone;
  Clock::time_point abandonAt_ = kNone;
};

volatile std::sig_atomic_t serialInterrupt = 0;

void noteSerialInterrupt(int signal) {
  serialInterrupt = signal;
}

// While it lives, SIGINT is noted instead of ending the process; the
// program the item runs in the foreground gets it from the terminal itself
// (its handler goes back to the default on exec). Left alone when ignored.
class SerialInterrupt {
 public:
  SerialInterrupt() {
    serialInterrupt = 0;
    struct sigaction action {};
    action.sa_handler = noteSerialInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, nullptr, &previous_) == 0 && previous_.sa_handler != SIG_IGN) {
      installed_ = ::sigaction(SIGINT, &action, nullptr) == 0;
    }
  }
  ~SerialInterrupt() {
    if (installed_) {
      ::sigaction(SIGINT, &previous_, nullptr);
    }
  }
  SerialInterrupt(const SerialInterrupt&) = delete;
  SerialInterrupt& operator=(const SerialInterrupt&) = delete;

  int signal() const { return serialInterrupt; }

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

}  // namespace

unsigned workersFor(unsigned jobs) {
  return jobs == 0 ? std::max(1u, std::thread::hardware_concurrency()) : jobs;
}

bool inWorker() {
  return currentItem != nullptr;
}

bool workerPromptRefused() {
  return currentItem != nullptr && currentItem->promptRefused;
}

bool workerKeyRefused() {
  return currentItem != nullptr && currentItem->keyRefused;
}

bool retryInForeground() {
  if (currentItem == nullptr || !foregroundRetries.load()) {
    return false;
  }
  currentItem->retry = true;
  return true;
}

char** workerEnvironment() {
  return workerEnv != nullptr ? workerEnv->get() : environ;
}

std::string progressLineText(std::string_view head, std::string_view name,
                             std::chrono::seconds waited, size_t columns) {
  std::string time = waited.count() >= 1 ? fmt::format(" ({} s)", waited.count()) : "";
  std::string text = std::string(head) + std::string(name);
  size_t timeColumns = util::displayWidth(time);
  if (util::displayWidth(text) + timeColumns <= columns) {
    return text + time;
  }
  if (columns <= timeColumns + 1) {
    return util::fitDisplayWidth(text + time, columns);
  }
  // Cut where the name is, with an ellipsis so that it does not pass for a
  // whole one; the time stays.
  return util::fitDisplayWidth(text, columns - timeColumns - 1) + "…" + time;
}

bool terminalAvailable() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  return true;
}

bool showsRefusedKey(std::string_view output) {
  for (const auto& raw : util::split(output, '\n')) {
    // ssh: "user@host: Permission denied (publickey,password)."
    size_t at = raw.find("Permission denied (");
    if (at == std::string::npos) {
      continue;
    }
    size_t end = raw.find(')', at);
    if (raw.substr(at, end == std::string::npos ? std::string::npos : end - at).find("publickey") !=
        std::string::npos) {
      return true;
    }
  }
  return false;
}

bool showsRefusedPrompt(std::string_view output) {
  for (const auto& raw : util::split(output, '\n')) {
    std::string line = util::trim(raw);
    // git: "fatal: could not read Username for 'https://host': terminal prompts disabled"
    if ((line.starts_with("fatal: could not read ") &&
         line.ends_with(": terminal prompts disabled")) ||
        // ssh, for a pass phrase or a password
        line.starts_with("read_passphrase: can't open /dev/tty") ||
        // ssh, for an unknown or changed host key
        line == "Host key verification failed.") {
      return true;
    }
  }
  return false;
}

Result<pid_t> startWorkerProcess(const std::function<Result<pid_t>()>& start) {
  std::lock_guard lock(processesMutex);
  if (stopping) {
    return fail("interrupted");
  }
  auto pid = start();
  if (pid) {
    processes.insert(*pid);
  }
  return pid;
}

void endWorkerProcess(pid_t pid) {
  std::lock_guard lock(processesMutex);
  processes.erase(pid);
}

OutputCapture* workerCapture() {
  return currentItem != nullptr ? &currentItem->capture : nullptr;
}

void noteWorkerOutput(std::string_view output) {
  if (currentItem != nullptr && showsRefusedKey(output)) {
    currentItem->keyRefused = true;
  }
  if (currentItem != nullptr && showsRefusedPrompt(output)) {
    currentItem->promptRefused = true;
  }
}

int runOrdered(size_t count, const OrderedRun& run, const std::function<void(size_t)>& work) {
  auto ready = [&](size_t i) {
    if (run.ready) {
      run.ready(i);
    }
  };
  unsigned jobs = run.jobs;
  if (jobs <= 1 || count <= 1) {
    std::optional<SerialInterrupt> interrupt;
    if (run.serialStopsAfterItem) {
      interrupt.emplace();
    }
    for (size_t i = 0; i < count; ++i) {
      work(i);
      if (interrupt && interrupt->signal() != 0) {
        if (run.interrupted) {
          run.interrupted(i);
        }
        return interrupt->signal();
      }
      ready(i);
    }
    return 0;
  }
  if (!run.abandonWorkers) {
    throw std::invalid_argument("a parallel run needs a way to abandon stuck workers");
  }
  if (run.io == nullptr) {
    throw std::invalid_argument("a parallel run needs the streams it shows its work on");
  }
  WorkerEnvironment environment;
  workerEnv = &environment;
  IOStreams& io = *run.io;
  foregroundRetries = io.IsStdinTerminal();
  // Before the workers start, so that they hold the signals back.
  Stopper stopper;
  ProgressLine progress(io, run, count);
  WorkerPool pool(count, static_cast<unsigned>(std::min<size_t>(jobs, count)), io, work,
                  run.runsAfter);
  progress.restart(Clock::now());
  auto noteSignal = [&] {
    if (int signal = stopper.take(); signal != 0) {
      pool.stop();
      if (run.onStop) {
        run.onStop(signal);
      }
      stopper.terminatePrograms();
    }
  };

  size_t shown = 0;
  std::exception_ptr thrown;
  for (;;) {
    // Read first: once no worker runs, every item is stored and shown below.
    bool finished = pool.finished();
    // Shows every item whose turn has come.
    while ((!stopper.stopped() || run.showAfterStop) && !thrown && shown < count) {
      std::unique_ptr<ItemState> item = pool.take(shown);
      if (!item) {
        break;
      }
      progress.erase();
      if (item->retry && !item->thrown) {
        // Its first attempt needed the terminal: this one has it, and its
        // output takes the place of the first.
        try {
          work(shown);
        } catch (...) {
          item->thrown = std::current_exception();
        }
        noteSignal();
      } else {
        item->capture.Replay();
      }
      if (!item->thrown && !stopper.stopped()) {
        ready(shown);
      }
      ++shown;
      progress.restart(Clock::now());
      if (item->thrown) {
        thrown = item->thrown;
        pool.stop();
      }
    }
    if (finished) {
      break;
    }
    auto now = Clock::now();
    auto until = stopper.deadline();
    // Drawn only here, where the output is about to wait for an item still
    // running.
    if (progress.enabled() && !stopper.stopped() && !thrown && shown < count) {
      until = std::min(until, progress.update(now, pool.finishedItems(), shown));
    }
    stopper.wait(pool.wakeFd(), now, until);
    noteSignal();
    pool.clearWakes();
    if (stopper.stopped() || thrown) {
      progress.erase();
    }
    if (stopper.escalate(Clock::now())) {
      // A stuck worker cannot be joined, and it still runs the caller's
      // work on the caller's data: returning would pull that from under it.
      progress.erase();
      run.abandonWorkers(stopper.signal());
      // It must not return; nothing here can go on safely if it did.
      std::terminate();
    }
  }
  pool.join();
  progress.erase();
  stopper.finish();
  if (stopper.stopped() && !thrown) {
    // Every item a worker took has its lines, in item order: what finished
    // before the interrupt (a clone made, a branch pulled) happened, and what
    // was stopped half-way may have left its clone so.
    for (size_t i = shown; i < count; ++i) {
      const ItemState* item = pool.left(i);
      if (item == nullptr || item->retry || item->thrown) {
        continue;
      }
      item->capture.Replay();
      if (!item->beforeStop && run.interrupted) {
        run.interrupted(i);
      }
    }
  }
  workerEnv = nullptr;
  foregroundRetries = false;
  if (thrown && !stopper.stopped()) {
    std::rethrow_exception(thrown);
  }
  return stopper.signal();
}

}  // namespace gorv::exec
