// What "gorv admin deploy" shares with its tests: the reading of --steps and
// the deployment of one server with its three lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "admin/config/admin_config.hpp"

namespace gorv::cmd {

// Every white-space character removed, then split at every comma; empty parts
// stay (the step check refuses them). A value of only white space names no step.
std::vector<std::string> parseDeploySteps(std::string_view flag);

// Runs the steps on the server and prints the notice and the outcome; true on
// success.
bool deployServer(admin::config::AdminConfig& config, const std::string& configFilePath,
                  admin::config::Deployment& deployment, admin::config::Component& component,
                  admin::config::Server& server, std::vector<std::string> steps);

}  // namespace gorv::cmd
