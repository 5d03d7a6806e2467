// The options with which deploy and verify name a deployment, a component and a
// server on the command line instead of choosing them in forms.
#pragma once

#include <string>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "shell/command.hpp"
#include "util/result.hpp"

namespace gorv::cmd {

struct adminHeadlessOptions {
  bool run = false;
  std::string deployment;
  std::string component;  // a component type key ("dam", "elasticsearch", ...)
  std::string server;     // a server hostname
  bool all = false;       // every component and server of the deployment
};

// The help of the component flag: it takes a type key, not a display name;
// the keys are those of the types that have steps.
std::string componentFlagHelp();

// Adds the persistent flags run/r, deployment/d, component/c, server/s, all.
void assignHeadlessFlags(CommandNode& command, adminHeadlessOptions& options);

struct HeadlessParams {
  admin::config::Deployment* Deployment = nullptr;
  admin::config::Component* Component = nullptr;
  admin::config::Server* Server = nullptr;
};

// The records the flags name (first matches), or the finished message of the
// first check that fails.
Result<HeadlessParams> getHeadlessParams(const adminHeadlessOptions& options,
                                         admin::config::AdminConfig& config);

// The headless flags as given: "--run", "-d", the deployment, then "--all" or
// "-c" and the component (and "-s" and the server when given), for a run's history.
std::vector<std::string> headlessFlagWords(const adminHeadlessOptions& options);

// The deployment that --all works on; refused with -c or -s, which name a part
// of it.
Result<admin::config::Deployment*> getHeadlessDeployment(const adminHeadlessOptions& options,
                                                         admin::config::AdminConfig& config);

}  // namespace gorv::cmd
