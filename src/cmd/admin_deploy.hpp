// What "gorv admin deploy" shares with its tests: the reading of --steps and
// the deployment of one server with its three lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "admin/config/admin_config.hpp"

namespace gorv {
class IOStreams;
}

namespace gorv::cmd {

// Every white-space character removed, then split at every comma; empty parts
// stay (the step check refuses them). A value of only white space names no step.
std::vector<std::string> parseDeploySteps(std::string_view flag);

// Runs the steps on the server and prints the notice, the step lines and the
// outcome on `io`; true on success.
bool deployServer(IOStreams& io, admin::config::AdminConfig& config,
                  const std::string& configFilePath, admin::config::Deployment& deployment,
                  admin::config::Component& component, admin::config::Server& server,
                  std::vector<std::string> steps);

}  // namespace gorv::cmd
