// Drives a program through a pseudo-terminal, as a user at a terminal would:
// type keys, wait for text on the screen, collect the exit status.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <map>
#include <string>
#include <vector>

namespace gorv::test {

// The ways a user or the system stops a program at a terminal.
struct StopSignal {
  const char* name;
  int signal;
};
inline constexpr StopSignal kStopSignals[] = {
    {"Ctrl-C", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

class PtySession {
 public:
  PtySession(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd, const std::map<std::string, std::string>& env);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Sends raw bytes as if typed.
  void send(const std::string& keys);
  // Stops the program as the user or the system would: Ctrl-C typed for
  // SIGINT, the signal sent to it otherwise (SIGTERM, SIGHUP).
  void stop(int signal);
  // Waits until `text` has appeared in the output after the last expect; false on time-out.
  bool expect(const std::string& text, int timeoutMs = 10000);
  // Waits for the program to end and returns its exit status (128 + signal).
  int wait(int timeoutMs = 10000);
  // The program's process.
  pid_t pid() const { return pid_; }
  // Everything the program wrote so far.
  const std::string& output() const { return output_; }

  static constexpr const char* Enter = "\r";
  static constexpr const char* Up = "\x1b[A";
  static constexpr const char* Down = "\x1b[B";
  static constexpr const char* CtrlC = "\x03";

 private:
  bool readSome(int timeoutMs);
  // Returns once the program has read what was sent (at most two seconds).
  void awaitInputRead();
  bool exited() const;

  pid_t pid_ = -1;
  int master_ = -1;
  std::string program_;
  std::string output_;
  size_t cursor_ = 0;
  int status_ = -1;
};

}  // namespace gorv::test
