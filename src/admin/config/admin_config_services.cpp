#include "admin/config/admin_config_services.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "admin/config/admin_config_codec.hpp"
#include "admin/config/catalogue.hpp"
#include "admin/config/failure_reason.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "util/ansi.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/port.hpp"
#include "util/secret_masker.hpp"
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

enum class Swap { Done, Unsupported, Failed };

Swap exchangeFiles(const std::string& a, const std::string& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
    return Swap::Done;
  }
  return errno == EINVAL || errno == ENOSYS ? Swap::Unsupported : Swap::Failed;
}

// Keeps this run's version beside a file changed by another program, and
// says so.
Result<void> keepUnsaved(StoredTexts& texts, const std::string& path, const std::string& kept) {
  texts.conflict = fmt::format(
      "{} was changed by another program during this run; nothing was written over it. "
      "This run's version is in {}.",
      path, kept);
  return logger::Logged<void>(fail(texts.conflict));
}

// Puts the new content in place only over the very text this run last
// loaded or saved: the new file is swapped in, and what it displaced is
// compared; a hand edit that came in meanwhile is swapped back and this run's
// version kept as ".unsaved-<time>".
Result<void> writeAdminConfigFile(const std::string& path, const std::string& content) {
  StoredTexts& texts = storedTexts();
  std::lock_guard lock(texts.mutex);
  if (auto dir = util::makeDirs(util::dirName(path), util::kPrivateDirMode); !dir) {
    return logger::Logged(dir);
  }
  auto known = texts.known.find(path);
  if (known == texts.known.end()) {
    if (auto written = util::writeFileAtomic(path, content, util::kPrivateFileMode); !written) {
      return logger::Logged(written);
    }
    texts.known[path] = content;
    return {};
  }
  // A symbolic link stays: its target is replaced.
  std::error_code ec;
  std::string target = std::filesystem::weakly_canonical(path, ec).string();
  if (ec) {
    target = path;
  }
  auto [unsaved, first] = texts.unsaved.try_emplace(path, unsavedPath(path));
  std::string fresh = target + ".saving-" + std::to_string(::getpid());
  if (auto written = util::writeFileAtomic(fresh, content, util::kPrivateFileMode); !written) {
    return logger::Logged(written);
  }
  auto unlinkFresh = [&] { ::unlink(fresh.c_str()); };
  if (!known->second) {
    // No file when this run looked: take the place only while it is free.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      texts.known[path] = content;
      return {};
    }
    if (errno == EEXIST) {
      if (::rename(fresh.c_str(), unsaved->second.c_str()) != 0) {
        unlinkFresh();
      }
      return keepUnsaved(texts, path, unsaved->second);
    }
  } else {
    switch (exchangeFiles(fresh, target)) {
      case Swap::Done: {
        // `fresh` now names what the new file displaced.
        auto displaced = currentText(fresh);
        if (displaced && *displaced == known->second) {
          unlinkFresh();
          texts.known[path] = content;
          return {};
        }
        if (exchangeFiles(fresh, target) != Swap::Done ||
            ::rename(fresh.c_str(), unsaved->second.c_str()) != 0) {
          return logger::Logged<void>(
              failf("{} was changed by another program while this run saved it; the other "
                    "program's version is in {}.",
                    path, fresh));
        }
        return keepUnsaved(texts, path, unsaved->second);
      }
      case Swap::Unsupported:
        break;
      case Swap::Failed:
        unlinkFresh();
        return logger::Logged<void>(
            fail(Error{fmt::format("rename {}: {}", path, std::strerror(errno))}));
    }
  }
  // A file system without exchange: compare, then rename.
  auto current = currentText(path);
  if (!current) {
    unlinkFresh();
    return logger::Logged<void>(fail(current.error()));
  }
  if (*current != known->second) {
    if (::rename(fresh.c_str(), unsaved->second.c_str()) != 0) {
      unlinkFresh();
    }
    return keepUnsaved(texts, path, unsaved->second);
  }
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    Error error{fmt::format("rename {}: {}", path, std::strerror(errno))};
    unlinkFresh();
    return logger::Logged<void>(fail(std::move(error)));
  }
  texts.known[path] = content;
  return {};
}

// The output of remote commands is masked with every secret of the
// configuration as this run last loaded or saved it, whichever component
// holds it.
Result<void> followSecrets(Result<void> written, const AdminConfig& config) {
  if (written) {
    util::setConfigurationSecrets(adminConfigSecrets(config));
  }
  return written;
}

// A name as the file holds it, quoted and printable.
std::string quotedName(const std::string& name) {
  return "\"" + util::printable(name) + "\"";
}

// Whether a name holds a control character (C0, DEL or C1), which could
// forge lines on the terminal and in the log.
bool hasControlCharacter(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      return true;
    }
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// A host name as DNS compares it: letters of either case, one trailing dot.
std::string dnsName(std::string_view hostname) {
  std::string name = util::toLower(hostname);
  if (!name.empty() && name.back() == '.') {
    name.pop_back();
  }
  return name;
}

std::string ordinal(size_t n) {
  switch (n % 100 == 11 || n % 100 == 12 || n % 100 == 13 ? 0 : n % 10) {
    case 1:
      return std::to_string(n) + "st";
    case 2:
      return std::to_string(n) + "nd";
    case 3:
      return std::to_string(n) + "rd";
    default:
      return std::to_string(n) + "th";
  }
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
    if (hasControlCharacter(deployment.Name)) {
      return failf("{} has a control character in its name.", where);
    }
    if (util::contains(deploymentNames, deployment.Name)) {
      return failf("{} is in the file twice.", where);
    }
    deploymentNames.push_back(deployment.Name);
    // Steps take the first component of a type: a second one would never be
    // deployed.
    std::map<std::string, size_t> componentOfType;
    size_t componentPosition = 0;
    for (const auto& component : deployment.Components) {
      ++componentPosition;
      if (findComponentType(component.Type) == nullptr) {
        return failf("{} has a component of unknown type {}.", where, quotedName(component.Type));
      }
      auto [first, added] = componentOfType.try_emplace(component.Type, componentPosition);
      if (!added) {
        return failf(
            "{} has two components of type {}: the {} and the {}. A deployment has one "
            "component of each type.",
            where, quotedName(component.Type), ordinal(first->second), ordinal(componentPosition));
      }
      std::string componentWhere = where + ", component " + component.Name();
      std::map<std::string, std::string> hostnames;  // DNS form, as written
      size_t serverPosition = 0;
      for (const auto& server : component.Servers) {
        ++serverPosition;
        if (util::trim(server.Hostname).empty()) {
          return failf("{}: server {} has no hostname.", componentWhere, serverPosition);
        }
        std::string serverWhere = componentWhere + ", server " + quotedName(server.Hostname);
        if (hasControlCharacter(server.Hostname)) {
          return failf("{} has a control character in its hostname.", serverWhere);
        }
        auto [same, fresh] = hostnames.try_emplace(dnsName(server.Hostname), server.Hostname);
        if (!fresh) {
          if (same->second == server.Hostname) {
            return failf("{} is listed twice.", serverWhere);
          }
          return failf("{} is listed twice: as {} and as {}, the same name to DNS.", serverWhere,
                       quotedName(same->second), quotedName(server.Hostname));
        }
        if (server.SshConfig && hasControlCharacter(server.SshConfig->Username)) {
          return failf("{} has a control character in its SSH user name.", serverWhere);
        }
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
  // Parsed in member order: what gorv does not know is kept where it stood.
  auto tree = util::parseOrderedJson(*content);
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
  if (config) {
    util::setConfigurationSecrets(adminConfigSecrets(*config));
  }
  return logger::Logged(std::move(config));
}

Result<void> AdminConfigCreatorService::Create() {
  if (config_ == nullptr) {
    return writeAdminConfigFile(opts_.FilePath, sortedAdminConfigText(NewAdminConfig()));
  }
  return followSecrets(writeAdminConfigFile(opts_.FilePath, sortedAdminConfigText(*config_)),
                       *config_);
}

Result<void> AdminConfigUpdaterService::Update() {
  return followSecrets(writeAdminConfigFile(opts_.FilePath, recordAdminConfigText(config_)),
                       config_);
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
