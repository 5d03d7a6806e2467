#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "cmd/jobs.hpp"
#include "cmd/shared_ssh.hpp"
#include "config/config.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"

namespace gorv::cmd {

namespace {

// The git sub-commands that are top-level words of gorv.
const std::vector<std::string>& gitCommands() {
  static const std::vector<std::string> commands = {"add",   "branch", "checkout", "commit", "diff",
                                                    "fetch", "log",    "clone",    "pull",   "push",
                                                    "reset", "show",   "stash",    "status", "tag"};
  return commands;
}

// The git sub-commands that talk to the remotes.
bool reachesRemotes(const std::string& name) {
  return name == "fetch" || name == "pull" || name == "push" || name == "clone";
}

// gorv's help for one git command: how it runs, gorv's own flags, and that
// the rest goes to git.
std::string gitCommandHelp(const std::string& name) {
  std::string git = "git " + name;
  return fmt::format(
      "Run {git} in the folder of every repository in scope, in manifest order, as\n"
      "gorv each would run it.\n\n"
      "Usage:\n  gorv {name} [-j N] [--] [{git} arguments...]\n\n"
      "gorv's own flags, before the arguments of {git}:\n"
      "  -j, --jobs N   repositories worked on at once (0: one per core; default:\n"
      "                 persistent.jobs, else 1); output stays in manifest order\n"
      "  -h, --help     this help; nothing runs\n\n"
      "Everything else goes to {git} unchanged, flags included. A -- ends gorv's part:\n"
      "git's own help is gorv {name} -- --help.\n",
      fmt::arg("git", git), fmt::arg("name", name));
}

Result<ExitStatus> runGit(CommandNode& self, const Context& context, const Args& args) {
  std::string name = self.CalledAs();
  if (asksPassThroughHelp(self, args)) {
    bool ownName = name.empty() || name == self.Name();
    Args words = args;
    (void)takeJobsOption(words);
    if (ownName && (words.empty() || words.front().starts_with('-'))) {
      context.IO().PrintText(self.HelpText());
    } else {
      context.IO().PrintText(gitCommandHelp(ownName ? words.front() : name));
    }
    return {};
  }
  Args rest = args;
  // gorv's own --jobs comes first; each reads it back from the front.
  auto jobs = takeJobsOption(rest);
  // Under its own name the first argument is the git sub-command.
  if (name.empty() || name == self.Name()) {
    if (rest.empty()) {
      context.IO().PrintText(self.HelpText());
      return {};
    }
    name = rest.front();
    rest.erase(rest.begin());
    if (auto after = takeJobsOption(rest)) {
      jobs = after;
    }
  }
  // A "--" that ends gorv's part before git's own help is not git's.
  if (rest.size() >= 2 && rest[0] == "--" && (rest[1] == "--help" || rest[1] == "-h")) {
    rest.erase(rest.begin());
  }
  Args parts;
  if (jobs) {
    parts.push_back("--jobs=" + *jobs);
  }
  parts.push_back(context.config ? context.config->Git() : "git");
  parts.push_back(name);
  parts.insert(parts.end(), rest.begin(), rest.end());

  CommandNode* root = &self;
  while (root->Parent() != nullptr) {
    root = root->Parent();
  }
  // Every step of each applies, with the quoted words of the git command.
  CommandNode* each = root->FindChild("each");
  if (each == nullptr || !each->run) {
    return {};
  }
  // The git commands that reach the remotes share one SSH connection per
  // server; each itself leaves the user's commands as they are.
  exec::SshSharingServiceOpts sharingOpts =
      sshSharingFor(context, {context.repositories.begin(), context.repositories.end()});
  sharingOpts.Enabled = sharingOpts.Enabled && reachesRemotes(name);
  exec::SshSharingService sharing(std::move(sharingOpts));
  if (int stopped = sharing.Open(); stopped != 0) {
    return ExitStatus(128 + stopped);
  }
  return each->run(*each, parts);
}

}  // namespace

std::unique_ptr<CommandNode> NewGitCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "git <git-command> [args...]";
  cmd->shortDesc = "Run a git command against all the project's repositories";
  cmd->longDesc =
      "Run a git command in the folder of every repository in scope, in manifest order. The\n"
      "git words (status, log, fetch, ...) are commands of their own: gorv status.\n\n"
      "Only -j N (--jobs N), before or right after the git command, is gorv's own: N\n"
      "repositories at once (0: one per core), output still in manifest order. Put git's own\n"
      "-j after a --: gorv fetch -j 8 -- --jobs 4.";
  cmd->hidden = true;
  cmd->aliases = gitCommands();
  cmd->aliasGroup = "Git Commands (run in every repository)";
  cmd->aliasUsage = "Run git {} in every repository";
  cmd->disableFlagParsing = true;
  cmd->run = [&context](CommandNode& self, const Args& args) {
    return runGit(self, context, args);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
