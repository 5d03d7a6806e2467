/*
 * Holds what the commands have in common: printing failures, checking preconditions, chaining
 * hooks and naming commands by their path. The checks print their own message and return a status
 * that is set when the command must end, or an empty one when it may go on, so callers just return
 * what they get. Failures meet in one printer, which shows a message and then its hint line by
 * line; for errors that came from the server, the hint is built from the server's reason and the
 * session's credentials are passed along as secrets.
 */
#include "cmd/helpers.hpp"

#include "api/url.hpp"
#include "exec/os.hpp"
#include "manifest/project_services.hpp"
#include "session/session.hpp"
#include "shell/color.hpp"
#include "shell/print.hpp"
#include "util/ansi.hpp"
#include "util/files.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

int printFailure(IOStreams& io, const Error& failure) {
  pError(io, failure.message);
  if (!failure.hint.empty()) {
    // A hint may hold several lines, such as a server's reason followed by the advice to log in
    // again; each becomes a notice of its own.
    for (const auto& line : util::split(failure.hint, '\n')) {
      pNoticef(io, "{}\n", line);
    }
  }
  return 1;
}

int printFailure(std::string line, const Error& cause, const Context& context,
                 const std::vector<std::string>& moreSecrets) {
  return printFailure(context.IO(), withServerReason(std::move(line), cause, context, moreSecrets));
}

int stop(IOStreams& io, std::string_view message) {
  return printFailure(io, Error{std::string(message)});
}

// An interrupted question ends quietly with its own status. For other errors the caller's text is
// printed, not the error's own message.
int stopAsking(IOStreams& io, const Error& error, std::string_view failure) {
  if (error.is(ErrorKind::Interrupted)) {
    return kInterruptedStatus;
  }
  return stop(io, failure);
}

namespace {

// The nearest ancestor's persistent hook of this kind.
Result<ExitStatus> callAncestorHook(CommandNode* from, Hook CommandNode::*which,
                                    CommandNode& running, const Args& args) {
  // The search stops at the first ancestor with a hook. Hooks further up still run if that one was
  // itself wrapped by TraverseRunHooks, as it then calls its own ancestors.
  for (CommandNode* node = from; node != nullptr; node = node->Parent()) {
    if (node->*which) {
      return (node->*which)(running, args);
    }
  }
  return {};
}

}  // namespace

// Makes a command's persistent hooks run together with its ancestors' instead of replacing them.
// Set the hooks before calling this, and call it once per command: wrapping twice would run the
// ancestors' hooks twice.
std::unique_ptr<CommandNode> TraverseRunHooks(std::unique_ptr<CommandNode> command) {
  // The node stays at the same address when its unique_ptr moves, so the hooks can keep this
  // pointer. Parent() is read only when a hook runs, because the command is attached to its parent
  // later.
  CommandNode* self = command.get();
  if (Hook own = std::move(command->persistentPreRun)) {
    command->persistentPreRun = [self, own](CommandNode& running,
                                            const Args& args) -> Result<ExitStatus> {
      auto ended = callAncestorHook(self->Parent(), &CommandNode::persistentPreRun, running, args);
      // An error or a set status from an ancestor ends the chain, and this command's own hook does
      // not run.
      if (!ended || *ended) {
        return ended;
      }
      return own(running, args);
    };
  }
  if (Hook own = std::move(command->persistentPostRun)) {
    command->persistentPostRun = [self, own](CommandNode& running,
                                             const Args& args) -> Result<ExitStatus> {
      // The reverse of the order before the run: for a root and a child that both have hooks, the
      // child's goes first and the root's last.
      auto ended = own(running, args);
      if (!ended || *ended) {
        return ended;
      }
      return callAncestorHook(self->Parent(), &CommandNode::persistentPostRun, running, args);
    };
  }
  return command;
}

ExitStatus requireSession(Context& context) {
  if (!context.session) {
    pErrorf(context.IO(), "Failed to find an active session. Run {} to create one.\n",
            color::HB("gorv login"));
    return 1;
  }
  return {};
}

ExitStatus requireLocalContext(Context& context) {
  if (!context.IsLocal()) {
    pErrorf(context.IO(), "Local working directory not found. Run {} to create one.\n",
            color::HB("gorv init"));
    return 1;
  }
  return {};
}

ExitStatus requireGit(Context& context, const std::string& program) {
  if (exec::programFound(program)) {
    return {};
  }
  // A slash means a path was configured, so PATH played no part and the message must not blame it.
  if (program.find('/') != std::string::npos) {
    pErrorf(context.IO(), "{} is needed and {} cannot be run.\n", color::HB("git"),
            color::HB(program));
  } else {
    pErrorf(context.IO(), "{} is needed and was not found in PATH.\n", color::HB(program));
  }
  return 1;
}

ExitStatus requireSetup(Context& context) {
  // Only a file known to be missing stops the command; a path whose state cannot be told passes
  // this check.
  if (util::pathState(context.GlobalConfigFilePath()) == util::PathState::Missing) {
    pErrorf(context.IO(), "{} configuration has not been set up. Run {} first.\n",
            color::HB("gorv-cli"), color::HB("gorv setup"));
    return 1;
  }
  return {};
}

ExitStatus requireAdminSetup(Context& context) {
  if (util::pathState(context.AdminConfigFilePath()) == util::PathState::Missing) {
    pErrorf(context.IO(), "{} admin configuration has not been set up. Run {} first.\n",
            color::HB("gorv-cli"), color::HB("gorv admin setup"));
    return 1;
  }
  return {};
}

// Needs a session, which is dereferenced unchecked, so call requireSession first. The settings are
// loaded anew on each call.
ExitStatus requireZeltaGit(Context& context) {
  auto settings = manifest::InstanceSettingsLoaderService(*context.session).Load();
  if (!settings) {
    return printFailure("Failed to fetch instance settings.", settings.error(), context);
  }
  if (settings->AuthMethod != "zelta") {
    pError(context.IO(),
           "Multi-repo code reviews are only supported when using Mave authentication");
    return 1;
  }
  return {};
}

// On nullopt the reason has already been printed, so the caller only has to end.
std::optional<std::string> instanceUrlOrStop(IOStreams& io, std::string_view typed) {
  auto url = api::instanceUrl(typed);
  if (!url) {
    printFailure(io, url.error());
    return std::nullopt;
  }
  return *url;
}

ExitStatus checkIfAlreadySetUp(IOStreams& io, const std::string& filePath) {
  switch (util::pathState(filePath)) {
    case util::PathState::Missing:
      return {};
    case util::PathState::Exists:
      pErrorf(io, "Already set up under {}.\n", color::HB(filePath));
      return 1;
    // Unlike requireSetup, an unknown state counts as a failure here: a file might be there, and
    // setting up could overwrite it.
    case util::PathState::Unknown:
      logger::Error(fmt::format("stat {}: unable to query", filePath));
      pError(io, "Failed to set up.");
      return 1;
  }
  return {};
}

// Climbs from the command to the root, putting each name in front: for gorv config show it takes
// "show", then "config", giving {"config", "show"}. The root has no parent and is left out, so the
// root alone gives an empty list.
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

namespace {

// A stored session authenticates with its API key alone; once the server
// refuses that key, only a new login gets a working one.
bool storedKeyRefused(const Error& error, const Context& context) {
  const auto& session = context.session;
  return error.is(ErrorKind::CredentialsRefused) && session && session->ApiKey &&
         session->AccountKey.empty();
}

std::string serverReason(const Error& error, const Context& context,
                         const std::vector<std::string>& moreSecrets) {
  // Other kinds of error give no reason, which leaves the hint empty and printFailure with only
  // the message to show.
  if (!error.is(ErrorKind::FromServer) && !error.is(ErrorKind::CredentialsRefused)) {
    return "";
  }
  std::vector<std::string> secrets;
  if (const auto& session = context.session; session) {
    secrets = {session->Password, session->AccountKey, session->CsrfToken};
    if (session->ApiKey) {
      secrets.push_back(session->ApiKey->Key);
    }
  }
  // A secret not yet stored in the session, such as one just typed, has to come in through
  // moreSecrets.
  secrets.insert(secrets.end(), moreSecrets.begin(), moreSecrets.end());
  std::string reason = util::failureReasonLine(error.message, secrets);
  if (storedKeyRefused(error, context)) {
    reason += fmt::format("\nThe server no longer accepts this session's key: run {}, then {}.",
                          color::HB("gorv logout"), color::HB("gorv login"));
  }
  return reason;
}

}  // namespace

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

std::unique_ptr<CommandNode> NewPendingCommand(IOStreams& io, std::string use,
                                               std::string shortDesc,
                                               std::vector<std::string> aliases) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = std::move(use);
  cmd->shortDesc = std::move(shortDesc);
  cmd->aliases = std::move(aliases);
  // Running the command only prints its help. The stream is captured by reference and must outlive
  // the command.
  cmd->run = [&io](CommandNode& self, const Args&) -> Result<ExitStatus> {
    io.PrintText(self.HelpText());
    return {};
  };
  return TraverseRunHooks(std::move(cmd));
}

void printJson(IOStreams& io, const util::OrderedJson& document) {
  io.PrintText(util::dumpJson(document) + "\n");
}

}  // namespace gorv::cmd
