// gorv admin: the administration mode. Its log file is open while a
// sub-command runs.
#include "admin/config/admin_config_codec.hpp"
#include "cmd/admin_helpers.hpp"
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "shell/io_streams.hpp"
#include "shell/print.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

namespace {

// Whether the command's output is a document (config show, --json), which a
// notice line would break.
bool printsDocument(const CommandNode& running) {
  const FlagInfo* json = running.LookupFlag("json");
  if (json != nullptr && json->kind == FlagInfo::Kind::Bool && json->given &&
      *static_cast<const bool*>(json->target)) {
    return true;
  }
  return running.Name() == "show" && running.Parent() != nullptr &&
         running.Parent()->Name() == "config";
}

// The members of the file that gorv does not know are kept where they stood;
// naming them at each load shows a misspelt setting, which would be kept and
// never read. Beside a document they go to the log only.
void noteUnknownMembers(const Context& context, const CommandNode& running) {
  if (!context.adminConfig) {
    return;
  }
  std::vector<std::string> named;
  for (const auto& path : admin::config::unknownMemberPaths(*context.adminConfig)) {
    named.push_back(color::HB(path));
  }
  if (named.empty()) {
    return;
  }
  std::string notice =
      fmt::format("{} holds {} gorv does not know, kept as written: {}.\n",
                  color::HB(context.AdminConfigFilePath()),
                  named.size() == 1 ? "a member" : "members", util::join(named, ", "));
  if (printsDocument(running)) {
    context.IO().LogInfo("  " + notice);
  } else {
    pNoticef(context.IO(), "{}", notice);
  }
}

}  // namespace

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
  cmd->persistentPreRun = [&context](CommandNode& running, const Args&) -> Result<ExitStatus> {
    context.IO().SetLogFile(context.AdminConfigLogFilePath());
    noteUnknownMembers(context, running);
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
