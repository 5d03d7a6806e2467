#include "admin/config/admin_config_services.hpp"

#include <fmt/format.h>

#include "admin/config/admin_config_codec.hpp"
#include "shell/logger.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace gorv::services {

namespace {

Result<void> writeAdminConfigFile(const std::string& path, const std::string& content) {
  if (auto dir = util::makeDirs(util::dirName(path), util::kPrivateDirMode); !dir) {
    return logger::Logged(dir);
  }
  return logger::Logged(util::writeFileAtomic(path, content, util::kPrivateFileMode));
}

}  // namespace

std::string sortedAdminConfigText(const models::AdminConfig& config) {
  return util::dumpJson(models::sortedAdminConfigTree(config));
}

std::string recordAdminConfigText(const models::AdminConfig& config) {
  return util::dumpJson(models::encodeAdminConfig(config));
}

Result<std::string> maskedAdminConfigText(const models::AdminConfig& config) {
  util::OrderedJson document = models::encodeAdminConfig(config);
  models::maskSecretMembers(document);
  return util::dumpJson(document);
}

Result<std::string> maskedRawAdminConfigText(const std::string& stored) {
  return models::maskSecretMembersInText(stored);
}

Result<models::AdminConfig> AdminConfigLoaderService::Load() {
  auto content = util::readFile(opts_.FilePath);
  if (!content) {
    return logger::Logged<models::AdminConfig>(fail(content.error()));
  }
  auto tree = util::parseJson(*content);
  if (!tree) {
    Error invalid{fmt::format("Invalid admin configuration file content ({})\n", opts_.FilePath)};
    invalid.hint = util::jsonParseReason(tree.error().message);
    return logger::Logged<models::AdminConfig>(fail(std::move(invalid)));
  }
  return logger::Logged(models::decodeAdminConfig(*tree));
}

Result<void> AdminConfigCreatorService::Create() {
  if (config_ == nullptr) {
    return writeAdminConfigFile(opts_.FilePath, sortedAdminConfigText(models::NewAdminConfig()));
  }
  return writeAdminConfigFile(opts_.FilePath, sortedAdminConfigText(*config_));
}

Result<void> AdminConfigUpdaterService::Update() {
  return writeAdminConfigFile(opts_.FilePath, recordAdminConfigText(config_));
}

Result<void> AdminConfigPrinterService::Print() {
  Result<std::string> text;
  if (opts_.Raw) {
    auto stored = util::readFile(opts_.FilePath);
    if (!stored) {
      return logger::Logged<void>(fail(stored.error()));
    }
    text = maskedRawAdminConfigText(*stored);
  } else {
    text = maskedAdminConfigText(config_);
  }
  if (!text) {
    return logger::Logged<void>(fail(text.error()));
  }
  logger::outInstance().Println({*text});
  return {};
}

}  // namespace gorv::services
