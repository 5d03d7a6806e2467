#include "exec/executor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "exec/parallel.hpp"
#include "shell/logger.hpp"
#include "util/strings.hpp"

extern char** environ;

namespace gorv::exec {

namespace {

std::string describeStatus(int status) {
  if (WIFEXITED(status)) {
    return fmt::format("exit status {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return fmt::format("signal: {}", strsignal(WTERMSIG(status)));
  }
  return "unknown exit status";
}

struct Spawned {
  pid_t pid = -1;
  int readFd = -1;
};

// Starts the program; with `capture`, standard output and error share one pipe.
Result<Spawned> spawn(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, bool capture) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (capture && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return failf("pipe: {}", std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  }
  if (!dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  }
  // No signal stays blocked in the program: a parallel run blocks them in
  // this process while an item runs again at the terminal, where Ctrl-C must
  // reach the program asking.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (capture) {
    ::close(pipeFds[1]);
  }
  if (rc != 0) {
    if (capture) {
      ::close(pipeFds[0]);
    }
    return failf("exec: \"{}\": {}", program, std::strerror(rc));
  }
  return Spawned{pid, capture ? pipeFds[0] : -1};
}

Result<void> wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return failf("wait: {}", std::strerror(errno));
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return {};
  }
  return fail(describeStatus(status));
}

// Whether two descriptors write to the same file, pipe or terminal.
bool sameTarget(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Starts `program` in a session of its own with no input and its output on
// the given descriptors, under the worker's environment.
Result<pid_t> spawnInWorker(const std::string& program, const std::vector<std::string>& args,
                            const std::string& dir, int outFd, int errFd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  return startWorkerProcess([&]() -> Result<pid_t> {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    if (!dir.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(),
                            workerEnvironment());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      return failf("exec: \"{}\": {}", program, std::strerror(rc));
    }
    return pid;
  });
}

// Hands what the program writes on each pipe to `sink` with the descriptor it
// was meant for (pipe, target), and closes the pipes. Reading stops once the
// program ended and its pipes are drained: a background child of it that
// keeps a pipe open does not hold the worker.
void drainUntilEnded(pid_t pid, std::vector<std::pair<int, int>> open,
                     const std::function<void(int, std::string_view)>& sink) {
  int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  char buffer[8192];
  while (!open.empty()) {
    std::vector<pollfd> fds;
    for (auto [fd, target] : open) {
      fds.push_back({fd, POLLIN, 0});
    }
    if (pidFd >= 0 && !ended) {
      fds.push_back({pidFd, POLLIN, 0});
    }
    int n = ::poll(fds.data(), fds.size(), ended ? 0 : -1);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    if (pidFd >= 0 && !ended && fds.back().revents != 0) {
      ended = true;
    }
    for (size_t i = open.size(); i-- > 0;) {
      if (fds[i].revents == 0) {
        continue;
      }
      ssize_t got = ::read(open[i].first, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        ::close(open[i].first);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      sink(open[i].second, std::string_view(buffer, static_cast<size_t>(got)));
    }
  }
  for (auto [fd, target] : open) {
    ::close(fd);
  }
  if (pidFd >= 0) {
    ::close(pidFd);
  }
}

// A parallel worker's program: standard input from /dev/null, a session of
// its own (no terminal to ask at; its group can be stopped as one), no
// blocked signals, and standard output and error into pipes. `separate`
// gives standard error a pipe of its own; otherwise both share one, so their
// order is kept. `sink` receives the output with the descriptor (1 or 2) it
// was written to; the status tells how the program ended.
Result<void> runInWorker(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, bool separate,
                         const std::function<void(int, std::string_view)>& sink) {
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    return failf("pipe: {}", std::strerror(errno));
  }
  if (separate && ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return failf("pipe: {}", std::strerror(errno));
  }
  auto started = spawnInWorker(program, args, dir, outPipe[1], separate ? errPipe[1] : outPipe[1]);
  ::close(outPipe[1]);
  if (separate) {
    ::close(errPipe[1]);
  }
  std::vector<std::pair<int, int>> open = {{outPipe[0], STDOUT_FILENO}};
  if (separate) {
    open.emplace_back(errPipe[0], STDERR_FILENO);
  }
  if (!started) {
    for (auto [fd, target] : open) {
      ::close(fd);
    }
    return fail(started.error());
  }
  pid_t pid = *started;
  drainUntilEnded(pid, std::move(open), sink);
  // Forgotten before it is reaped, so a stop never signals a reused id.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  endWorkerProcess(pid);
  return wait(pid);
}

}  // namespace

std::string escapeCmd(const std::vector<std::string>& parts) {
  if (parts.size() == 1) {
    return parts.front();
  }
  std::string line;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      line += ' ';
    }
    line += util::shellQuote(parts[i]);
  }
  return line;
}

Command::Command(std::string program, std::vector<std::string> args)
    : program_(std::move(program)), args_(std::move(args)) {}

Result<void> Command::Run() {
  if (runner_) {
    return runner_->Run(*this);
  }
  if (inWorker()) {
    // The terminal belongs to no worker: the output is held for its turn.
    OutputCapture* capture = workerCapture();
    std::string seen;
    auto status = runInWorker(program_, args_, dir_, !sameTarget(STDOUT_FILENO, STDERR_FILENO),
                              [&](int fd, std::string_view bytes) {
                                seen += bytes;
                                if (capture != nullptr) {
                                  capture->AddRaw(fd, bytes);
                                }
                              });
    noteWorkerOutput(seen);
    if (!status) {
      logger::Error(status.error());
    }
    return status;
  }
  auto spawned = spawn(program_, args_, dir_, false);
  Result<void> status = spawned ? wait(spawned->pid) : Result<void>(fail(spawned.error()));
  if (!status) {
    logger::Error(status.error());
  }
  return status;
}

Command::Captured Command::RunCaptured() {
  if (runner_) {
    return runner_->RunCaptured(*this);
  }
  Captured result;
  if (inWorker()) {
    result.status = runInWorker(program_, args_, dir_, false,
                                [&](int, std::string_view bytes) { result.output += bytes; });
    noteWorkerOutput(result.output);
    if (!result.status) {
      logger::Error(result.status.error(), result.output);
    }
    return result;
  }
  auto spawned = spawn(program_, args_, dir_, true);
  if (!spawned) {
    result.status = fail(spawned.error());
  } else {
    char buffer[8192];
    for (;;) {
      ssize_t n = ::read(spawned->readFd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(spawned->readFd);
    result.status = wait(spawned->pid);
  }
  if (!result.status) {
    logger::Error(result.status.error(), result.output);
  }
  return result;
}

Command UnixCommandCreator::Create(const std::vector<std::string>& parts) {
  return Command(Shell(), {"-c", escapeCmd(parts)});
}

Command::Captured Executor::RunCaptured(const std::vector<std::string>& parts,
                                        const std::string& dir) {
  Command command = Create(parts);
  if (!dir.empty()) {
    command.SetDir(dir);
  }
  return command.RunCaptured();
}

Result<void> Executor::OpenEditor(const std::string& path) {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      return Create({value, path}).Run();
    }
  }
  return OpenWithDesktop(path);
}

Result<void> OpenWithDesktop(const std::string& target) {
  Command opener("xdg-open", {target});
  auto spawned = spawn(opener.program(), opener.args(), "", false);
  Result<void> status = spawned ? wait(spawned->pid) : Result<void>(fail(spawned.error()));
  if (!status) {
    logger::Error(status.error());
  }
  return status;
}

}  // namespace gorv::exec
