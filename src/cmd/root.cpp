#include "admin/config/admin_config_lock.hpp"
#include "cmd/admin_helpers.hpp"
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "cmd/jobs.hpp"
#include "context/context_service.hpp"
#include "shell/color.hpp"
#include "shell/print.hpp"
#include "util/files.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

namespace {

// A failed load names the file, so the user knows what to repair.
ExitStatus loadOrStop(IOStreams& io, Result<void> loaded, const char* message,
                      const std::string& file) {
  if (!loaded) {
    // Why: the parser's reason with its line and column, or what is wrong
    // with a value.
    const Error& error = loaded.error();
    std::string reason =
        error.hint.empty() ? util::failureReasonLine(error.message, {}) : error.hint;
    printFailure(io, Error{message, ErrorKind::Failure, reason});
    pNoticef(io, "Check the file {}.\n", color::HB(file));
    return 1;
  }
  return {};
}

bool boolFlag(const CommandNode& command, const char* name) {
  const FlagInfo* flag = command.LookupFlag(name);
  return flag != nullptr && flag->kind == FlagInfo::Kind::Bool && flag->target != nullptr &&
         *static_cast<const bool*>(flag->target);
}

// `config edit` opens the global file with --global, or outside a working
// directory without --local.
bool editsGlobalConfig(const CommandNode& command, const Context& context) {
  return boolFlag(command, "global") || (!boolFlag(command, "local") && !context.IsLocal());
}

// Flag values end up in JSON files and bodies, which hold UTF-8 text only.
ExitStatus requireUtf8Flags(IOStreams& io, CommandNode& command) {
  for (CommandNode* node = &command; node != nullptr; node = node->Parent()) {
    for (const auto& flag : node->Flags()) {
      if (!flag.given || flag.target == nullptr) {
        continue;
      }
      bool valid = true;
      if (flag.kind == FlagInfo::Kind::Text) {
        valid = util::isValidUtf8(*static_cast<const std::string*>(flag.target));
      } else if (flag.kind == FlagInfo::Kind::TextList) {
        for (const auto& value : *static_cast<const std::vector<std::string>*>(flag.target)) {
          valid = valid && util::isValidUtf8(value);
        }
      }
      if (!valid) {
        pErrorf(io, "The value of the flag {} is not valid UTF-8 text.\n",
                color::HB("--" + flag.name));
        return 1;
      }
    }
  }
  return {};
}

// Commands that may write the admin file lock it before loading, so that no
// other run can change it between this run's read and its saves. Without the
// folder there is no file to guard yet: the first save takes the lock.
ExitStatus lockAdminConfigOrStop(const Context& context) {
  std::string path = context.AdminConfigFilePath();
  if (!util::isDirectory(util::dirName(path))) {
    return {};
  }
  if (auto locked = admin::config::AdminConfigLock::Hold(path); !locked) {
    pError(context.IO(), locked.error().message);
    return 1;
  }
  return {};
}

// The reason of a failed load (the parser's, with line and column, or the
// decoder's) goes with the failure line: the admin log is not open yet.
// "config edit" loads a file that breaks the editor's rules all the same: it
// is where such a file is mended.
ExitStatus loadAdminConfigOrStop(ContextService& service, const Context& context,
                                 const std::vector<std::string>& path) {
  bool mending = path.size() > 2 && path[1] == "config" && path[2] == "edit";
  auto loaded = service.LoadAdminConfig(!mending);
  if (!loaded) {
    const Error& error = loaded.error();
    IOStreams& io = context.IO();
    pError(io, "Failed to load admin configuration.");
    pNoticef(io, "{}\n",
             util::failureReasonLine(error.hint.empty() ? error.message : error.hint, {}));
    pNoticef(io, "Check the file {}.\n", color::HB(context.AdminConfigFilePath()));
    return 1;
  }
  return {};
}

// A deploy with --plan only reads: it shows the records as they are on disk,
// also while another run holds the lock.
bool showsPlanOnly(const CommandNode& command) {
  const FlagInfo* plan = command.LookupFlag("plan");
  return plan != nullptr && plan->kind == FlagInfo::Kind::Bool && plan->given &&
         *static_cast<const bool*>(plan->target);
}

ExitStatus loadAdminContext(Context& context, ContextService& service,
                            const std::vector<std::string>& path, const CommandNode& command) {
  bool writes = adminCommandWritesConfig(path) && !showsPlanOnly(command);
  bool setupOnly = path.size() == 1 || path[1] == "setup";
  if (!setupOnly) {
    if (auto ended = requireAdminSetup(context)) {
      return ended;
    }
  }
  if (writes) {
    if (auto ended = lockAdminConfigOrStop(context)) {
      return ended;
    }
  }
  if (setupOnly && util::pathState(context.AdminConfigFilePath()) != util::PathState::Exists) {
    return {};
  }
  return loadAdminConfigOrStop(service, context, path);
}

ExitStatus rootPreRun(Context& context, const rootCmdOptions& options, CommandNode& command,
                      const Args& args) {
  context.IO().SetVerbose(options.verbose);
  hideDefaultHelpFlag(command);
  context.SetCommand(&command);
  if (auto ended = requireUtf8Flags(context.IO(), command)) {
    return ended;
  }
  // These print from the command tree alone (completion reads what it needs itself).
  if (command.Name() == "help" || command.Name() == "version" || command.Name() == "completion" ||
      command.Name() == "__complete" || asksPassThroughHelp(command, args) ||
      asksGitHelp(command, args)) {
    return {};
  }

  ContextService service(context);
  if (auto found = service.DetectGlobalDir(); !found) {
    logger::Error(found.error());
    return 1;
  }
  if (auto found = service.DetectLocalDir(); !found) {
    logger::Error(found.error());
    return 1;
  }

  std::vector<std::string> path = fullCmd(command);
  std::string name = fullCmdName(command);
  if (!path.empty() && path.front() == "admin") {
    return loadAdminContext(context, service, path, command);
  }
  if (command.Name() == "setup") {
    return {};
  }
  if (auto ended = requireSetup(context)) {
    return ended;
  }
  // The commands that repair a file run without loading it.
  if (name == "config edit" && editsGlobalConfig(command, context)) {
    return {};
  }
  if (auto ended =
          loadOrStop(context.IO(), service.LoadGlobalConfig(),
                     "Failed to load global configuration.", context.GlobalConfigFilePath())) {
    return ended;
  }
  if (auto ended = loadOrStop(
          context.IO(), service.LoadConfig(), "Failed to load configuration.",
          context.IsLocal() ? context.LocalConfigFilePath() : context.GlobalConfigFilePath())) {
    return ended;
  }
  if (!context.IsLocal() || name == "config edit") {
    return {};
  }
  if (auto ended =
          loadOrStop(context.IO(), service.LoadLocalConfig(), "Failed to load local configuration.",
                     context.LocalConfigFilePath())) {
    return ended;
  }
  if ((name == "manifest edit" && !command.Changed("interactive")) || name == "manifest download") {
    return {};
  }
  if (auto ended = loadOrStop(context.IO(), service.LoadManifest(), "Failed to load a manifest.",
                              context.ManifestFilePath())) {
    return ended;
  }
  if (auto ended = loadOrStop(context.IO(), service.LoadSession(), "Failed to load a session.",
                              context.ApiKeysPath())) {
    return ended;
  }
  if (name == "scope unset") {
    return {};
  }
  return loadOrStop(context.IO(), service.LoadScope(), "Failed to load a scope.",
                    context.ScopeFilePath());
}

}  // namespace

std::unique_ptr<CommandNode> NewRootCommand(Context& context) {
  auto root = std::make_unique<CommandNode>();
  auto options = std::make_shared<rootCmdOptions>();
  root->use = "gorv";
  root->shortDesc = "  " + color::HB("Gorvane CLI");
  root->persistentPreRun = [&context, options](CommandNode& command,
                                               const Args& args) -> Result<ExitStatus> {
    return rootPreRun(context, *options, command, args);
  };
  addCommands(*root, context);
  root->BoolFlag(options->help, "help", "h", "Help", true);
  root->BoolFlag(options->verbose, "verbose", "v", "Verbose", true);
  root->BoolFlag(options->yes, "yes", "y", "Automatic yes to prompts", true);
  root->TextFlag(options->protocol, "protocol", "", "ssh", "Repository access protocol", true);
  root->SetChoices("protocol", {"ssh", "http"});
  root->BoolFlag(options->noShareSsh, "no-share-ssh", "",
                 "One SSH connection per repository instead of one per server "
                 "(repository.share_ssh)",
                 true);
  root->BoolFlag(options->version, "version", "", "Print gorv-cli version");
  root->AddCommand(NewHelpCommand(*root, context.IO()));
  addHelpExamples(*root);
  return root;
}

void addCommands(CommandNode& root, Context& context) {
  root.AddCommand(NewAdminCommand(context));
  root.AddCommand(NewCodeReviewCommand(context));
  root.AddCommand(NewCompletionCommand(context));
  root.AddCommand(NewConfigCommand(context));
  root.AddCommand(NewEachCommand(context));
  root.AddCommand(NewGitCommand(context));
  root.AddCommand(NewInitCommand(context));
  root.AddCommand(NewLoginCommand(context));
  root.AddCommand(NewLogoutCommand(context));
  root.AddCommand(NewManifestCommand(context));
  root.AddCommand(NewMultiRepoCodeReviewCommand(context));
  root.AddCommand(NewOverviewCommand(context));
  root.AddCommand(NewScopeCommand(context));
  root.AddCommand(NewSessionCommand(context));
  root.AddCommand(NewSetupCommand(context));
  root.AddCommand(NewSyncCommand(context));
  root.AddCommand(NewVersionCommand(context));
  root.AddCommand(NewCompleteCallbackCommand(context));
}

}  // namespace gorv::cmd
