#include "exec/parallel.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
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

#include "shell/logger.hpp"

namespace gorv::exec {

namespace {

struct ItemState {
  OutputCapture capture;
  bool promptRefused = false;
  std::exception_ptr thrown;
};

thread_local ItemState* currentItem = nullptr;

// Programs of running workers, by process group (each leads its own).
std::mutex processesMutex;
std::set<pid_t> processes;
bool stopping = false;

void signalProcesses(int signal) {
  std::lock_guard lock(processesMutex);
  stopping = true;
  for (pid_t pid : processes) {
    ::kill(-pid, signal);
  }
}

// What git and ssh print when they would have asked at the terminal.
constexpr std::string_view kRefusedPromptMarks[] = {
    "terminal prompts disabled",
    "Host key verification failed",
    "read_passphrase",
    "Permission denied (",
    "/dev/tty",
};

// The environment of a parallel run: no program may ask for credentials.
class PromptsOff {
 public:
  PromptsOff() {
    set("GIT_TERMINAL_PROMPT", "0");
    set("SSH_ASKPASS_REQUIRE", "never");
    set("GCM_INTERACTIVE", "never");
    // An askpass program the user names is kept: scripts hand git tokens that
    // way. Empty stops git falling back to core.askPass and a desktop's
    // SSH_ASKPASS, which would open one dialog per worker.
    if (const char* askpass = std::getenv("GIT_ASKPASS"); askpass == nullptr) {
      set("GIT_ASKPASS", "");
    }
  }
  ~PromptsOff() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  PromptsOff(const PromptsOff&) = delete;
  PromptsOff& operator=(const PromptsOff&) = delete;

 private:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value, 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// SIGINT, SIGTERM and SIGHUP blocked on every thread of the run and read
// from a descriptor instead.
class SignalsAsEvents {
 public:
  SignalsAsEvents() {
    sigemptyset(&set_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      sigaddset(&set_, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~SignalsAsEvents() {
    // A signal that came during the shutdown must not kill the process when
    // unblocked: the run already answers the first one.
    (void)take();
    if (fd_ >= 0) {
      ::close(fd_);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SignalsAsEvents(const SignalsAsEvents&) = delete;
  SignalsAsEvents& operator=(const SignalsAsEvents&) = delete;

  int fd() const { return fd_; }
  // The first pending signal's number, or 0; drains the rest.
  int take() {
    int first = 0;
    signalfd_siginfo info{};
    while (fd_ >= 0 && ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (first == 0) {
        first = static_cast<int>(info.ssi_signo);
      }
    }
    return first;
  }

 private:
  sigset_t set_{};
  sigset_t previous_{};
  int fd_ = -1;
};

}  // namespace

bool inWorker() {
  return currentItem != nullptr;
}

bool workerPromptRefused() {
  return currentItem != nullptr && currentItem->promptRefused;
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

void noteWorkerOutput(std::string_view output) {
  if (currentItem == nullptr) {
    return;
  }
  for (auto mark : kRefusedPromptMarks) {
    if (output.find(mark) != std::string_view::npos) {
      currentItem->promptRefused = true;
    }
  }
}

int runOrdered(size_t count, unsigned jobs, const std::function<void(size_t)>& work) {
  if (jobs <= 1) {
    for (size_t i = 0; i < count; ++i) {
      work(i);
    }
    return 0;
  }
  if (count == 0) {
    return 0;
  }
  PromptsOff promptsOff;
  SignalsAsEvents signals;
  int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::lock_guard lock(processesMutex);
    stopping = false;
  }

  std::mutex doneMutex;
  std::vector<std::unique_ptr<ItemState>> done(count);
  std::atomic<size_t> next{0};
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
        logger::SetThreadCapture(&item->capture);
        try {
          work(i);
        } catch (...) {
          item->thrown = std::current_exception();
        }
        logger::SetThreadCapture(nullptr);
        currentItem = nullptr;
        {
          std::lock_guard lock(doneMutex);
          done[i] = std::move(item);
        }
        wake();
      }
      --running;
      wake();
    });
  }

  using Clock = std::chrono::steady_clock;
  constexpr auto kGrace = std::chrono::seconds(2);
  int interrupted = 0;
  std::exception_ptr thrown;
  // Deadlines of the stop; `kNone` while not due.
  constexpr auto kNone = Clock::time_point::max();
  Clock::time_point killAt = kNone;
  Clock::time_point abandonAt = kNone;
  size_t shown = 0;
  for (;;) {
    // Read first: once no worker runs, every item is stored and shown below.
    bool finished = running.load() == 0;
    // Shows every item whose turn has come.
    while (interrupted == 0 && !thrown && shown < count) {
      std::unique_ptr<ItemState> item;
      {
        std::lock_guard lock(doneMutex);
        item = std::move(done[shown]);
      }
      if (!item) {
        break;
      }
      item->capture.Replay();
      ++shown;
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
    if (auto until = std::min(killAt, abandonAt); until != kNone) {
      timeoutMs = static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1));
    }
    pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    ::poll(fds, 2, timeoutMs);
    if (int signal = signals.take(); signal != 0 && interrupted == 0) {
      interrupted = signal;
      stop = true;
      signalProcesses(SIGTERM);
      killAt = Clock::now() + kGrace;
    }
    uint64_t counter = 0;
    (void)!::read(wakeFd, &counter, sizeof counter);
    now = Clock::now();
    if (killAt != kNone && now >= killAt) {
      signalProcesses(SIGKILL);
      killAt = kNone;
      abandonAt = now + kGrace;
    } else if (abandonAt != kNone && now >= abandonAt) {
      // A worker stuck past SIGKILL (a program that left its group holding
      // the output pipe): the interrupt still ends the process.
      std::_Exit(128 + interrupted);
    }
  }
  for (auto& thread : threads) {
    thread.join();
  }
  ::close(wakeFd);
  if (thrown && interrupted == 0) {
    std::rethrow_exception(thrown);
  }
  return interrupted;
}

}  // namespace gorv::exec
