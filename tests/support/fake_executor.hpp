// A strict stand-in for the processes the executor starts: while it lives,
// every command the executor makes is answered from its list of expected
// command lines instead of being run. A command nobody expected, or an
// expected one that never came, fails the test. Commands made while it lives
// are run while it lives.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exec/executor.hpp"

namespace gorv::test {

class FakeExecutor {
 public:
  // Installs the fake in the process's executor; the destructor puts the
  // previous runner back and reports the expected commands that never came.
  FakeExecutor();
  ~FakeExecutor();
  FakeExecutor(const FakeExecutor&) = delete;
  FakeExecutor& operator=(const FakeExecutor&) = delete;

  // The parts as given to the executor are answered once, in any order, with
  // the output and the exit status (non-zero: a failed command).
  void Expect(std::vector<std::string> parts, std::string output = "", int exitStatus = 0);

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
  std::shared_ptr<exec::CommandRunner> runner_;
  std::shared_ptr<exec::CommandRunner> previous_;
};

}  // namespace gorv::test
