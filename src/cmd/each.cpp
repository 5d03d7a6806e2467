#include <atomic>

#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "cmd/jobs.hpp"
#include "exec/executor.hpp"
#include "exec/parallel.hpp"
#include "manifest/manifest.hpp"
#include "shell/print.hpp"
#include "util/files.hpp"

namespace gorv::cmd {

namespace {

ExitStatus runEach(CommandNode& command, Context& context, const Args& given) {
  // gorv's own help, not the command's once per repository.
  if (asksPassThroughHelp(command, given)) {
    context.IO().PrintText(command.HelpText());
    return {};
  }
  Args args = given;
  auto own = takeOwnOptions(args);
  if (args.empty()) {
    context.IO().PrintText(command.HelpText());
    return {};
  }
  if (auto ended = requireLocalContext(context)) {
    return ended;
  }
  // A user's command may not be safe to run in parallel: one at a time unless
  // asked.
  auto jobs = jobsFor(own.jobs, context, 1);
  if (!jobs) {
    return jobs.error();
  }
  const auto& repositories = context.repositories;
  exec::OrderedRun run;
  run.jobs = *jobs;
  run.progressVerb = "Running";
  run.itemName = [&](size_t i) { return repositories[i]->ShortName; };
  run.abandonWorkers = abandonStuckWorkers;
  run.io = &context.IO();
  run.serialStopsAfterItem = true;
  if (*jobs > 1) {
    run.runsAfter = sharedGitDirOrder(context);
  }
  std::atomic<size_t> failed{0};
  int interrupted = exec::runOrdered(repositories.size(), run, [&](size_t i) {
    const auto* repository = repositories[i];
    // One argument is the user's whole command line; several are quoted words.
    exec::Command process = context.Executor().Create(args);
    std::string dir = util::joinPath(context.LocalDir(), repository->Path);
    process.SetDir(dir);
    context.IO().Printf(
        "  {}\n", color::HB(fmt::format("Running the command for {}.", repository->ShortName)));
    // A repository never cloned has no folder; say so rather than blame the shell.
    // Nor for a folder the system cannot reach (a path too long for it).
    std::string unreachable;
    switch (util::pathState(dir)) {
      case util::PathState::Missing:
        unreachable =
            fmt::format("The directory {} of {} does not exist.", dir, repository->ShortName);
        break;
      case util::PathState::Unknown:
        if (std::string reason = util::pathStateReason(dir); !reason.empty()) {
          unreachable = fmt::format("The directory {} of {} cannot be entered: {}.", dir,
                                    repository->ShortName, reason);
        }
        break;
      case util::PathState::Exists:
        break;
    }
    if (!unreachable.empty()) {
      context.IO().Println(unreachable);
      ++failed;
      pError(context.IO(), "Command failed.");
      return;
    }
    if (auto ran = process.Run(); !ran) {
      // Only a command that shows it stopped at a prompt runs again at the
      // terminal: running a failed command twice is not safe in general.
      if (exec::workerPromptRefused() && exec::retryInForeground()) {
        return;
      }
      context.IO().Println(ran.error().message);
      ++failed;
      pError(context.IO(), "Command failed.");
      printPromptHint(context.IO());
    } else {
      pSuccess(context.IO(), "Command succeeded.");
    }
  });
  if (interrupted != 0) {
    return 128 + interrupted;
  }
  return failedRepositoriesStatus(context.IO(), exitCodeWanted(own.exitCode, context),
                                  failed.load(), repositories.size());
}

}  // namespace

std::unique_ptr<CommandNode> NewEachCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "each <command> [args...]";
  cmd->shortDesc = "Run a cross-repository command";
  cmd->longDesc =
      "Run a cross-repository command in the folder of every repository in scope, in manifest\n"
      "order, through the shell (environment.shell, bash by default).\n\n"
      "Everything after each is the command, flags included: gorv reads none of it. One\n"
      "argument is taken as a whole shell command line, so quote it to use pipes, redirections\n"
      "or variables; several arguments are quoted one by one and run as one command.\n\n"
      "Only -j N (--jobs N) and --exit-code right after each are gorv's own: -j N works on N\n"
      "repositories at once (0: one per core; default: persistent.jobs, else 1), output still\n"
      "in manifest order; --exit-code (or persistent.exit_code) ends with status 1 when the\n"
      "command failed in any repository. A -- after them ends gorv's part. -h or --help as\n"
      "the first word shows this help and runs nothing.";
  cmd->disableFlagParsing = true;
  cmd->run = [&context](CommandNode& self, const Args& args) -> Result<ExitStatus> {
    return runEach(self, context, args);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
