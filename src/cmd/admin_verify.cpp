// gorv admin verify: registered so the tree and the file lock are in place; the
// verification runner is not part of this build yet.
#include "cmd/admin_helpers.hpp"
#include "cmd/helpers.hpp"
#include "shell/exit.hpp"
#include "shell/print.hpp"

namespace gorv::cmd {

std::unique_ptr<CommandNode> NewAdminVerifyCommand(Context&) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "verify";
  cmd->shortDesc = "Verify Mave DAM deployment servers";
  cmd->run = [](CommandNode&, const Args&) {
    pErrorf("{} is not available yet in this build.\n", color::HB("gorv admin verify"));
    exitWith(1);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
