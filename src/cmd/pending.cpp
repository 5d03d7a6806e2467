// Command families whose services are not built yet: registered with their
// names and descriptions so the tree is complete; each prints its help.
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"

namespace gorv::cmd {

namespace {
std::unique_ptr<CommandNode> group(std::string use, std::string shortDesc,
                                   std::vector<std::unique_ptr<CommandNode>> children,
                                   std::vector<std::string> aliases = {}) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = std::move(use);
  cmd->shortDesc = std::move(shortDesc);
  cmd->aliases = std::move(aliases);
  for (auto& child : children) {
    cmd->AddCommand(std::move(child));
  }
  return TraverseRunHooks(std::move(cmd));
}

template <class... C>
std::vector<std::unique_ptr<CommandNode>> list(C&&... children) {
  std::vector<std::unique_ptr<CommandNode>> out;
  (out.push_back(std::forward<C>(children)), ...);
  return out;
}
}  // namespace

std::unique_ptr<CommandNode> NewAdminCommand(Context&) {
  return group("admin", "Manage Mave DAM installation",
               list(group("config", "Manage admin configuration",
                          list(NewPendingCommand("show", "Show the admin configuration"),
                               NewPendingCommand("edit", "Edit the admin configuration"))),
                    NewPendingCommand("deploy", "Deploy a component"),
                    NewPendingCommand("setup", "Set up deployments"),
                    NewPendingCommand("verify", "Verify servers"),
                    NewPendingCommand("list_steps", "List deployment steps")));
}

std::unique_ptr<CommandNode> NewCodeReviewCommand(Context&) {
  return group("code-review", "Manage code reviews",
               list(NewPendingCommand("create", "Create a code review"),
                    NewPendingCommand("view", "View a code review"),
                    NewPendingCommand("checkout", "Checkout a code review", {"co"}),
                    NewPendingCommand("merge", "Merge a code review"),
                    NewPendingCommand("revert", "Revert a code review"),
                    NewPendingCommand("close", "Close a code review"),
                    NewPendingCommand("reopen", "Reopen a code review"),
                    NewPendingCommand("list", "List code reviews")),
               {"cr"});
}

std::unique_ptr<CommandNode> NewMultiRepoCodeReviewCommand(Context&) {
  return group("multi-repo-code-review", "Manage multi-repo code reviews",
               list(NewPendingCommand("create", "Create a multi-repo code review"),
                    NewPendingCommand("checkout", "Checkout a multi-repo code review", {"co"}),
                    NewPendingCommand("view", "View a multi-repo code review"),
                    NewPendingCommand("merge", "Merge a multi-repo code review"),
                    NewPendingCommand("revert", "Revert a multi-repo code review"),
                    NewPendingCommand("close", "Close a multi-repo code review"),
                    NewPendingCommand("list", "List multi-repo code reviews")),
               {"mrcr", "mcr"});
}

}  // namespace gorv::cmd
