/*
 * Runs a program to its end with its standard streams on pipes and returns what it wrote together
 * with its exit status. runProgram sets up the pipes, arguments and environment, spawns the child,
 * closes the child's pipe ends and lets exchange move the data until both outputs end. Only then
 * does it wait for the child, because a child blocked on a full pipe would never exit. exchange
 * closes the input pipe itself, while runProgram closes the two output pipes.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace gorv::standin {
namespace {

// Inherited entries that are overridden or unset are left out first and the overrides are added
// afterwards, so no override appears twice. A name listed in both unset and env therefore ends up
// set.
std::vector<std::string> buildEnvironment(const ProgramOptions& options) {
  const auto& overrides = options.env;
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    if (overrides.count(name) > 0 ||
        std::find(options.unset.begin(), options.unset.end(), name) != options.unset.end()) {
      continue;
    }
    result.push_back(std::move(text));
  }
  for (const auto& [name, value] : overrides) {
    result.push_back(name + "=" + value);
  }
  return result;
}

// The result points into the given strings and ends with the null that exec-style calls expect.
// The strings must stay alive and unchanged as long as the pointers are used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
}

// Feeds standard input and reads both output pipes together, so that a
// chatty program cannot block on a full pipe while we wait on another one.
void exchange(int inFd, const std::string& input, int outFd, int errFd, std::string& out,
              std::string& err) {
  pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
  size_t written = 0;
  // Nothing to send means the pipe is closed at once; otherwise the loop would wait on a
  // descriptor that has no work.
  if (inFd >= 0 && input.empty()) {
    close(inFd);
    fds[2].fd = -1;
  }
  // Counts the output pipes that have not reached their end. The loop runs until both have and the
  // input is closed.
  int open = 2;
  while (open > 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      // The pipe is non-blocking, so a write may take only part of the input. written remembers
      // where to go on in the next round.
      ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) {
        written += static_cast<size_t>(n);
      }
      // Closing is what tells the child that its input is over. An interrupted or full pipe is
      // tried again; other errors give the input up.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts as readable, since data may still be in the pipe; read returns it first
      // and 0 afterwards.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      char buffer[8192];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        // poll skips negative descriptors, so this retires the pipe. It is not closed here because
        // runProgram still owns it.
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
    }
  }
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  ProgramResult result;
  if (argv.empty()) {
    result.errors = "no program given";
    return result;
  }
  // With -1 as the start value, the cleanup below can tell which pipes were opened before one
  // failed.
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of the child, apart from the copies made below. A child
  // that inherited the write end of its own input would never see that input end.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    // The text is taken before the close calls, which may change errno.
    result.errors = std::strerror(errno);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    return result;
  }
  // Never block on a slow reader: the output pipes must keep draining.
  fcntl(inPipe[1], F_SETFL, O_NONBLOCK);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = buildEnvironment(options);
  auto argPointers = pointers(args);
  auto envPointers = pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!options.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  }
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argPointers.data(),
                             envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends. If it kept a write end open, reading would never reach
  // the end of the output.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // posix_spawnp returns the error number itself, so that value and not errno goes into the
  // message.
  if (spawned != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    result.errors = "cannot start " + args[0] + ": " + std::strerror(spawned);
    return result;
  }
  exchange(inPipe[1], options.input, outPipe[0], errPipe[0], result.output, result.errors);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; a death by signal 9 gives 137, as shells report it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace gorv::standin
