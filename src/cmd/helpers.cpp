#include "cmd/helpers.hpp"

#include <re2/re2.h>

#include "api/url.hpp"
#include "manifest/project_services.hpp"
#include "session/session.hpp"
#include "shell/color.hpp"
#include "shell/exit.hpp"
#include "shell/print.hpp"
#include "util/ansi.hpp"
#include "util/files.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

void stop(std::string_view message) {
  pError(message);
  exitWith(1);
}

namespace {

// The nearest ancestor's persistent pre-run hook, error-returning form preferred.
Result<void> callAncestorPreRun(CommandNode* from, CommandNode& running, const Args& args) {
  for (CommandNode* node = from; node != nullptr; node = node->Parent()) {
    if (node->persistentPreRunE) {
      return node->persistentPreRunE(running, args);
    }
    if (node->persistentPreRun) {
      node->persistentPreRun(running, args);
      return {};
    }
  }
  return {};
}

Result<void> callAncestorPostRun(CommandNode* from, CommandNode& running, const Args& args) {
  for (CommandNode* node = from; node != nullptr; node = node->Parent()) {
    if (node->persistentPostRunE) {
      return node->persistentPostRunE(running, args);
    }
    if (node->persistentPostRun) {
      node->persistentPostRun(running, args);
      return {};
    }
  }
  return {};
}

}  // namespace

std::unique_ptr<CommandNode> TraverseRunHooks(std::unique_ptr<CommandNode> command) {
  CommandNode* self = command.get();
  if (command->persistentPreRunE || command->persistentPreRun) {
    HookE ownE = std::move(command->persistentPreRunE);
    Hook own = std::move(command->persistentPreRun);
    command->persistentPreRun = nullptr;
    command->persistentPreRunE = [self, ownE, own](CommandNode& running,
                                                   const Args& args) -> Result<void> {
      if (auto r = callAncestorPreRun(self->Parent(), running, args); !r) {
        return r;
      }
      if (ownE) {
        return ownE(running, args);
      }
      own(running, args);
      return {};
    };
  }
  if (command->persistentPostRunE || command->persistentPostRun) {
    HookE ownE = std::move(command->persistentPostRunE);
    Hook own = std::move(command->persistentPostRun);
    command->persistentPostRun = nullptr;
    command->persistentPostRunE = [self, ownE, own](CommandNode& running,
                                                    const Args& args) -> Result<void> {
      if (ownE) {
        if (auto r = ownE(running, args); !r) {
          return r;
        }
      } else {
        own(running, args);
      }
      return callAncestorPostRun(self->Parent(), running, args);
    };
  }
  return command;
}

void requireSession(Context& context) {
  if (!context.session) {
    pErrorf("Failed to find an active session. Run {} to create one.\n", color::HB("gorv login"));
    exitWith(1);
  }
}

void requireLocalContext(Context& context) {
  if (!context.IsLocal()) {
    pErrorf("Local working directory not found. Run {} to create one.\n", color::HB("gorv init"));
    exitWith(1);
  }
}

void requireSetup(Context& context) {
  if (util::pathState(context.GlobalConfigFilePath()) == util::PathState::Missing) {
    pErrorf("{} configuration has not been set up. Run {} first.\n", color::HB("gorv-cli"),
            color::HB("gorv setup"));
    exitWith(1);
  }
}

void requireAdminSetup(Context& context) {
  if (util::pathState(context.AdminConfigFilePath()) == util::PathState::Missing) {
    pErrorf("{} admin configuration has not been set up. Run {} first.\n", color::HB("gorv-cli"),
            color::HB("gorv admin setup"));
    exitWith(1);
  }
}

void requireZeltaGit(Context& context) {
  auto settings = manifest::InstanceSettingsLoaderService(*context.session).Load();
  if (!settings) {
    pError("Failed to fetch instance settings.");
    printServerReason(settings.error(), context);
    exitWith(1);
  }
  if (settings->AuthMethod != "zelta") {
    pError("Multi-repo code reviews are only supported when using Mave authentication");
    exitWith(1);
  }
}

std::string instanceUrlOrExit(std::string_view typed) {
  auto url = api::instanceUrl(typed);
  if (!url) {
    pError(url.error().message);
    exitWith(1);
  }
  return *url;
}

void checkIfAlreadySetUp(const std::string& filePath) {
  switch (util::pathState(filePath)) {
    case util::PathState::Missing:
      return;
    case util::PathState::Exists:
      pErrorf("Already set up under {}.\n", color::HB(filePath));
      exitWith(1);
    case util::PathState::Unknown:
      logger::Error(fmt::format("stat {}: unable to query", filePath));
      pError("Failed to set up.");
      exitWith(1);
  }
}

std::vector<std::string> fullCmd(const CommandNode& command) {
  std::vector<std::string> names;
  for (const CommandNode* node = &command; node->HasParent(); node = node->Parent()) {
    names.insert(names.begin(), node->Name());
  }
  return names;
}

std::string fullCmdName(const CommandNode& command) {
  return util::join(fullCmd(command), " ");
}

std::string serverReasonText(std::string_view reason, const std::vector<std::string>& secrets) {
  std::string text = util::maskUrlCredentials(util::maskSecrets(reason, secrets));
  static const RE2 member(
      R"((?i)((?:password|passwd|api[_ -]?key|account[_ -]?key|key|token|secret)["']?\s*[:=]\s*["']?)[^\s"',;]+)");
  RE2::GlobalReplace(&text, member, "\\1" + std::string(util::kSecretMask));
  // Control characters (C0, DEL and C1) would drive the terminal; bytes
  // that are not UTF-8 are shown as "?".
  return util::trim(util::printable(text, {.control = " ", .c1Control = "", .invalid = "?"}));
}

namespace {

std::string serverReason(const Error& error, const Context& context,
                         const std::vector<std::string>& moreSecrets) {
  if (!error.fromServer) {
    return "";
  }
  std::vector<std::string> secrets;
  if (const auto& session = context.session; session) {
    secrets = {session->Password, session->AccountKey, session->CsrfToken};
    if (session->ApiKey) {
      secrets.push_back(session->ApiKey->Key);
    }
  }
  secrets.insert(secrets.end(), moreSecrets.begin(), moreSecrets.end());
  return serverReasonText(error.message, secrets);
}

}  // namespace

void printServerReason(const Error& error, const Context& context,
                       const std::vector<std::string>& moreSecrets) {
  if (std::string text = serverReason(error, context, moreSecrets); !text.empty()) {
    pNoticef("{}\n", text);
  }
}

Error withServerReason(std::string message, const Error& cause, const Context& context,
                       const std::vector<std::string>& moreSecrets) {
  Error error{std::move(message)};
  error.hint = serverReason(cause, context, moreSecrets);
  return error;
}

void hideDefaultHelpFlag(CommandNode& command) {
  if (FlagInfo* help = command.OwnFlag("help")) {
    help->hidden = true;
  }
}

std::unique_ptr<CommandNode> NewPendingCommand(std::string use, std::string shortDesc,
                                               std::vector<std::string> aliases) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = std::move(use);
  cmd->shortDesc = std::move(shortDesc);
  cmd->aliases = std::move(aliases);
  cmd->run = [](CommandNode& self, const Args&) { logger::PrintText(self.HelpText()); };
  return TraverseRunHooks(std::move(cmd));
}

void printJson(const util::OrderedJson& document) {
  logger::PrintText(util::dumpJson(document) + "\n");
}

}  // namespace gorv::cmd
