#include "exec/executor.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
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
  auto spawned = spawn(program_, args_, dir_, false);
  Result<void> status = spawned ? wait(spawned->pid) : Result<void>(fail(spawned.error()));
  if (!status) {
    logger::Error(status.error());
  }
  return status;
}

Command::Captured Command::Run2() {
  Captured result;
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

Executor& executorInstance() {
  static Executor instance;
  return instance;
}

Command::Captured run2(const std::vector<std::string>& parts, const std::string& dir) {
  Command command = executorInstance().Create(parts);
  if (!dir.empty()) {
    command.SetDir(dir);
  }
  return command.Run2();
}

Result<void> OpenEditor(const std::string& path) {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      return executorInstance().Create({value, path}).Run();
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
