#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "config/config.hpp"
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

void runGit(CommandNode& self, const Context& context, const Args& args) {
  std::string name = self.CalledAs();
  Args rest = args;
  // Under its own name the first argument is the git sub-command.
  if (name.empty() || name == self.Name()) {
    if (rest.empty()) {
      logger::PrintText(self.HelpText());
      return;
    }
    name = rest.front();
    rest.erase(rest.begin());
  }
  Args parts = {context.config ? context.config->Git() : "git", name};
  parts.insert(parts.end(), rest.begin(), rest.end());

  CommandNode* root = &self;
  while (root->Parent() != nullptr) {
    root = root->Parent();
  }
  // Every step of each applies, with the quoted words of the git command.
  CommandNode* each = root->FindChild("each");
  if (each == nullptr || !each->run) {
    return;
  }
  each->run(*each, parts);
}

}  // namespace

std::unique_ptr<CommandNode> NewGitCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "git <git-command> [args...]";
  cmd->shortDesc = "Run a git command against all the project's repositories";
  cmd->hidden = true;
  cmd->aliases = gitCommands();
  cmd->disableFlagParsing = true;
  cmd->run = [&context](CommandNode& self, const Args& args) { runGit(self, context, args); };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
