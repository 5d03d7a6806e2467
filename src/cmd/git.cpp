#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "cmd/jobs.hpp"
#include "cmd/shared_ssh.hpp"
#include "config/config.hpp"
#include "exec/executor.hpp"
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
      "Usage:\n  gorv {name} [-j N] [--exit-code] [--] [{git} arguments...]\n\n"
      "gorv's own flags, before the arguments of {git}:\n"
      "  -j, --jobs N   repositories worked on at once (0: one per core; default:\n"
      "                 persistent.jobs, else 1); output stays in manifest order\n"
      "  --exit-code    end with status 1 when {git} failed in any repository\n"
      "                 (default: persistent.exit_code)\n"
      "  -h, --help     this help; nothing runs\n\n"
      "Everything else goes to {git} unchanged, flags included. A -- ends gorv's part\n"
      "and is not passed on: gorv {name} -- --short runs {git} --short. git's own help,\n"
      "shown once, is gorv {name} -- --help.\n",
      fmt::arg("git", git), fmt::arg("name", name));
}

// A git command line as gorv reads it: gorv's own options, the git
// sub-command and git's arguments.
struct GitInvocation {
  std::string name;
  Args rest;
  OwnOptions own;
  // Under its own name without a sub-command: gorv git's help.
  bool noCommand = false;
};

GitInvocation readGitInvocation(const CommandNode& self, const Args& args) {
  GitInvocation invocation;
  invocation.name = self.CalledAs();
  invocation.rest = args;
  // gorv's own options come first; a "--" after them ends gorv's part.
  invocation.own = takeOwnOptions(invocation.rest);
  // Under its own name the first argument is the git sub-command.
  if (invocation.name.empty() || invocation.name == self.Name()) {
    if (invocation.rest.empty()) {
      invocation.noCommand = true;
      return invocation;
    }
    invocation.name = invocation.rest.front();
    invocation.rest.erase(invocation.rest.begin());
    auto after = takeOwnOptions(invocation.rest);
    if (after.jobs) {
      invocation.own.jobs = after.jobs;
    }
    invocation.own.exitCode = invocation.own.exitCode || after.exitCode;
  }
  return invocation;
}

// Whether git's arguments ask for git's own help: its help is one text, not
// one per repository.
bool asksForGitHelp(const Args& rest) {
  for (const auto& word : rest) {
    if (word == "--") {
      return false;
    }
    if (word == "--help" || word == "-h") {
      return true;
    }
  }
  return false;
}

// git's help, once, in the current folder with the terminal: it needs no
// working directory.
ExitStatus runGitHelp(const Context& context, const GitInvocation& invocation) {
  Args parts = {context.config ? context.config->Git() : "git", invocation.name};
  parts.insert(parts.end(), invocation.rest.begin(), invocation.rest.end());
  exec::Command git = context.Executor().Create(parts);
  if (auto ran = git.Run(); !ran) {
    return 1;
  }
  return {};
}

Result<ExitStatus> runGit(CommandNode& self, Context& context, const Args& args) {
  if (asksPassThroughHelp(self, args)) {
    GitInvocation invocation = readGitInvocation(self, args);
    bool ownName = self.CalledAs().empty() || self.CalledAs() == self.Name();
    if (ownName && (invocation.noCommand || invocation.name.starts_with('-'))) {
      context.IO().PrintText(self.HelpText());
    } else {
      context.IO().PrintText(gitCommandHelp(invocation.name));
    }
    return {};
  }
  GitInvocation invocation = readGitInvocation(self, args);
  if (invocation.noCommand) {
    context.IO().PrintText(self.HelpText());
    return {};
  }
  if (asksForGitHelp(invocation.rest)) {
    return runGitHelp(context, invocation);
  }
  if (auto ended = requireLocalContext(context)) {
    return ended;
  }
  std::string program = context.config ? context.config->Git() : "git";
  if (auto ended = requireGit(context, program)) {
    return ended;
  }
  Args parts;
  if (invocation.own.jobs) {
    parts.push_back("--jobs=" + *invocation.own.jobs);
  }
  if (invocation.own.exitCode) {
    parts.emplace_back("--exit-code");
  }
  parts.push_back("--");
  parts.push_back(program);
  parts.push_back(invocation.name);
  // git diff's own --exit-code says what gorv's asks for: whether anything
  // differs. It goes to git too.
  if (invocation.own.exitCode && invocation.name == "diff") {
    parts.emplace_back("--exit-code");
  }
  parts.insert(parts.end(), invocation.rest.begin(), invocation.rest.end());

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
  sharingOpts.Enabled = sharingOpts.Enabled && reachesRemotes(invocation.name);
  exec::SshSharingService sharing(std::move(sharingOpts));
  if (int stopped = sharing.Open(); stopped != 0) {
    return ExitStatus(128 + stopped);
  }
  return each->run(*each, parts);
}

}  // namespace

bool asksGitHelp(const CommandNode& command, const Args& args) {
  if (command.Name() != "git" || asksPassThroughHelp(command, args)) {
    return false;
  }
  GitInvocation invocation = readGitInvocation(command, args);
  return !invocation.noCommand && asksForGitHelp(invocation.rest);
}

std::unique_ptr<CommandNode> NewGitCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "git <git-command> [args...]";
  cmd->shortDesc = "Run a git command against all the project's repositories";
  cmd->longDesc =
      "Run a git command in the folder of every repository in scope, in manifest order. The\n"
      "git words (status, log, fetch, ...) are commands of their own: gorv status.\n\n"
      "Only -j N (--jobs N) and --exit-code, before or right after the git command, are\n"
      "gorv's own: N repositories at once (0: one per core), output still in manifest order;\n"
      "status 1 when any repository failed. Put git's own -j after a --: gorv fetch -j 8 --\n"
      "--jobs 4.";
  cmd->hidden = true;
  cmd->aliases = gitCommands();
  cmd->aliasGroup = "Git Commands (run in every repository)";
  cmd->aliasUsage = "Run git {} in every repository";
  cmd->disableFlagParsing = true;
  cmd->aliasHelp = [](const std::string& alias) { return gitCommandHelp(alias); };
  cmd->run = [&context](CommandNode& self, const Args& args) {
    return runGit(self, context, args);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
