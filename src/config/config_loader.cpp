/*
 * Loads configuration files into records, either merged or one file at a time. The merged load
 * starts from the built-in defaults and lets the global file, the local file and the given flags
 * each overwrite what came before, so the order of these steps is the precedence. The single-file
 * loaders start from empty records and show just what that file holds. Any read or decode failure
 * goes through logger::Logged and ends the load without a record.
 */
#include "config/config_codec.hpp"
#include "config/config_services.hpp"
#include "shell/command.hpp"
#include "shell/logger.hpp"
#include "util/files.hpp"

namespace gorv::config {

namespace {

// Null flags mean no overrides. Each branch creates its record if absent, then writes one member.
void applyFlags(config::Config& config, const CommandNode* flags) {
  if (flags == nullptr) {
    return;
  }
  for (const auto& [key, name] : flagBindings()) {
    // Looks at whether the flag was given, not at its value; otherwise an unused flag's default
    // would overwrite the files' settings.
    if (!flags->Changed(name)) {
      continue;
    }
    const FlagInfo* flag = flags->LookupFlag(name);
    if (key == "persistent.yes") {
      if (!config.Persistent) {
        config.Persistent.emplace();
      }
      // The target is an untyped pointer, so the cast must match the type the flag was registered
      // with: bool for yes, verbose and no-share-ssh, std::string for protocol.
      config.Persistent->Yes = *static_cast<bool*>(flag->target);
    } else if (key == "persistent.verbose") {
      if (!config.Persistent) {
        config.Persistent.emplace();
      }
      config.Persistent->Verbose = *static_cast<bool*>(flag->target);
    } else if (key == "repository.protocol") {
      if (!config.Repository) {
        config.Repository.emplace();
      }
      config.Repository->Protocol = *static_cast<std::string*>(flag->target);
    } else if (key == "repository.share_ssh") {
      if (!config.Repository) {
        config.Repository.emplace();
      }
      // The flag turns sharing off.
      config.Repository->ShareSsh = !*static_cast<bool*>(flag->target);
    }
  }
}

}  // namespace

// A new pair here also needs a branch for its key in applyFlags, which passes over keys it does
// not know.
const std::vector<std::pair<std::string, std::string>>& flagBindings() {
  static const std::vector<std::pair<std::string, std::string>> bindings = {
      {"persistent.yes", "yes"},
      {"persistent.verbose", "verbose"},
      {"repository.protocol", "protocol"},
      {"repository.share_ssh", "no-share-ssh"},
  };
  return bindings;
}

Result<config::Config> ConfigLoaderService::Load() {
  config::Config config = config::DefaultConfig();
  std::vector<std::pair<std::string, const char*>> files = {
      {opts_.GlobalConfigFilePath, "global configuration"}};
  if (!opts_.LocalConfigFilePath.empty()) {
    files.emplace_back(opts_.LocalConfigFilePath, "local configuration");
  }
  // Both files decode into the same config. If the global file sets ref "main" and the local one
  // "dev", the result is "dev"; if the local file has no ref, "main" stays.
  for (const auto& [path, what] : files) {
    auto tree = util::readJsonFile(path, what);
    if (!tree) {
      return logger::Logged<config::Config>(fail(tree.error()));
    }
    if (auto decoded = config::decodeConfig(*tree, config); !decoded) {
      return logger::Logged<config::Config>(fail(decoded.error()));
    }
  }
  // Flags win over every file, but only when given on the command line.
  applyFlags(config, opts_.Flags);
  return config;
}

Result<config::GlobalConfig> GlobalConfigLoaderService::Load() {
  auto tree = util::readJsonFile(filePath_, "global configuration");
  if (!tree) {
    return logger::Logged<config::GlobalConfig>(fail(tree.error()));
  }
  // Starts empty and not from DefaultConfig, so built-in defaults are not mistaken for stored
  // settings when this record is written back.
  config::GlobalConfig config;
  if (auto decoded = config::decodeConfig(*tree, config); !decoded) {
    return logger::Logged<config::GlobalConfig>(fail(decoded.error()));
  }
  return config;
}

Result<config::LocalConfig> LocalConfigLoaderService::Load() {
  auto tree = util::readJsonFile(filePath_, "local configuration");
  if (!tree) {
    return logger::Logged<config::LocalConfig>(fail(tree.error()));
  }
  config::LocalConfig config;
  // Uses the local decoder, whereas the merged load reads the same file with decodeConfig and so
  // also accepts instances and environment from it.
  if (auto decoded = config::decodeLocalConfig(*tree, config); !decoded) {
    return logger::Logged<config::LocalConfig>(fail(decoded.error()));
  }
  return config;
}

}  // namespace gorv::config
