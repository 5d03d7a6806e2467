/*
 * Answers an executor's commands from a list of expectations through a runner set on that
 * executor. The runner turns each command into one line of text, records it, and uses up the first
 * expectation with the same text. Programs named for real running bypass both the record and the
 * list. One mutex guards the lists while commands run.
 */
#include "support/fake_executor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace gorv::test {

// Refers back to the fake and owns nothing, so its commands must not run after the fake is gone.
class FakeExecutor::Runner : public exec::CommandRunner {
 public:
  explicit Runner(FakeExecutor& fake) : fake_(fake) {}

  Result<void> Run(const exec::Command& command) override {
    if (runsForReal(command)) {
      return unanswered(command).Run();
    }
    return answer(command).status;
  }
  exec::Command::Captured RunCaptured(const exec::Command& command) override {
    if (runsForReal(command)) {
      return unanswered(command).RunCaptured();
    }
    return answer(command);
  }

 private:
  // The executor's commands are the shell, "-c" and the command line.
  exec::Command::Captured answer(const exec::Command& command) {
    const auto& args = command.args();
    // A shell command gives its line without "-c"; other arguments are joined by escapeCmd,
    // without the program.
    std::string line = args.size() == 2 && args[0] == "-c" ? args[1] : exec::escapeCmd(args);
    // Held from record to removal, so two threads cannot use up the same expectation.
    std::lock_guard lock(fake_.mutex_);
    fake_.calls_.push_back(line);
    auto& expected = fake_.expected_;
    auto found = std::find_if(expected.begin(), expected.end(),
                              [&](const Expected& entry) { return entry.commandLine == line; });
    exec::Command::Captured captured;
    if (found == expected.end()) {
      ADD_FAILURE() << "unexpected command: " << line;
      captured.status = fail("unexpected command");
      return captured;
    }
    captured.output = found->output;
    if (found->exitStatus != 0) {
      captured.status = failf("exit status {}", found->exitStatus);
    }
    // Removed only after its output and status are read; a command that runs twice needs two
    // expectations.
    expected.erase(found);
    return captured;
  }

  bool runsForReal(const exec::Command& command) const {
    std::lock_guard lock(fake_.mutex_);
    return std::find(fake_.realPrograms_.begin(), fake_.realPrograms_.end(), command.program()) !=
           fake_.realPrograms_.end();
  }
  // The same command without a runner: the operating system runs it.
  static exec::Command unanswered(const exec::Command& command) {
    // Only program, arguments and folder are carried over.
    exec::Command real(command.program(), command.args());
    real.SetDir(command.dir());
    return real;
  }

  FakeExecutor& fake_;
};

FakeExecutor::FakeExecutor() {
  executor_.SetRunner(std::make_shared<Runner>(*this));
}

FakeExecutor::~FakeExecutor() {
  for (const auto& entry : expected_) {
    ADD_FAILURE() << "expected command never ran: " << entry.commandLine;
  }
}

void FakeExecutor::Expect(std::vector<std::string> parts, std::string output, int exitStatus) {
  std::lock_guard lock(mutex_);
  expected_.push_back({exec::escapeCmd(parts), std::move(output), exitStatus});
}

void FakeExecutor::RunForReal(std::string program) {
  std::lock_guard lock(mutex_);
  realPrograms_.push_back(std::move(program));
}

std::vector<std::string> FakeExecutor::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace gorv::test
