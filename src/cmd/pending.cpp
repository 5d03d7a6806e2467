// Command families whose services are not built yet: registered with their
// names and descriptions so the tree is complete; each prints its help.
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"

namespace gorv::cmd {

namespace {
// Takes over the children and moves them into the new command in the order given. It sets no run
// hook, as a group only holds other commands.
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

// Exists because a braced list would have to copy its elements and a unique_ptr cannot be copied.
// The fold pushes from left to right, so the commands keep the order in which they are written.
template <class... C>
std::vector<std::unique_ptr<CommandNode>> list(C&&... children) {
  std::vector<std::unique_ptr<CommandNode>> out;
  (out.push_back(std::forward<C>(children)), ...);
  return out;
}
}  // namespace

// loadAdminContext in root.cpp compares the names "setup", "config" and "edit" by their place in
// the command path, so renaming or moving one of these commands needs a change there too.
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

}  // namespace gorv::cmd
