// The notice under an admin failure line that tells the operator why it
// failed and where to read more, without a secret of the configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "admin/config/admin_config.hpp"

namespace gorv::admin::config {

// Every non-empty value of a secret member of the configuration, at any depth.
std::vector<std::string> adminConfigSecrets(const AdminConfig& config);

// "<reason>. See <log file>." for the notice line under a failure line: the
// reason as util::failureReasonLine gives it, the configuration's secrets masked.
std::string failureReasonNotice(std::string_view error, const AdminConfig& config,
                                const std::string& logFilePath);

// The admin log file, beside the configuration file.
std::string adminLogFilePath(const std::string& configFilePath);

}  // namespace gorv::admin::config
