/*
 * Runs a program on a pseudo-terminal and keeps its output in one growing buffer. send() writes
 * keys and waits for them to be taken in, expect() searches the buffer from a cursor that moves
 * past each match, and wait() collects the exit status. Both expect() and wait() can reap the
 * child; status_ stays negative until one has, and this tells the other methods whether the
 * process id may still be used.
 */
#include "support/pty.hpp"

#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace gorv::test {

PtySession::PtySession(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::map<std::string, std::string>& env) {
  program_ = program;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) {
    envStrings.push_back(k + "=" + v);
  }
  if (env.find("PATH") == env.end()) {
    const char* path = std::getenv("PATH");
    envStrings.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  }
  appendSanitizerOptions(envStrings);
  if (env.find("TERM") == env.end()) {
    envStrings.push_back("TERM=xterm-256color");
  }
  PreparedExec exec(program, args, std::move(envStrings));
  // 40 rows by 120 columns, fixed so that line wrapping does not depend on where the tests run.
  struct winsize ws = {40, 120, 0, 0};
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) {
    throw std::runtime_error("forkpty failed");
  }
  if (pid_ == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
      _exit(127);
    }
    exec.run();
  }
}

PtySession::~PtySession() {
  // A negative status means the child was never reaped, so it is killed and collected here instead
  // of outliving the test.
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) {
    close(master_);
  }
}

void PtySession::stop(int signal) {
  if (signal == SIGINT) {
    send(CtrlC);
  } else {
    ::kill(pid_, signal);
  }
}

void PtySession::send(const std::string& keys) {
  // Each key is written on its own, one byte at a time.
  for (char c : keys) {
    (void)!write(master_, &c, 1);
  }
  // The program takes these keys in before the next ones arrive, as typing
  // would: wait until it has read them (or has stopped reading).
  awaitInputRead();
}

bool PtySession::exited() const {
  if (status_ >= 0) {
    return true;
  }
  siginfo_t info{};
  // Looks without reaping: wait() collects the status.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

void PtySession::awaitInputRead() {
  const char* name = ptsname(master_);
  if (name == nullptr) {
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    // The program's side of the terminal is opened because that is where FIONREAD counts unread
    // input. O_NOCTTY keeps it from becoming the controlling terminal of the test process.
    int terminal = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (terminal < 0) {
      return;
    }
    int unread = 0;
    bool queried = ioctl(terminal, FIONREAD, &unread) == 0;
    close(terminal);
    if (!queried || unread == 0 || exited()) {
      return;
    }
    // Taking output in meanwhile keeps the program from blocking on a full terminal before it gets
    // to its input.
    readSome(1);
  }
}

bool PtySession::readSome(int timeoutMs) {
  pollfd fd{master_, POLLIN, 0};
  if (poll(&fd, 1, timeoutMs) <= 0) {
    return false;
  }
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  // On Linux, reading the master fails once the program's side is closed, so false can mean the
  // end as well as a time-out.
  if (n <= 0) {
    return false;
  }
  output_.append(buf, static_cast<size_t>(n));
  return true;
}

bool PtySession::expect(const std::string& text, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t pos = output_.find(text, cursor_);
    if (pos != std::string::npos) {
      // Moving past the match means the same text must appear again for the next call: with "ok
      // ok" in the output, two calls succeed and a third waits for more.
      cursor_ = pos + text.size();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      return false;
    }
    int raw = 0;
    // The child is checked only when no output arrived and it was not reaped before. Its last
    // output may come in just before it ends, so the rest is drained and searched once more.
    if (!readSome(static_cast<int>(left)) && status_ < 0 && waitpid(pid_, &raw, WNOHANG) == pid_) {
      // Drain what is left after the program ended.
      while (readSome(50)) {
      }
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      failOnLeakReport(program_, output_);
      pos = output_.find(text, cursor_);
      if (pos != std::string::npos) {
        cursor_ = pos + text.size();
        return true;
      }
      return false;
    }
  }
}

int PtySession::wait(int timeoutMs) {
  if (status_ >= 0) {
    return status_;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // The leak check below needs the complete output, so the rest is read first.
      while (readSome(50)) {
      }
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      failOnLeakReport(program_, output_);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // 137 is 128 plus SIGKILL. Storing it stops the destructor from signalling a reaped process;
      // this call returns -1 to mark the time-out, while later calls return 137.
      status_ = 137;
      return -1;
    }
    // Reading paces the loop and keeps a program with much output from blocking before it can
    // exit.
    readSome(50);
  }
}

}  // namespace gorv::test
