// gorv admin: the administration mode. Its log file is open while a
// sub-command runs.
#include "cmd/admin_helpers.hpp"
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "shell/io_streams.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

bool adminCommandWritesConfig(const std::vector<std::string>& path) {
  if (path.size() < 2 || path[0] != "admin") {
    return false;
  }
  // The editor of "config edit" writes the file behind our back: it holds the
  // lock like the commands that save it themselves.
  return util::contains({"setup", "deploy", "verify"}, path[1]) ||
         (path[1] == "config" && path.size() > 2 && path[2] == "edit");
}

std::unique_ptr<CommandNode> NewAdminCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "admin";
  cmd->shortDesc = "Manage Mave DAM installation";
  cmd->persistentPreRun = [&context](CommandNode&, const Args&) -> Result<ExitStatus> {
    context.IO().SetLogFile(context.AdminConfigLogFilePath());
    return {};
  };
  cmd->persistentPostRun = [&context](CommandNode&, const Args&) -> Result<ExitStatus> {
    context.IO().UnsetLogFile();
    return {};
  };
  cmd->AddCommand(NewAdminConfigCommand(context));
  cmd->AddCommand(NewAdminDeployCommand(context));
  cmd->AddCommand(NewAdminSetupCommand(context));
  cmd->AddCommand(NewAdminVerifyCommand(context));
  cmd->AddCommand(NewAdminListStepsCommand(context));
  cmd->AddCommand(NewAdminStatusCommand(context));
  cmd->AddCommand(NewAdminReportCommand(context));
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
