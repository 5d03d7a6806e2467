/*
 * Starts programs with a controlled environment, collects their output and exit status, and
 * provides the temporary folders and file helpers that go with them. runProcess prepares
 * everything in the parent, forks, feeds the input, then reads both output pipes together until
 * they close or the deadline passes, and finally reaps the child. Time-outs and leak reports are
 * recorded as failures of the running test, which in turn makes TempDir keep its folder.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace gorv::test {

void appendSanitizerOptions(std::vector<std::string>& envStrings) {
  // Sanitizer settings of the test run reach the programs it starts.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      envStrings.push_back(std::string(name) + "=" + value);
    }
  }
}

void failOnLeakReport(const std::string& program, const std::string& output) {
  // Only the text from the report onwards is shown. ADD_FAILURE does not end the test, so the
  // caller still gets its result.
  size_t report = output.find("ERROR: LeakSanitizer");
  if (report != std::string::npos) {
    ADD_FAILURE() << program << " leaked memory:\n" << output.substr(report);
  }
}

PreparedExec::PreparedExec(std::string program, std::vector<std::string> args,
                           std::vector<std::string> env)
    : program_(std::move(program)), args_(std::move(args)), env_(std::move(env)) {
  // The pointers refer to the strings held in this object, so program_, args_ and env_ must not
  // change after this. The program path doubles as argv[0], and execve needs both arrays to end in
  // a null pointer.
  argv_.push_back(program_.data());
  for (auto& a : args_) {
    argv_.push_back(a.data());
  }
  argv_.push_back(nullptr);
  for (auto& e : env_) {
    envp_.push_back(e.data());
  }
  envp_.push_back(nullptr);
}

void PreparedExec::run() const {
  execve(program_.c_str(), argv_.data(), envp_.data());
  // Reached only when execve fails. _exit skips the exit handlers and stream flushing that belong
  // to the parent.
  _exit(127);
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : options.env) {
    envStrings.push_back(k + "=" + v);
  }
  // Without a PATH of its own the program gets the one of this process, or a basic default.
  if (options.env.find("PATH") == options.env.end()) {
    const char* path = std::getenv("PATH");
    envStrings.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  }
  appendSanitizerOptions(envStrings);
  // Has to be built before the fork, since it allocates.
  PreparedExec exec(program, args, std::move(envStrings));
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // If the child kept its copy of the write end, it would never see the end of its own standard
    // input.
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    if (!options.input) {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
      // A missing working directory gives the same status, 127, as a program that cannot be
      // started.
      _exit(127);
    }
    exec.run();
  }
  // The parent must give up its write ends, or the reads below would never reach end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (options.input) {
    // A program that ends without reading its input would otherwise kill the test process with
    // SIGPIPE. The setting stays in place for the whole process.
    signal(SIGPIPE, SIG_IGN);
    (void)!write(inPipe[1], options.input->data(), options.input->size());
  }
  // Closing the pipe tells the program that its input is complete.
  close(inPipe[1]);

  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  bool killed = false;
  // Runs until both pipes reach end of file, not until the program exits: a background process
  // that still holds the output open keeps the loop going up to the deadline. Reading both pipes
  // in turn prevents the program from blocking on a full one.
  while (open > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // A time-out or an interrupted call goes back to the deadline check.
    if (poll(fds, 2, left) <= 0) {
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buf[8192];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(fds[i].fd);
          // poll ignores negative descriptors, so the finished pipe drops out while the other is
          // still read.
          fds[i].fd = -1;
          --open;
        } else {
          (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        }
      }
    }
  }
  // After a time-out one or both pipes can still be open.
  for (auto& f : fds) {
    if (f.fd >= 0) {
      close(f.fd);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (killed) {
    ADD_FAILURE() << program << " timed out after " << options.timeoutSeconds << "s";
  }
  // A program killed by SIGKILL, signal 9, reports 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  failOnLeakReport(program, result.err);
  return result;
}

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path() / "gorv-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  // Resolve symbolic links so paths compare equal to what getcwd reports.
  path_ = std::filesystem::canonical(buf.data()).string();
}

TempDir::~TempDir() {
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept temporary folder of the failed test: %s\n", path_.c_str());
    return;
  }
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::sub(const std::string& relative) const {
  return path_ + "/" + relative;
}

void writeText(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

ProcessResult runScript(const std::string& script, const std::string& dir) {
  ProcessOptions options;
  options.cwd = dir;
  options.env = {{"HOME", dir},
                 {"GIT_AUTHOR_NAME", "t"},
                 {"GIT_AUTHOR_EMAIL", "t@x"},
                 {"GIT_COMMITTER_NAME", "t"},
                 {"GIT_COMMITTER_EMAIL", "t@x"}};
  return runProcess("/bin/bash", {"-ec", script}, options);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void makeDirs(const std::string& path) {
  std::filesystem::create_directories(path);
}

bool awaitFile(const std::string& path, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The file is looked for before the time is checked, so an existing file gives true even with a
  // time-out of 0.
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool processRuns(const std::string& pid, int graceMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  for (;;) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string fields((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state follows the name in parentheses.
    size_t name = fields.rfind(')');
    // A process that is gone has no stat file, which leaves fields empty and counts as not
    // running.
    bool runs = stat.good() || !fields.empty();
    if (name != std::string::npos && fields.compare(name, 4, ") Z ") == 0) {
      runs = false;
    }
    // With graceMs at 0 this returns after a single look.
    if (!runs || std::chrono::steady_clock::now() >= until) {
      return runs;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace gorv::test
