/*
 * Builds the config command and its two children, one that prints a configuration and one that
 * opens its file in an editor. The parent makes one options object and hands it to both children,
 * whose flags are bound to its fields and whose run handlers keep it alive through a shared
 * pointer. When a child runs, it reads those fields to choose between the local file, the global
 * file and a default of its own.
 */
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "config/config_services.hpp"
#include "exec/executor.hpp"
#include "shell/print.hpp"

namespace gorv::cmd {

namespace {

// Shared by show and edit, so a flag bound in either command fills the same field; raw is bound by
// show alone.
struct configCmdOptions {
  bool global = false;
  bool local = false;
  bool raw = false;
};

ExitStatus runConfigShow(Context& context, const configCmdOptions& options) {
  Result<std::string> text;
  // Local is tested first, so it wins when --local and --global are both given; runConfigEdit
  // keeps the same order.
  if (options.local) {
    // This must come before localConfig is dereferenced below: outside a working directory the
    // command ends here with status 1.
    if (auto ended = requireLocalContext(context)) {
      return ended;
    }
    text = config::LocalConfigPrinterService(context.LocalConfigFilePath(), options.raw,
                                             *context.localConfig)
               .Text();
  } else if (options.global) {
    text = config::GlobalConfigPrinterService(context.GlobalConfigFilePath(), options.raw,
                                              *context.globalConfig)
               .Text();
  } else {
    // The merged configuration comes from several sources and has no single file behind it, so raw
    // has no effect here.
    text = config::ConfigPrinterService(*context.config).Text();
  }
  // A file that cannot be read is logged by the printer; the command ends normally.
  if (text) {
    context.IO().Println(*text);
  }
  return {};
}

ExitStatus runConfigEdit(Context& context, const configCmdOptions& options) {
  std::string path;
  if (options.local) {
    if (auto ended = requireLocalContext(context)) {
      return ended;
    }
    path = context.LocalConfigFilePath();
  } else if (options.global) {
    path = context.GlobalConfigFilePath();
  } else {
    // With neither flag, edit opens the file nearest to the user: the local one inside a working
    // directory, the global one elsewhere.
    path = context.IsLocal() ? context.LocalConfigFilePath() : context.GlobalConfigFilePath();
  }
  // An editor that fails to open is reported with the path, but the command still ends without a
  // failure status.
  if (!context.Executor().OpenEditor(path)) {
    pErrorf(context.IO(), "Failed to open file {}.\n", color::HB(path));
  }
  return {};
}

std::unique_ptr<CommandNode> NewConfigShowCommand(Context& context,
                                                  std::shared_ptr<configCmdOptions> options) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "show";
  cmd->shortDesc = "Show a configuration";
  cmd->longDesc =
      "Show a configuration: the merged one (built-in defaults, then the global file, then the\n"
      "local file, then the flags given), or with --global or --local that file alone.\n\n"
      "Persistent settings (\"persistent\" in either file; the local file wins):\n"
      "  yes        answer yes to confirmations, as --yes does\n"
      "  verbose    show git's and other programs' output, as --verbose does\n"
      "  jobs       repositories sync, each and the git commands work on at once when no\n"
      "             -j is given (0: one per core); without it sync works on 8 at once and\n"
      "             each and the git commands on one\n"
      "  exit_code  sync, each and the git commands end with status 1 when any repository\n"
      "             failed, as --exit-code does";
  cmd->BoolFlag(options->global, "global", "", "Uses global config");
  cmd->BoolFlag(options->local, "local", "", "Uses local config");
  cmd->BoolFlag(options->raw, "raw", "", "Prints raw file");
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    return runConfigShow(context, *options);
  };
  return TraverseRunHooks(std::move(cmd));
}

std::unique_ptr<CommandNode> NewConfigEditCommand(Context& context,
                                                  std::shared_ptr<configCmdOptions> options) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "edit";
  cmd->shortDesc = "Open a configuration file in a default editor";
  cmd->BoolFlag(options->global, "global", "", "Uses global config");
  cmd->BoolFlag(options->local, "local", "", "Uses local config");
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    return runConfigEdit(context, *options);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace

std::unique_ptr<CommandNode> NewConfigCommand(Context& context) {
  // The flags refer to fields inside this object, so it lives on the heap and outlasts this
  // function through the copies captured by the run handlers.
  auto options = std::make_shared<configCmdOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "config";
  cmd->shortDesc = "Manage configurations";
  cmd->AddCommand(NewConfigShowCommand(context, options));
  cmd->AddCommand(NewConfigEditCommand(context, options));
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
