// What the operator sees of deployments: the plan, each server's start, its
// steps (as the step engine tells them) and end, the end of a run and its
// summary. The runner and the plan decide what happened; a reporter shows it,
// so the runner prints nothing and a test can put its own reporter in place.
#pragma once

#include <string>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "admin/deploy/deployment_runner.hpp"
#include "admin/engine/step_engine.hpp"

namespace gorv::admin::deploy {

class DeploymentReporter : public admin::engine::Reporter {
 public:
  // A component of a plan or run that has no servers.
  virtual void ComponentWithoutServers(const admin::config::Component& component) = 0;
  // Only pending steps were asked for, and the server has none.
  virtual void NothingPending(const admin::config::Component& component,
                              const admin::config::Server& server) = 0;
  // What a run of the plan would do on one server: the steps it runs with
  // their recorded state, then the steps it leaves out.
  virtual void ServerPlanned(const admin::config::Component& component,
                             const ServerPlan& server) = 0;
  // Before ServerStarted: the configuration the server's steps run on (a
  // parallel worker's copy of it), valid until ServerEnded, and the server.
  virtual void ServerRunsOn(const admin::config::AdminConfig& /*config*/,
                            const admin::config::Component& /*component*/,
                            const admin::config::Server& /*server*/) {}
  // Before the first step of a server.
  virtual void ServerStarted(const ServerOutcome& outcome) = 0;
  // After its last step: deployed, interrupted, or failed and why.
  virtual void ServerEnded(const ServerOutcome& outcome) = 0;
  // A server of the component failed; the components after it are left.
  virtual void ComponentFailed(const admin::config::Component& component) = 0;
  // The user stopped the run.
  virtual void RunInterrupted() = 0;
  // The closing table of a run.
  virtual void Summary(const std::vector<ServerOutcome>& outcomes) = 0;
};

}  // namespace gorv::admin::deploy
