#include "admin/config/admin_config_lock.hpp"
#include "cmd/admin_helpers.hpp"
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "context/context_service.hpp"
#include "shell/color.hpp"
#include "shell/exit.hpp"
#include "shell/print.hpp"
#include "util/files.hpp"

namespace gorv::cmd {

namespace {

void loadOrExit(Result<void> loaded, const char* message) {
  if (!loaded) {
    pError(message);
    exitWith(1);
  }
}

// Commands that may write the admin file lock it before loading, so that no
// other run can change it between this run's read and its saves. Without the
// folder there is no file to guard yet: the first save takes the lock.
void lockAdminConfigOrExit(const Context& context) {
  std::string path = context.AdminConfigFilePath();
  if (!util::isDirectory(util::dirName(path))) {
    return;
  }
  if (auto locked = services::AdminConfigLock::Hold(path); !locked) {
    pError(locked.error().message);
    exitWith(1);
  }
}

void loadAdminContext(Context& context, ContextService& service,
                      const std::vector<std::string>& path) {
  bool writes = path.size() > 1 && adminCommandWritesConfig(path[1]);
  if (path.size() == 1 || path[1] == "setup") {
    if (writes) {
      lockAdminConfigOrExit(context);
    }
    if (util::pathState(context.AdminConfigFilePath()) != util::PathState::Exists) {
      return;
    }
    loadOrExit(service.LoadAdminConfig(), "Failed to load admin configuration.");
    return;
  }
  requireAdminSetup(context);
  if (writes) {
    lockAdminConfigOrExit(context);
  }
  loadOrExit(service.LoadAdminConfig(), "Failed to load admin configuration.");
}

void rootPreRun(Context& context, const rootCmdOptions& options, CommandNode& command) {
  logger::SetVerbose(options.verbose);
  hideDefaultHelpFlag(command);
  context.SetCommand(&command);
  if (command.Name() == "help" || command.Name() == "version") {
    return;
  }

  ContextService service(context);
  service.DetectGlobalDir();
  service.DetectLocalDir();

  std::vector<std::string> path = fullCmd(command);
  std::string name = fullCmdName(command);
  if (!path.empty() && path.front() == "admin") {
    loadAdminContext(context, service, path);
    return;
  }
  if (command.Name() == "setup") {
    return;
  }
  requireSetup(context);
  loadOrExit(service.LoadGlobalConfig(), "Failed to load global configuration.");
  loadOrExit(service.LoadConfig(), "Failed to load configuration.");
  if (!context.IsLocal() || name == "config edit") {
    return;
  }
  loadOrExit(service.LoadLocalConfig(), "Failed to load local configuration.");
  if (name == "manifest edit" && !command.Changed("interactive")) {
    return;
  }
  loadOrExit(service.LoadManifest(), "Failed to load a manifest.");
  loadOrExit(service.LoadSession(), "Failed to load a session.");
  loadOrExit(service.LoadScope(), "Failed to load a scope.");
}

}  // namespace

std::unique_ptr<CommandNode> NewRootCommand(Context& context) {
  auto root = std::make_unique<CommandNode>();
  auto options = std::make_shared<rootCmdOptions>();
  root->use = "gorv";
  root->shortDesc = "  " + color::HB("Gorvane CLI");
  root->persistentPreRun = [&context, options](CommandNode& command, const Args&) {
    rootPreRun(context, *options, command);
  };
  addCommands(*root, context);
  root->BoolFlag(options->help, "help", "h", "Help", true);
  root->BoolFlag(options->verbose, "verbose", "v", "Verbose", true);
  root->BoolFlag(options->yes, "yes", "y", "Automatic yes to prompts", true);
  root->TextFlag(options->protocol, "protocol", "", "ssh", "Repository access protocol", true);
  root->AddCommand(NewHelpCommand(*root));
  return root;
}

void addCommands(CommandNode& root, Context& context) {
  root.AddCommand(NewAdminCommand(context));
  root.AddCommand(NewCodeReviewCommand(context));
  root.AddCommand(NewConfigCommand(context));
  root.AddCommand(NewEachCommand(context));
  root.AddCommand(NewGitCommand(context));
  root.AddCommand(NewInitCommand(context));
  root.AddCommand(NewLoginCommand(context));
  root.AddCommand(NewLogoutCommand(context));
  root.AddCommand(NewManifestCommand(context));
  root.AddCommand(NewMultiRepoCodeReviewCommand(context));
  root.AddCommand(NewScopeCommand(context));
  root.AddCommand(NewSessionCommand(context));
  root.AddCommand(NewSetupCommand(context));
  root.AddCommand(NewSyncCommand(context));
  root.AddCommand(NewVersionCommand());
}

}  // namespace gorv::cmd
