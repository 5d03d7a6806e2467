#include "exec/parallel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// How far a parallel run on a terminal is, on the status line under its
// output. Drawn in place (no control sequence), so never on a dumb terminal,
// and it never reaches the log.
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
  void draw(size_t done, size_t waitingFor, std::chrono::seconds waited) {
    if (!enabled_) {
      return;
    }
    io_.Status().Draw(run_.statusText
                          ? util::fitDisplayWidth(run_.statusText(), width())
                          : progressLineText(fmt::format("{} {}/{} · waiting for ",
                                                         run_.progressVerb, done, count_),
                                             run_.itemName(waitingFor), waited, width()));
  }
  void erase() {
    if (enabled_) {
      io_.Status().Erase();
    }
  }

 private:
  // One row less a column.
  size_t width() const {
    int columns = io_.TerminalWidth();
    return columns > 1 ? static_cast<size_t>(columns) - 1 : 79;
  }

  IOStreams& io_;
  const OrderedRun& run_;
  size_t count_;
  bool enabled_;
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
  if (currentItem != nullptr && showsRefusedPrompt(output)) {
    currentItem->promptRefused = true;
  }
}

int runOrdered(size_t count, unsigned jobs, const std::function<void(size_t)>& work) {
  OrderedRun run;
  run.jobs = jobs;
  return runOrdered(count, run, work);
}

int runOrdered(size_t count, const OrderedRun& run, const std::function<void(size_t)>& work) {
  auto ready = [&](size_t i) {
    if (run.ready) {
      run.ready(i);
    }
  };
  unsigned jobs = run.jobs;
  if (jobs <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) {
      work(i);
      ready(i);
    }
    return 0;
  }
  WorkerEnvironment environment;
  workerEnv = &environment;
  IOStreams& io = run.io != nullptr ? *run.io : IOStreams::process();
  foregroundRetries = io.IsStdinTerminal();
  // SIGINT, SIGTERM and SIGHUP held back on every thread of the run and
  // taken in the wait below.
  util::StopSignals::Options held;
  held.onlyWhilePolling = true;
  util::StopSignals signals(held);
  ProgressLine progress(io, run, count);
  int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::lock_guard lock(processesMutex);
    stopping = false;
    stoppedGroups.clear();
  }

  std::mutex doneMutex;
  std::vector<std::unique_ptr<ItemState>> done(count);
  std::atomic<size_t> next{0};
  std::atomic<size_t> finishedItems{0};
  std::atomic<bool> stop{false};
  std::atomic<unsigned> running{0};
  auto wake = [wakeFd] {
    uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  };

  unsigned workers = static_cast<unsigned>(std::min<size_t>(jobs, count));
  std::vector<std::thread> threads;
  threads.reserve(workers);
  running = workers;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (;;) {
        size_t i = next.fetch_add(1);
        if (i >= count || stop.load()) {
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
        item->beforeStop = !stop.load();
        {
          std::lock_guard lock(doneMutex);
          done[i] = std::move(item);
        }
        ++finishedItems;
        wake();
      }
      --running;
      wake();
    });
  }

  using Clock = std::chrono::steady_clock;
  constexpr auto kGrace = std::chrono::seconds(2);
  // The status line comes once the output has waited this long for an item.
  constexpr auto kProgressAfter = std::chrono::milliseconds(500);
  int interrupted = 0;
  std::exception_ptr thrown;
  // Deadlines of the stop; `kNone` while not due.
  constexpr auto kNone = Clock::time_point::max();
  Clock::time_point killAt = kNone;
  Clock::time_point abandonAt = kNone;
  size_t shown = 0;
  Clock::time_point waitingSince = Clock::now();
  auto noteSignal = [&] {
    if (int signal = signals.take(); signal != 0 && interrupted == 0) {
      interrupted = signal;
      stop = true;
      if (run.onStop) {
        run.onStop(signal);
      }
      signalProcesses(SIGTERM);
      killAt = Clock::now() + kGrace;
    }
  };
  for (;;) {
    // Read first: once no worker runs, every item is stored and shown below.
    bool finished = running.load() == 0;
    // Shows every item whose turn has come.
    while ((interrupted == 0 || run.showAfterStop) && !thrown && shown < count) {
      std::unique_ptr<ItemState> item;
      {
        std::lock_guard lock(doneMutex);
        item = std::move(done[shown]);
      }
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
      if (!item->thrown && interrupted == 0) {
        ready(shown);
      }
      ++shown;
      waitingSince = Clock::now();
      if (item->thrown) {
        thrown = item->thrown;
        stop = true;
      }
    }
    if (finished) {
      break;
    }
    int timeoutMs = -1;
    auto now = Clock::now();
    auto until = std::min(killAt, abandonAt);
    // Drawn only here, where the output is about to wait for an item still
    // running; redrawn every second.
    if (progress.enabled() && interrupted == 0 && !thrown && shown < count) {
      auto waited = now - waitingSince;
      if (waited >= kProgressAfter) {
        progress.draw(finishedItems.load(), shown,
                      std::chrono::duration_cast<std::chrono::seconds>(waited));
        until = std::min(until, now + std::chrono::seconds(1) -
                                    (waited - kProgressAfter) % std::chrono::seconds(1));
      } else {
        until = std::min(until, waitingSince + kProgressAfter);
      }
    }
    if (until != kNone) {
      timeoutMs = static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1));
    }
    pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    signals.poll(fds, 2, timeoutMs);
    noteSignal();
    uint64_t counter = 0;
    (void)!::read(wakeFd, &counter, sizeof counter);
    now = Clock::now();
    if (interrupted != 0 || thrown) {
      progress.erase();
    }
    if (killAt != kNone && now >= killAt) {
      signalProcesses(SIGKILL);
      killAt = kNone;
      abandonAt = now + kGrace;
    } else if (abandonAt != kNone && now >= abandonAt) {
      // A worker stuck past SIGKILL (a program that left its group holding
      // the output pipe): the interrupt still ends the process.
      progress.erase();
      std::_Exit(128 + interrupted);
    }
  }
  for (auto& thread : threads) {
    thread.join();
  }
  progress.erase();
  if (killAt != kNone) {
    // The workers are done, but what their programs started may not be:
    // the grace period still ends with SIGKILL.
    while (Clock::now() < killAt && stoppedGroupsAlive()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    signalProcesses(SIGKILL);
  }
  if (interrupted != 0 && !thrown) {
    // What workers finished before the interrupt (a clone made, a branch
    // pulled) happened: its lines are shown, in item order.
    for (size_t i = shown; i < count; ++i) {
      if (done[i] && done[i]->beforeStop && !done[i]->retry && !done[i]->thrown) {
        done[i]->capture.Replay();
      }
    }
  }
  workerEnv = nullptr;
  foregroundRetries = false;
  ::close(wakeFd);
  if (thrown && interrupted == 0) {
    std::rethrow_exception(thrown);
  }
  return interrupted;
}

}  // namespace gorv::exec
