// A strict stand-in for the processes an executor starts: every command its
// own executor makes is answered from its list of expected command lines
// instead of being run. A command nobody expected, or an expected one that
// never came, fails the test. The commands its executor made are run while it
// lives; it changes no other executor.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exec/executor.hpp"

namespace gorv::test {

class FakeExecutor {
 public:
  // The destructor reports the expected commands that never came.
  FakeExecutor();
  ~FakeExecutor();
  FakeExecutor(const FakeExecutor&) = delete;
  FakeExecutor& operator=(const FakeExecutor&) = delete;

  // The executor to hand to the code under test.
  exec::Executor& executor() { return executor_; }

  // The parts as given to the executor are answered once, in any order, with
  // the output and the exit status (non-zero: a failed command).
  void Expect(std::vector<std::string> parts, std::string output = "", int exitStatus = 0);

  // Commands that run `program` itself, not under the shell, are run for real
  // and not answered (a test that watches them another way).
  void RunForReal(std::string program);

  // The command lines run so far, as the shell received them.
  std::vector<std::string> Calls() const;

 private:
  struct Expected {
    std::string commandLine;
    std::string output;
    int exitStatus;
  };
  class Runner;

  mutable std::mutex mutex_;
  std::vector<Expected> expected_;
  std::vector<std::string> calls_;
  std::vector<std::string> realPrograms_;
  exec::Executor executor_;
};

}  // namespace gorv::test
