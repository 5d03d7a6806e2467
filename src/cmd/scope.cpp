/*
 * Builds the `scope` command and its set, unset and show subcommands, which write, remove and
 * print the repository selection kept in the context's scope file. One options object is shared:
 * the flags of set and show are bound to its fields, and their run lambdas read those fields when
 * the command runs. Set resolves its identifiers against the loaded manifest before it writes
 * anything, while show starts from the scope already held in the context. The check for a local
 * context is a hook on the parent command, so the subcommands do not repeat it.
 */
#include "manifest/scope.hpp"
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "manifest/manifest.hpp"
#include "shell/print.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

namespace {

// An empty list or a false value stands for a flag that was not given. Set reads only
// `repository`, and show reads only the three booleans.
struct scopeCmdOptions {
  std::vector<std::string> repository;
  bool raw = false;
  bool long_ = false;
  bool json = false;
};

constexpr const char* kScopeShowHelp = R"(Show a scope

With --json: one JSON object {"repositories": [...]}, the scoped repositories
in the order they were set, each with
  short_name   the repository's short name
  uuid         the repository's UUID
An empty array means no scope: commands act on every repository. --long has
no effect with --json, and --raw cannot be combined with it.)";

// The manifest repositories named by the identifiers, in the order given;
// nothing (after the error line) when one is not in the manifest.
std::optional<std::vector<const manifest::Repository*>> getScopeRepositories(
    const std::vector<std::string>& identifiers, Context& context) {
  std::vector<const manifest::Repository*> repositories;
  for (const auto& identifier : identifiers) {
    // Without a manifest each lookup yields null, so the first identifier is reported as not
    // found. The pointers collected here are not owned and are only good while the context's
    // manifest stays loaded.
    const manifest::Repository* repository =
        context.manifest ? context.manifest->FindRepositoryByShortName(identifier) : nullptr;
    if (repository == nullptr) {
      pErrorf(context.IO(), "Repository {} not found in the manifest file.\n", identifier);
      // The first unknown name drops the whole list: for "a,x,b" with x unknown, b is not looked
      // up and no partial scope gets written.
      return std::nullopt;
    }
    repositories.push_back(repository);
  }
  return repositories;
}

Result<ExitStatus> runScopeSet(Context& context, const scopeCmdOptions& options) {
  auto identifiers = manifest::splitIdentifiers(options.repository);
  if (!identifiers) {
    // The flag values are joined again for the message, so the values a and b show up as "a,b".
    return failf("invalid argument \"{}\" for \"-r, --repository\" flag: {}",
                 util::join(options.repository, ","), identifiers.error().message);
  }
  // An empty list would pass the lookup below without an error and go on to store a scope with no
  // repositories, so it has to be stopped here.
  if (identifiers->empty()) {
    return stop(context.IO(), "No repositories provided.");
  }
  auto repositories = getScopeRepositories(*identifiers, context);
  if (!repositories) {
    // The lookup has already printed which repository is missing, so only the status is left to
    // return.
    return 1;
  }
  manifest::ScopeSetterServiceAttrs attrs;
  for (const auto* repository : *repositories) {
    attrs.Repositories.push_back({repository->ShortName, repository->Uuid});
  }
  if (auto set = manifest::ScopeSetterService({context.ScopeFilePath()}, std::move(attrs)).Set();
      !set) {
    return printFailure(context.IO(), Error{"Failed to set the scope.", ErrorKind::Failure,
                                            util::failureReasonLine(set.error().message, {})});
  }
  pSuccess(context.IO(), "Scope set successfully.");
  return {};
}

ExitStatus runScopeUnset(Context& context) {
  if (!manifest::ScopeUnsetterService({context.ScopeFilePath()}).Unset()) {
    return stop(context.IO(), "Failed to unset the scope.");
  }
  pSuccess(context.IO(), "Scope unset successfully.");
  return {};
}

ExitStatus runScopeShow(Context& context, const scopeCmdOptions& options) {
  // Stands in when the context has no scope. It is declared outside the choice below because
  // `scope` may refer to it until the function returns.
  manifest::Scope empty;
  const manifest::Scope& scope = context.scope ? *context.scope : empty;
  if (options.json) {
    // Tested before any output, so a refused combination prints no partial JSON.
    if (options.raw) {
      return stop(context.IO(), "The flags --json and --raw cannot be used together.");
    }
    // Works on a copy, so that marking the list as present does not change the scope held by the
    // context.
    manifest::Scope listed = scope;
    listed.RepositoriesListed = true;  // no scope is an empty list, never null
    printJson(context.IO(), manifest::encodeScope(listed));
    return {};
  }
  // A file that cannot be read is logged by the printer; the command ends normally.
  auto text =
      manifest::ScopePrinterService({options.raw, options.long_, context.ScopeFilePath()}, scope)
          .Text();
  // Two layers are tested: first whether the printer succeeded, then whether it has any text. Both
  // must hold before the double dereference.
  if (text && *text) {
    context.IO().Println(**text);
  }
  return {};
}

std::unique_ptr<CommandNode> NewScopeSetCommand(Context& context,
                                                std::shared_ptr<scopeCmdOptions> options) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "set";
  cmd->shortDesc = "Set a scope";
  cmd->TextListFlag(options->repository, "repository", "r",
                    "Comma-separated list of repository identifiers");
  // The lambda holds its own reference to the options. The flag is bound to a field inside them,
  // so they must live as long as the command does.
  cmd->run = [&context, options](CommandNode&, const Args&) {
    return runScopeSet(context, *options);
  };
  return TraverseRunHooks(std::move(cmd));
}

std::unique_ptr<CommandNode> NewScopeUnsetCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "unset";
  cmd->shortDesc = "Unset a scope";
  cmd->run = [&context](CommandNode&, const Args&) -> Result<ExitStatus> {
    return runScopeUnset(context);
  };
  return TraverseRunHooks(std::move(cmd));
}

std::unique_ptr<CommandNode> NewScopeShowCommand(Context& context,
                                                 std::shared_ptr<scopeCmdOptions> options) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "show";
  cmd->shortDesc = "Show a scope";
  cmd->BoolFlag(options->raw, "raw", "", "Prints raw file");
  cmd->BoolFlag(options->long_, "long", "l", "Prints the full version of the scope");
  cmd->BoolFlag(options->json, "json", "", "Print one JSON document (members in the help above)");
  cmd->longDesc = kScopeShowHelp;
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    return runScopeShow(context, *options);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace

std::unique_ptr<CommandNode> NewScopeCommand(Context& context) {
  // Set and show can share one object because they read different fields of it.
  auto options = std::make_shared<scopeCmdOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "scope";
  cmd->shortDesc = "Manage scopes";
  cmd->persistentPreRun = [&context](CommandNode&, const Args&) -> Result<ExitStatus> {
    return requireLocalContext(context);
  };
  cmd->AddCommand(NewScopeSetCommand(context, options));
  cmd->AddCommand(NewScopeUnsetCommand(context));
  cmd->AddCommand(NewScopeShowCommand(context, options));
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
