/*
 * Finds the two base directories and then reads the records below them into the shared Context,
 * each stored only when its load succeeded. Later steps build on earlier ones. The local directory
 * is compared with the global one, the configuration files are found through both, and the
 * manifest's file name comes from the merged configuration. The session is looked up by the
 * manifest's instance and company, and the scope selects among the manifest's repositories.
 */
#include "context/context_service.hpp"

#include <cstdlib>

#include "admin/config/admin_config_services.hpp"
#include "config/config_services.hpp"
#include "exec/executor.hpp"
#include "exec/os.hpp"
#include "manifest/manifest.hpp"
#include "manifest/manifest_services.hpp"
#include "manifest/scope.hpp"
#include "session/session_loader.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv {

Result<void> ContextService::DetectGlobalDir() {
  const char* root = std::getenv("GORV_CLI_ROOT");
  // A variable that is set but empty counts as unset and leads to the home directory.
  if (root != nullptr && *root != '\0') {
    context_.SetGlobalDir(root);
    return {};
  }
  auto home = exec::HomeDir();
  if (!home) {
    return fail(home.error());
  }
  context_.SetGlobalDir(*home);
  return {};
}

// The manifest entry is the mark of a local directory; a configuration file alone does not make
// one.
bool ContextService::containsLocalDir(const std::string& dir) {
  return util::pathExists(util::joinPath(dir, kCliDir, "manifest"));
}

Result<void> ContextService::DetectLocalDir() {
  auto cwd = exec::Pwd();
  if (!cwd) {
    return fail(cwd.error());
  }
  // Climbs from the current directory to the root: from /w/a/b it tries /w/a/b, /w/a, /w and /.
  // The root is its own parent, which ends the search. Finding nothing is a success that sets no
  // local directory.
  std::string candidate = *cwd;
  for (;;) {
    if (containsLocalDir(candidate)) {
      break;
    }
    std::string parent = util::dirName(candidate);
    if (parent == candidate) {
      return {};
    }
    candidate = parent;
  }
  // The global directory can hold the mark too. It is not taken as local, and the search does not
  // go on above it.
  if (candidate != context_.GlobalDir()) {
    context_.SetLocalDir(candidate);
  }
  return {};
}

Result<void> ContextService::LoadGlobalConfig() {
  auto config = config::GlobalConfigLoaderService(context_.GlobalConfigFilePath()).Load();
  if (!config) {
    return fail(config.error());
  }
  context_.globalConfig = std::make_shared<config::GlobalConfig>(std::move(*config));
  // The global file is the one place a user picks the shell local commands run in.
  if (context_.globalConfig->Environment && !context_.globalConfig->Environment->Shell.empty()) {
    // Copies of the context share this executor, so the choice holds for them as well.
    context_.Executor().SetShell(context_.globalConfig->Environment->Shell);
  }
  return {};
}

Result<void> ContextService::LoadConfig() {
  config::ConfigLoaderServiceOpts opts;
  opts.GlobalConfigFilePath = context_.GlobalConfigFilePath();
  // Outside a local directory the option keeps its default, as a path built from an empty
  // directory would be meaningless.
  if (context_.IsLocal()) {
    opts.LocalConfigFilePath = context_.LocalConfigFilePath();
  }
  opts.Flags = context_.Command();
  auto config = config::ConfigLoaderService(opts).Load();
  if (!config) {
    return fail(config.error());
  }
  context_.config = std::make_shared<config::Config>(std::move(*config));
  context_.IO().SetVerbose(context_.config->VerboseOn());
  return {};
}

Result<void> ContextService::LoadLocalConfig() {
  auto config = config::LocalConfigLoaderService(context_.LocalConfigFilePath()).Load();
  if (!config) {
    return fail(config.error());
  }
  context_.localConfig = std::make_shared<config::LocalConfig>(std::move(*config));
  return {};
}

// Loaders of the records a working directory holds.
Result<void> ContextService::LoadManifest() {
  // The path depends on the merged configuration, so LoadConfig belongs before this call.
  auto manifest = manifest::ManifestLoaderService({context_.ManifestFilePath()}).Load();
  if (!manifest) {
    return fail(manifest.error());
  }
  // Where the paths lead now, symbolic links followed: checked by every
  // command, as a link can be made after the manifest was loaded last.
  if (auto paths = manifest::checkResolvedRepositoryPaths(*manifest, context_.LocalDir()); !paths) {
    Error refused{fmt::format("Invalid repository paths in {}\n", context_.ManifestFilePath())};
    // The details travel in the hint, apart from the message; the log gets both in one text,
    // parted by the newline that ends the message.
    refused.hint = paths.error().message;
    logger::Error(refused.message + refused.hint);
    return fail(std::move(refused));
  }
  // Reached only after the path check, so a refused manifest does not get into the context.
  context_.manifest = std::make_shared<manifest::Manifest>(std::move(*manifest));
  return {};
}
Result<void> ContextService::LoadSession() {
  // Dereferenced without a test: LoadManifest must have succeeded before.
  const auto& manifest = *context_.manifest;
  std::map<std::string, std::string> attrs = {
      {"instance", manifest.Instance ? manifest.Instance->Url : ""},
      {"company", manifest.Company ? manifest.Company->ShortName : ""},
  };
  auto sessions =
      session::SessionLoaderService(attrs, {{"apiKeysPath", context_.ApiKeysPath()}}).Load();
  if (!sessions) {
    return fail(sessions.error());
  }
  // The first match is taken. No match is not an error and leaves the context's session as it was.
  if (!sessions->empty()) {
    context_.session = std::make_shared<session::Session>(std::move(sessions->front()));
  }
  return {};
}
Result<void> ContextService::LoadScope() {
  auto scope = manifest::ScopeLoaderService({context_.ScopeFilePath()}).Load();
  if (!scope) {
    return fail(scope.error());
  }
  context_.scope = std::make_shared<manifest::Scope>(std::move(*scope));
  // Narrowing: the scoped repositories in manifest order; no scope means all.
  std::vector<std::string> uuids = context_.scope->GetRepositoryUuids();
  // Emptied first, so a second load does not add entries twice. The pointers lead into the
  // manifest's own list: once the manifest is replaced, this has to run again. With repositories
  // a, b, c and a scope of c, a the result is a, c.
  context_.repositories.clear();
  if (context_.manifest) {
    for (auto& repository : context_.manifest->Repositories) {
      if (uuids.empty() || util::contains(uuids, repository.Uuid)) {
        context_.repositories.push_back(&repository);
      }
    }
  }
  return {};
}
Result<void> ContextService::LoadAdminConfig(bool checkRules) {
  auto config =
      admin::config::AdminConfigLoaderService({context_.AdminConfigFilePath(), checkRules}).Load();
  if (!config) {
    return fail(config.error());
  }
  context_.adminConfig = std::make_shared<admin::config::AdminConfig>(std::move(*config));
  // Overrides the verbosity LoadConfig may have set on the same streams; the later call decides.
  context_.IO().SetVerbose(context_.adminConfig->VerboseOn());
  return {};
}

}  // namespace gorv
