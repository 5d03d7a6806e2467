// gorv overview: one line per clone of the working directory with its branch,
// its distance to the upstream and its local changes.
#include "manifest/overview.hpp"
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "cmd/jobs.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"

namespace gorv::cmd {

namespace {

// The target of the command's flags. It is shared between the flag, which writes to it during
// parsing, and the run hook, which reads it afterwards.
struct overviewCmdOptions {
  bool json = false;
};

// Written by hand, so a change to the marks, states or JSON members that overviewLines and
// overviewJson produce has to be repeated here. In this raw string a closing parenthesis directly
// followed by a double quote would end the text early.
constexpr const char* kOverviewHelp = R"(Show the state of every clone of the working directory

One line per repository in scope, in manifest order: the short name, the
current branch, how far the branch is ahead of or behind its upstream branch,
and marks for local changes. The counts come from the local refs only (no
network): run "gorv sync" or "gorv fetch" first to compare with the server.

Legend (the branch and the counts take the colour of the state):
  =        in sync with the upstream branch       green
  ↑N       N commits ahead of the upstream        blue
  ↓N       N commits behind the upstream          orange
  ↑N↓M     diverged: N ahead and M behind         red
  -        no upstream branch, or detached head   grey
  gone     the upstream branch was deleted on the server (as a pruning
           fetch, such as "gorv sync", found it)  orange
  +        staged changes
  *        unstaged changes (conflicts included)
  ?        untracked files
  (detached at <commit>)  no branch is checked out
  (not cloned)            no clone yet: run "gorv sync"
  (unreadable: <reason>)  git could not read the folder (red)
Colours are off when GORV_CLI_NO_COLORS is 1 or NO_COLOR is set.

With --json: one JSON object {"repositories": [...]}, one element per
repository in the same order, each with
  short_name, path   the manifest's short name and path
  cloned             false when the folder does not exist
  state              "in_sync", "ahead", "behind", "diverged", "no_upstream",
                     "gone", "detached", "not_cloned" or "error"
  branch             the current branch; null when detached or not read
  detached           true on a detached head
  head               the checked-out commit; null when none
  upstream           the configured upstream branch; null when none
  ahead, behind      commit counts; null when the upstream is not known locally
  staged, unstaged, untracked   numbers of changed paths
  error              why the clone could not be read; null otherwise)";

// Reads all the statuses first and prints afterwards, either as JSON or as lines. The statuses
// themselves do not affect the exit status: a clone that could not be read is reported in the
// output, and the command still ends normally.
ExitStatus runOverview(Context& context, const overviewCmdOptions& options) {
  manifest::CloneOverviewService service(
      {context.LocalDir(), exec::kDefaultJobs, abandonStuckWorkers, &context.IO()});
  auto statuses = service.Read(context.repositories);
  // Checked before any output, so an interrupted run prints no partial list or JSON document that
  // could pass for a full one. Signal 2 (SIGINT) ends the command with 130.
  if (int signal = service.Interrupted(); signal != 0) {
    return 128 + signal;
  }
  if (options.json) {
    printJson(context.IO(), manifest::overviewJson(statuses));
    // Returns here so that the text lines below never follow the JSON document.
    return {};
  }
  for (const auto& line : manifest::overviewLines(statuses)) {
    context.IO().PrintText(line);
  }
  return {};
}

}  // namespace

std::unique_ptr<CommandNode> NewOverviewCommand(Context& context) {
  // The flag is bound to a member of this struct, which must therefore live on after this function
  // returns; the copy of the pointer held by the run hook keeps it alive.
  auto options = std::make_shared<overviewCmdOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "overview";
  cmd->shortDesc = "Show the state of every clone";
  cmd->longDesc = kOverviewHelp;
  cmd->BoolFlag(options->json, "json", "", "Print one JSON document (members in the help above)");
  // The repository list comes from the manifest and the scope, and rootPreRun loads neither of
  // them outside a working directory, so the command has to stop there. Git is checked second,
  // only when the first check lets the command go on.
  cmd->persistentPreRun = [&context](CommandNode&, const Args&) -> Result<ExitStatus> {
    if (auto ended = requireLocalContext(context)) {
      return ended;
    }
    return requireGit(context);
  };
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    return runOverview(context, *options);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
