/*
 * Turns the flags that name a deployment, a component and a server into pointers to records of the
 * loaded configuration. A command first binds its options with assignHeadlessFlags; once the line
 * is parsed it calls one of two lookups, one for --all and one for a single server. Both stop at
 * the first check that fails and return its message without printing it. The same options can be
 * turned back into words for a run's history.
 */
#include "cmd/admin_headless_options.hpp"

#include "admin/config/catalogue.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

std::string componentFlagHelp() {
  std::vector<std::string> keys;
  for (const auto& type : admin::config::catalogue()) {
    if (!type.Steps.empty()) {
      keys.emplace_back(type.Type);
    }
  }
  return "Component type: " + util::join(keys, ", ");
}

void assignHeadlessFlags(CommandNode& command, adminHeadlessOptions& options) {
  command.BoolFlag(options.run, "run", "r", "Headless run", true);
  command.TextFlag(options.deployment, "deployment", "d", "", "Deployment name", true);
  command.TextFlag(options.component, "component", "c", "", componentFlagHelp(), true);
  command.TextFlag(options.server, "server", "s", "", "Server name", true);
  command.BoolFlag(options.all, "all", "",
                   "Every component of the deployment, in installation order", true);
}

// Returns early with --all because getHeadlessDeployment refuses a component or server beside it.
std::vector<std::string> headlessFlagWords(const adminHeadlessOptions& options) {
  std::vector<std::string> flags{"--run", "-d", options.deployment};
  if (options.all) {
    flags.emplace_back("--all");
    return flags;
  }
  flags.insert(flags.end(), {"-c", options.component});
  if (!options.server.empty()) {
    flags.insert(flags.end(), {"-s", options.server});
  }
  return flags;
}

Result<admin::config::Deployment*> getHeadlessDeployment(const adminHeadlessOptions& options,
                                                         admin::config::AdminConfig& config) {
  // Tested before the name, so contradictory flags are reported even when the deployment is
  // missing or unknown.
  if (!options.component.empty() || !options.server.empty()) {
    return fail("--all takes every component and server: leave out --component and --server");
  }
  if (options.deployment.empty()) {
    return fail("Deployment is not provided");
  }
  auto* deployment = config.FindDeploymentByName(options.deployment);
  if (deployment == nullptr) {
    return fail("Deployment does not exist");
  }
  return deployment;
}

Result<HeadlessParams> getHeadlessParams(const adminHeadlessOptions& options,
                                         admin::config::AdminConfig& config) {
  HeadlessParams params;
  if (options.deployment.empty()) {
    return fail("Deployment is not provided");
  }
  params.Deployment = config.FindDeploymentByName(options.deployment);
  if (params.Deployment == nullptr) {
    return fail("Deployment does not exist");
  }
  if (options.component.empty()) {
    return fail("Component is not provided");
  }
  // Looks up by type key, not by display name.
  params.Component = params.Deployment->FindComponentByType(options.component);
  if (params.Component == nullptr) {
    return fail("Component does not exist");
  }
  if (!options.server.empty()) {
    params.Server = params.Component->FindServerByHostname(options.server);
    if (params.Server == nullptr) {
      return fail("Server does not exist");
    }
    return params;
  }
  // Without -s the server is implied only when there is exactly one. A component with no servers
  // and one with two both end with this message.
  if (params.Component->Servers.size() != 1) {
    return fail("Server is not provided");
  }
  // Points into the component's own vector, so the result is valid only while servers are neither
  // added nor removed.
  params.Server = &params.Component->Servers.front();
  return params;
}

}  // namespace gorv::cmd
