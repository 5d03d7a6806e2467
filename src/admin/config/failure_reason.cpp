/*
 * Gathers the secret values of a configuration from its encoded record form, and builds a failure
 * notice that ends by pointing to the log file.
 */
#include "admin/config/failure_reason.hpp"

#include "admin/config/admin_config_codec.hpp"
#include "shell/color.hpp"
#include "util/files.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv::admin::config {

namespace {

void collectSecrets(const util::OrderedJson& node, std::vector<std::string>& secrets) {
  if (node.is_array()) {
    for (const auto& item : node) {
      collectSecrets(item, secrets);
    }
    return;
  }
  if (!node.is_object()) {
    return;
  }
  // A secret name with a value that is not a string takes the recursive branch, where strings
  // inside it count only under secret names of their own.
  for (auto it = node.begin(); it != node.end(); ++it) {
    if (isSecretMemberName(it.key()) && it.value().is_string()) {
      std::string value = it.value().get<std::string>();
      // An empty value gives nothing to mask, and one that several members share is listed once.
      if (!value.empty() && !util::contains(secrets, value)) {
        secrets.push_back(std::move(value));
      }
    } else {
      collectSecrets(it.value(), secrets);
    }
  }
}

}  // namespace

std::vector<std::string> adminConfigSecrets(const AdminConfig& config) {
  std::vector<std::string> secrets;
  collectSecrets(encodeAdminConfig(config), secrets);
  return secrets;
}

std::string failureReasonNotice(std::string_view error, const AdminConfig& config,
                                const std::string& logFilePath) {
  std::string reason = util::failureReasonLine(error, adminConfigSecrets(config));
  // The reason "disk full" becomes "disk full. See ...", while an empty one gets neither full stop
  // nor space.
  if (!reason.empty() && reason.back() != '.') {
    reason += '.';
  }
  if (!reason.empty()) {
    reason += ' ';
  }
  return reason + "See " + color::HB(logFilePath) + ".";
}

std::string adminLogFilePath(const std::string& configFilePath) {
  return util::joinPath(util::dirName(configFilePath), "admin_config.log");
}

}  // namespace gorv::admin::config
