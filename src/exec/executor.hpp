// Local programs run through an executor handed to the code that starts them
// (one per run, made with the run's context), under the configured shell with
// "-c" and one command line.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace gorv::exec {

// The command line for the parts: one part is a whole shell line; several are
// each single-quoted so the shell interprets none of them.
std::string escapeCmd(const std::vector<std::string>& parts);

class CommandRunner;

class Command {
 public:
  Command(std::string program, std::vector<std::string> args);

  void SetDir(std::string dir) { dir_ = std::move(dir); }
  const std::string& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::string& dir() const { return dir_; }

  // Terminal attached; an error for a failed start or a non-zero exit.
  Result<void> Run();
  // Standard output and error captured together, in write order.
  struct Captured {
    std::string output;
    Result<void> status;
  };
  Captured RunCaptured();

 private:
  friend class Executor;

  std::string program_;
  std::vector<std::string> args_;
  std::string dir_;
  // Set on the commands of an executor that a test gave another runner.
  std::shared_ptr<CommandRunner> runner_;
};

// Runs the commands an executor makes in place of the operating system, so a
// test can answer them.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual Result<void> Run(const Command& command) = 0;
  virtual Command::Captured RunCaptured(const Command& command) = 0;
};

class CommandCreator {
 public:
  virtual ~CommandCreator() = default;
  virtual Command Create(const std::vector<std::string>& parts) = 0;
  virtual std::string DefaultShell() const = 0;
  virtual void SetShell(std::string shell) = 0;
  virtual std::string Shell() const = 0;
};

class UnixCommandCreator : public CommandCreator {
 public:
  Command Create(const std::vector<std::string>& parts) override;
  std::string DefaultShell() const override { return "bash"; }
  void SetShell(std::string shell) override { shell_ = std::move(shell); }
  std::string Shell() const override { return shell_.empty() ? DefaultShell() : shell_; }

 private:
  std::string shell_;
};

class Executor {
 public:
  Executor() { setCommandCreator(); }
  Command Create(const std::vector<std::string>& parts) {
    Command command = commandCreator_->Create(parts);
    command.runner_ = runner_;
    return command;
  }
  // A command that runs the program itself, not under the shell (to check the
  // shell, say); it is run by this executor's runner too.
  Command Program(std::string program, std::vector<std::string> args) {
    Command command(std::move(program), std::move(args));
    command.runner_ = runner_;
    return command;
  }
  void SetShell(std::string shell) { commandCreator_->SetShell(std::move(shell)); }
  std::string Shell() const { return commandCreator_->Shell(); }
  // The runner of the commands made from now on (empty: the operating
  // system); returns the previous one. Set while no command runs.
  std::shared_ptr<CommandRunner> SetRunner(std::shared_ptr<CommandRunner> runner) {
    std::swap(runner_, runner);
    return runner;
  }

  // Runs the parts through this executor in `dir` (empty: the current
  // directory), output captured.
  Command::Captured RunCaptured(const std::vector<std::string>& parts, const std::string& dir = "");
  // Opens the file in VISUAL, EDITOR or, without either, xdg-open; waits.
  Result<void> OpenEditor(const std::string& path);

 private:
  void setCommandCreator() { commandCreator_ = std::make_unique<UnixCommandCreator>(); }
  std::unique_ptr<CommandCreator> commandCreator_;
  std::shared_ptr<CommandRunner> runner_;
};

// Runs the desktop's default opener (xdg-open) on a file or address, without
// the shell or the terminal, and waits; a failure is logged and returned.
Result<void> OpenWithDesktop(const std::string& target);

}  // namespace gorv::exec
