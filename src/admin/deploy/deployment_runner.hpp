// Deploying more than one server from flags: what would run where (the
// plan, which reads only the step records), its showing, and the run of a
// whole deployment, component after component in installation order, the
// servers of one component one after the other or several at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "admin/deploy/server_deployer.hpp"
#include "exec/parallel.hpp"
#include "util/result.hpp"

namespace gorv::admin::deploy {

// Shows what the plan and the runs below decide (deployment_report.hpp).
class DeploymentReporter;

struct ServerPlan {
  admin::config::Server* Server = nullptr;
  std::vector<std::string> Steps;  // to run, in order
  // Only pending steps were asked for and none is: the server is left alone.
  bool NothingPending = false;
};

struct ComponentPlan {
  admin::config::Component* Component = nullptr;
  std::vector<ServerPlan> Servers;  // empty: the component has no servers
};

struct DeploymentPlan {
  admin::config::Deployment* Deployment = nullptr;
  std::vector<ComponentPlan> Components;
};

struct DeploymentPlanOpts {
  // The steps asked for; none: each component's whole list.
  std::optional<std::vector<std::string>> Steps;
  // Only the steps still pending or failed on each server.
  bool Pending = false;
};

// The steps of a server: those asked for (or the component's whole list),
// with `Pending` only those still to do (admin::engine::isPending, as the
// step menu ticks them), order kept.
std::vector<std::string> serverSteps(const admin::config::Component& component,
                                     const admin::config::Server& server,
                                     const DeploymentPlanOpts& opts);

// The identifiers of `steps` that are not steps of the component's type,
// refused with a message that names them and the command that lists the
// type's steps.
Result<void> checkComponentSteps(const admin::config::Component& component,
                                 const std::vector<std::string>& steps);

// Every installable component of the deployment in installation order
// (Elasticsearch, Mave Search, Mave Render, DAM; the first of each type),
// each with all its servers. Asked-for steps are checked against every
// component that has servers first.
Result<DeploymentPlan> planDeployment(admin::config::Deployment& deployment,
                                      const DeploymentPlanOpts& opts);
// One server of one component.
DeploymentPlan planServer(admin::config::Deployment& deployment,
                          admin::config::Component& component, admin::config::Server& server,
                          const DeploymentPlanOpts& opts);

// Tells the reporter what a run of the plan would do on every server: the
// steps it runs with their recorded state, then the steps it leaves out.
// Connects nowhere and writes nothing.
class DeploymentPlanPrinterService {
 public:
  DeploymentPlanPrinterService(const DeploymentPlan& plan, DeploymentReporter& reporter)
      : plan_(plan), reporter_(reporter) {}
  void Print() const;

 private:
  const DeploymentPlan& plan_;
  DeploymentReporter& reporter_;
};

// What became of one server of a run.
struct ServerOutcome {
  std::string Component;  // display name
  std::string Hostname;
  size_t StepsRun = 0;
  size_t StepsPlanned = 0;
  bool Deployed = false;
  std::chrono::milliseconds Took{0};
  bool Interrupted = false;   // stopped by the user (Ctrl-C) or a signal
  std::string InterruptedAt;  // the step it stopped at, when Interrupted
  // Why it failed, secrets masked, and where to read more; "" unless it failed.
  std::string FailureNotice;
  // Stopped with Ctrl-C at the SSH password question, before its first step:
  // the run ends there without another word.
  bool StoppedAtQuestion = false;
};

struct DeploymentRunnerServiceOpts {
  std::string ConfigFilePath;
  // Servers of one component deployed at once; 1: one after the other.
  unsigned Jobs = 1;
  // Ends the run with the table of every server deployed.
  bool Summary = true;
  // Shows the run; required.
  DeploymentReporter* Reporter = nullptr;
  // Makes the reporter of one server deployed on a parallel worker, called
  // inside the worker's job so that it shows the server through that
  // worker's streams; empty: Reporter shows it.
  std::function<std::unique_ptr<DeploymentReporter>()> JobReporter;
  // Ends the process when an interrupted parallel part leaves workers stuck,
  // and the streams that show the parallel part's status line; see
  // exec::OrderedRun. Required with more than one job.
  exec::AbandonWorkers AbandonWorkers;
  IOStreams* IO = nullptr;
};

struct DeploymentRunnerServiceAttrs {
  admin::config::AdminConfig* Config = nullptr;
  DeploymentPlan Plan;
};

class DeploymentRunnerService {
 public:
  DeploymentRunnerService(DeploymentRunnerServiceOpts opts, DeploymentRunnerServiceAttrs attrs)
      : opts_(std::move(opts)), attrs_(std::move(attrs)) {}

  // Servers that a parallel run could not log in to without asking for a
  // password at the terminal, refused with one message naming them; nothing
  // when the run is not parallel.
  Result<void> CheckUnattended() const;

  // Deploys the plan's components in order. A failed server stops the run
  // at the end of its component; the closing summary lists every server
  // touched. True when every server was deployed.
  bool Deploy();

  const std::vector<ServerOutcome>& Outcomes() const { return outcomes_; }
  // The signal that stopped a parallel part, or 0.
  int Interrupted() const { return interrupted_; }

 private:
  // True when every server in [from, to) that ran was deployed.
  bool deployServers(const ComponentPlan& plan, size_t from, size_t to);
  void deployInParallel(const ComponentPlan& plan, size_t from);
  // A stop asked for by the user ends the run.
  bool stopRequested();
  DeploymentReporter& reporter() const { return *opts_.Reporter; }

  DeploymentRunnerServiceOpts opts_;
  DeploymentRunnerServiceAttrs attrs_;
  std::vector<ServerOutcome> outcomes_;
  int interrupted_ = 0;
};

// Deploys one server, telling the reporter its start, its steps and its end.
ServerOutcome deployOneServer(ServerDeployerServiceOpts opts, ServerDeployerServiceAttrs attrs,
                              DeploymentReporter& reporter);

}  // namespace gorv::admin::deploy
