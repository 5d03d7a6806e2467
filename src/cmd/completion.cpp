// gorv completion: the shell scripts, and the hidden command they call back
// for the words that may follow what the user has typed.
#include "shell/completion.hpp"
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "context/context_service.hpp"
#include "manifest/manifest.hpp"
#include "shell/print.hpp"

namespace gorv::cmd {

namespace {

constexpr const char* kCompleteCallback = "__complete";

// The working directory's repository names, read from its manifest only: a
// completion must stay quick and silent, so nothing else is loaded and any
// failure just offers no names. An error when the folders cannot be found at
// all (no home, no current directory).
Result<std::vector<std::string>> manifestRepositoryNames(Context& context) {
  ContextService service(context);
  if (auto found = service.DetectGlobalDir(); !found) {
    return fail(found.error());
  }
  if (auto found = service.DetectLocalDir(); !found) {
    return fail(found.error());
  }
  if (!context.IsLocal() || !service.LoadConfig() || !service.LoadManifest()) {
    return std::vector<std::string>{};
  }
  return context.manifest->RepositoryShortNames();
}

CommandNode& rootOf(CommandNode& command) {
  CommandNode* root = &command;
  while (root->Parent() != nullptr) {
    root = root->Parent();
  }
  return *root;
}

}  // namespace

std::unique_ptr<CommandNode> NewCompletionCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "completion <bash|zsh|fish>";
  cmd->shortDesc = "Print a shell completion script";
  cmd->longDesc =
      "Print a script that completes gorv's commands, aliases, flags, flag values and, for\n"
      "--repository, the repository names of the working directory's manifest";
  cmd->example =
      "  source <(gorv completion bash)     # in ~/.bashrc\n"
      "  source <(gorv completion zsh)      # in ~/.zshrc, after compinit\n"
      "  gorv completion fish > ~/.config/fish/completions/gorv.fish\n";
  cmd->run = [&context](CommandNode&, const Args& args) -> Result<ExitStatus> {
    if (args.size() != 1) {
      return stop(context.IO(), "Name one shell: bash, zsh or fish.");
    }
    auto script = completionScript(args.front(), "gorv", kCompleteCallback);
    if (!script) {
      pErrorf(context.IO(), "No completion for the shell {}: choose bash, zsh or fish.\n",
              color::HB(args.front()));
      return 1;
    }
    context.IO().PrintText(*script);
    return {};
  };
  return TraverseRunHooks(std::move(cmd));
}

std::unique_ptr<CommandNode> NewCompleteCallbackCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = std::string(kCompleteCallback) + " [words...]";
  cmd->shortDesc = "List the completions of a command line (called by the completion scripts)";
  cmd->hidden = true;
  cmd->disableFlagParsing = true;
  cmd->run = [&context](CommandNode& self, const Args& args) -> Result<ExitStatus> {
    std::optional<Error> failed;
    auto values = [&context, &failed](const CommandNode& command, const FlagInfo& flag) {
      // `init --repository` names a repository on the server, before any manifest.
      if (flag.name == "repository" && command.Name() != "init") {
        auto names = manifestRepositoryNames(context);
        if (names) {
          return std::move(*names);
        }
        failed = std::move(names.error());
      }
      return std::vector<std::string>{};
    };
    auto candidates = completionCandidates(rootOf(self), args, values);
    if (failed) {
      logger::Error(*failed);
      return 1;
    }
    std::string out;
    for (const auto& word : candidates) {
      out += word + "\n";
    }
    context.IO().PrintText(out);
    return {};
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
