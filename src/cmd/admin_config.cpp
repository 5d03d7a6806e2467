// gorv admin config: show and edit the administration configuration file.
#include "admin/config/admin_config_services.hpp"
#include "cmd/admin_helpers.hpp"
#include "cmd/helpers.hpp"
#include "exec/executor.hpp"
#include "shell/print.hpp"

namespace gorv::cmd {

namespace {

struct adminConfigCmdOptions {
  bool raw = false;
};

// On standard output only, never to the log: it holds the whole
// configuration. A failure is logged by the printer; the command ends normally.
void runAdminConfigShow(Context& context, const adminConfigCmdOptions& options) {
  auto text = admin::config::AdminConfigPrinterService({context.AdminConfigFilePath(), options.raw},
                                                       *context.adminConfig)
                  .Text();
  if (text) {
    context.IO().Out().Println({*text});
  }
}

// A file the editor could not open is a failed command: status 1, so a
// script that edits the configuration sees it.
ExitStatus runAdminConfigEdit(Context& context) {
  std::string path = context.AdminConfigFilePath();
  if (!context.Executor().OpenEditor(path)) {
    pErrorf(context.IO(), "Failed to open file {}.\n", color::HB(path));
    return 1;
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<CommandNode> NewAdminConfigCommand(Context& context) {
  auto options = std::make_shared<adminConfigCmdOptions>();

  auto show = std::make_unique<CommandNode>();
  show->use = "show";
  show->shortDesc = "Show an admin configuration";
  show->BoolFlag(options->raw, "raw", "", "Prints raw file");
  show->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    runAdminConfigShow(context, *options);
    return {};
  };

  auto edit = std::make_unique<CommandNode>();
  edit->use = "edit";
  edit->shortDesc = "Open an admin configuration file in a default editor";
  edit->run = [&context](CommandNode&, const Args&) -> Result<ExitStatus> {
    return runAdminConfigEdit(context);
  };

  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "config";
  cmd->shortDesc = "Manage Mave DAM configuration";
  cmd->AddCommand(TraverseRunHooks(std::move(show)));
  cmd->AddCommand(TraverseRunHooks(std::move(edit)));
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
