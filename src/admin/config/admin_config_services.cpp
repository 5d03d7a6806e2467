#include "admin/config/admin_config_services.hpp"

#include <fmt/format.h>

#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "admin/config/admin_config_codec.hpp"
#include "admin/config/catalogue.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "util/ansi.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/port.hpp"
#include "util/strings.hpp"

namespace gorv::admin::config {

namespace {

// The stored text of each file as this run last loaded or saved it: a save
// over a file changed since (by hand, with an editor) would drop that change.
struct StoredTexts {
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>> known;  // nullopt: no file
  std::map<std::string, std::string> unsaved;               // where this run's version went
  std::string conflict;
};

StoredTexts& storedTexts() {
  static StoredTexts texts;
  return texts;
}

Result<std::optional<std::string>> currentText(const std::string& path) {
  auto content = util::readFile(path);
  if (!content) {
    if (content.error().is(ErrorKind::NotFound)) {
      return std::optional<std::string>();
    }
    return fail(content.error());
  }
  return std::optional<std::string>(std::move(*content));
}

std::string unsavedPath(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("{}.unsaved-{:04}{:02}{:02}-{:02}{:02}{:02}", path, local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

Result<void> writeAdminConfigFile(const std::string& path, const std::string& content) {
  StoredTexts& texts = storedTexts();
  std::lock_guard lock(texts.mutex);
  if (auto dir = util::makeDirs(util::dirName(path), util::kPrivateDirMode); !dir) {
    return logger::Logged(dir);
  }
  if (auto known = texts.known.find(path); known != texts.known.end()) {
    auto current = currentText(path);
    if (!current) {
      return logger::Logged<void>(fail(current.error()));
    }
    if (*current != known->second) {
      auto [unsaved, first] = texts.unsaved.try_emplace(path, unsavedPath(path));
      if (auto kept = util::writeFileAtomic(unsaved->second, content, util::kPrivateFileMode);
          !kept) {
        return logger::Logged(kept);
      }
      texts.conflict = fmt::format(
          "{} was changed by another program during this run; nothing was written over it. "
          "This run's version is in {}.",
          path, unsaved->second);
      return logger::Logged<void>(fail(texts.conflict));
    }
  }
  if (auto written = util::writeFileAtomic(path, content, util::kPrivateFileMode); !written) {
    return logger::Logged(written);
  }
  texts.known[path] = content;
  return {};
}

// A name as the file holds it, quoted and printable.
std::string quotedName(const std::string& name) {
  return "\"" + util::printable(name) + "\"";
}

}  // namespace

Result<void> checkAdminConfig(const AdminConfig& config) {
  if (!config.Deployments) {
    return {};
  }
  std::vector<std::string> deploymentNames;
  size_t position = 0;
  for (const auto& deployment : *config.Deployments) {
    ++position;
    if (util::trim(deployment.Name).empty()) {
      return failf("Deployment {} of the file has no name.", position);
    }
    std::string where = "Deployment " + quotedName(deployment.Name);
    if (util::contains(deploymentNames, deployment.Name)) {
      return failf("{} is in the file twice.", where);
    }
    deploymentNames.push_back(deployment.Name);
    for (const auto& component : deployment.Components) {
      if (findComponentType(component.Type) == nullptr) {
        return failf("{} has a component of unknown type {}.", where, quotedName(component.Type));
      }
      std::string componentWhere = where + ", component " + component.Name();
      std::vector<std::string> hostnames;
      size_t serverPosition = 0;
      for (const auto& server : component.Servers) {
        ++serverPosition;
        if (util::trim(server.Hostname).empty()) {
          return failf("{}: server {} has no hostname.", componentWhere, serverPosition);
        }
        std::string serverWhere = componentWhere + ", server " + quotedName(server.Hostname);
        if (util::contains(hostnames, server.Hostname)) {
          return failf("{} is listed twice.", serverWhere);
        }
        hostnames.push_back(server.Hostname);
        // The editor makes a server without SSH settings, then asks for them
        // with a port.
        if (!server.SshConfig) {
          continue;
        }
        const std::string& port = server.SshConfig->Port;
        if (port.empty()) {
          return failf("{} has no SSH port.", serverWhere);
        }
        if (!util::isPort(port)) {
          return failf("{} has the SSH port {}, not a number from 1 to 65535.", serverWhere,
                       quotedName(port));
        }
      }
    }
  }
  return {};
}

std::string sortedAdminConfigText(const AdminConfig& config) {
  return util::dumpJson(sortedAdminConfigTree(config));
}

std::string recordAdminConfigText(const AdminConfig& config) {
  return util::dumpJson(encodeAdminConfig(config));
}

Result<std::string> maskedAdminConfigText(const AdminConfig& config) {
  util::OrderedJson document = encodeAdminConfig(config);
  maskSecretMembers(document);
  return util::dumpJson(document);
}

Result<std::string> maskedRawAdminConfigText(const std::string& stored) {
  return maskSecretMembersInText(stored);
}

std::string adminConfigSaveConflict() {
  StoredTexts& texts = storedTexts();
  std::lock_guard lock(texts.mutex);
  return texts.conflict;
}

Result<AdminConfig> AdminConfigLoaderService::Load() {
  auto content = util::readFile(opts_.FilePath);
  if (!content) {
    return logger::Logged<AdminConfig>(fail(content.error()));
  }
  {
    StoredTexts& texts = storedTexts();
    std::lock_guard lock(texts.mutex);
    texts.known[opts_.FilePath] = *content;
  }
  auto tree = util::parseJson(*content);
  if (!tree) {
    Error invalid{fmt::format("Invalid admin configuration file content ({})\n", opts_.FilePath)};
    invalid.hint = util::jsonParseReason(tree.error().message);
    return logger::Logged<AdminConfig>(fail(std::move(invalid)));
  }
  auto config = decodeAdminConfig(*tree);
  if (config && opts_.CheckRules) {
    if (auto checked = checkAdminConfig(*config); !checked) {
      return logger::Logged<AdminConfig>(fail(checked.error()));
    }
  }
  return logger::Logged(std::move(config));
}

Result<void> AdminConfigCreatorService::Create() {
  if (config_ == nullptr) {
    return writeAdminConfigFile(opts_.FilePath, sortedAdminConfigText(NewAdminConfig()));
  }
  return writeAdminConfigFile(opts_.FilePath, sortedAdminConfigText(*config_));
}

Result<void> AdminConfigUpdaterService::Update() {
  return writeAdminConfigFile(opts_.FilePath, recordAdminConfigText(config_));
}

Result<std::string> AdminConfigPrinterService::Text() {
  Result<std::string> text;
  if (opts_.Raw) {
    auto stored = util::readFile(opts_.FilePath);
    if (!stored) {
      return logger::Logged<std::string>(fail(stored.error()));
    }
    text = maskedRawAdminConfigText(*stored);
  } else {
    text = maskedAdminConfigText(config_);
  }
  return logger::Logged(std::move(text));
}

}  // namespace gorv::admin::config
