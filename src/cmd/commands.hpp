// Constructors of the command tree, one family per source file.
#pragma once

#include <memory>

#include "context/context.hpp"
#include "shell/command.hpp"

namespace gorv::cmd {

struct rootCmdOptions {
  bool help = false;
  bool verbose = false;
  bool yes = false;
  std::string protocol;
  bool noShareSsh = false;
  bool version = false;
};

std::unique_ptr<CommandNode> NewRootCommand(Context& context);
void addCommands(CommandNode& root, Context& context);
// Puts the examples into every command's help.
void addHelpExamples(CommandNode& root);

std::unique_ptr<CommandNode> NewVersionCommand(Context& context);
std::unique_ptr<CommandNode> NewAdminCommand(Context& context);
std::unique_ptr<CommandNode> NewCodeReviewCommand(Context& context);
std::unique_ptr<CommandNode> NewCodeReviewCheckoutCommand(Context& context);
std::unique_ptr<CommandNode> NewCompletionCommand(Context& context);
std::unique_ptr<CommandNode> NewCompleteCallbackCommand(Context& context);
std::unique_ptr<CommandNode> NewConfigCommand(Context& context);
std::unique_ptr<CommandNode> NewEachCommand(Context& context);
std::unique_ptr<CommandNode> NewGitCommand(Context& context);
// Whether a git command's arguments ask for git's own help (after a "--"),
// which runs once and needs nothing loaded.
bool asksGitHelp(const CommandNode& command, const Args& args);
std::unique_ptr<CommandNode> NewInitCommand(Context& context);
std::unique_ptr<CommandNode> NewLoginCommand(Context& context);
std::unique_ptr<CommandNode> NewLogoutCommand(Context& context);
std::unique_ptr<CommandNode> NewManifestCommand(Context& context);
std::unique_ptr<CommandNode> NewMultiRepoCodeReviewCommand(Context& context);
std::unique_ptr<CommandNode> NewMultiRepoCodeReviewCheckoutCommand(Context& context);
std::unique_ptr<CommandNode> NewOverviewCommand(Context& context);
std::unique_ptr<CommandNode> NewScopeCommand(Context& context);
std::unique_ptr<CommandNode> NewSessionCommand(Context& context);
std::unique_ptr<CommandNode> NewSetupCommand(Context& context);
std::unique_ptr<CommandNode> NewSyncCommand(Context& context);

}  // namespace gorv::cmd
