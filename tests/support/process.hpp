// Running built binaries as a user would, for the end-to-end tests.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gorv::test {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string cwd;
  // Replaces the whole environment when set (PATH is kept unless given).
  std::map<std::string, std::string> env;
  std::optional<std::string> input;  // standard input; /dev/null when absent
  int timeoutSeconds = 60;
};

// Adds the sanitizer settings of this process to an environment being built.
void appendSanitizerOptions(std::vector<std::string>& envStrings);

// Fails the running test when a program's output holds a leak report: a
// program that leaks fails its test even where it was expected to fail.
void failOnLeakReport(const std::string& program, const std::string& output);

// A program, its arguments and environment made ready before a fork: the
// child of a process with threads may only make async-signal-safe calls (an
// allocation there can wait forever on a lock another thread held at the
// fork), so all memory is taken in the parent.
class PreparedExec {
 public:
  PreparedExec(std::string program, std::vector<std::string> args, std::vector<std::string> env);
  PreparedExec(const PreparedExec&) = delete;
  PreparedExec& operator=(const PreparedExec&) = delete;
  // In the forked child: replaces it with the program, or exits with 127.
  [[noreturn]] void run() const;

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options);

// A temporary directory removed at the end of a passing test, kept (and its
// path printed) when the test failed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string sub(const std::string& relative) const;

 private:
  std::string path_;
};

void writeText(const std::string& path, const std::string& content);
std::string readText(const std::string& path);

// Runs a bash script (set -e) in `dir`, with `dir` as HOME and a fixed git
// author and committer, as the git set-up of tests needs.
ProcessResult runScript(const std::string& script, const std::string& dir);
void makeDirs(const std::string& path);

// Waits until the file exists; false after `timeoutMs`.
bool awaitFile(const std::string& path, int timeoutMs = 20000);

// Whether the process runs after waiting up to `graceMs` for its end: a
// process that ended but that nobody reaped yet (a zombie) does not run.
bool processRuns(const std::string& pid, int graceMs = 0);

}  // namespace gorv::test
