// gorv admin: the administration mode. Its log file is open while a
// sub-command runs.
#include "cmd/admin_helpers.hpp"
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "shell/logger.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

bool adminCommandWritesConfig(const std::string& subcommand) {
  return util::contains({"setup", "deploy", "verify"}, subcommand);
}

std::unique_ptr<CommandNode> NewAdminCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "admin";
  cmd->shortDesc = "Manage Mave DAM installation";
  cmd->persistentPreRun = [&context](CommandNode&, const Args&) {
    logger::SetLogFile(context.AdminConfigLogFilePath());
  };
  cmd->persistentPostRun = [](CommandNode&, const Args&) { logger::UnsetLogFile(); };
  cmd->AddCommand(NewAdminConfigCommand(context));
  cmd->AddCommand(NewAdminDeployCommand(context));
  cmd->AddCommand(NewAdminSetupCommand(context));
  cmd->AddCommand(NewAdminVerifyCommand(context));
  cmd->AddCommand(NewAdminListStepsCommand(context));
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
