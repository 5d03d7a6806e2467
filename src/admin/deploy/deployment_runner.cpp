/*
 * Plans which steps run on which servers, and runs that plan. planDeployment and planServer build
 * plans of pointers into the deployment; DeploymentRunnerService walks the components in order and
 * sends servers through deployOneServer, which turns the deployer's result into a ServerOutcome.
 * Servers run one by one work on the configuration itself, those run at once on a WorkerCopy that
 * merges back under a mutex at each save. Outcomes collect in outcomes_, which decides whether the
 * next component starts and fills the summary; interrupted_ ends the loops once a stop is seen.
 * CheckUnattended belongs before Deploy, which doesn't call it.
 */
#include "admin/deploy/deployment_runner.hpp"

#include <algorithm>
#include <mutex>

#include "admin/config/admin_config_services.hpp"
#include "admin/config/catalogue.hpp"
#include "admin/config/failure_reason.hpp"
#include "admin/config/ssh_connect.hpp"
#include "admin/deploy/deployment_report.hpp"
#include "admin/deploy/step_list.hpp"
#include "admin/engine/step_engine.hpp"
#include "exec/parallel.hpp"
#include "shell/logger.hpp"
#include "shell/step_timer.hpp"
#include "ssh/client.hpp"
#include "util/ansi.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

namespace gorv::admin::deploy {

namespace types = admin::config;

namespace {

using Clock = std::chrono::steady_clock;

// An empty step list alone doesn't set NothingPending: without Pending the server still goes
// through deployOneServer, with no steps.
ServerPlan planFor(const types::Component& component, types::Server& server,
                   const DeploymentPlanOpts& opts) {
  ServerPlan plan{&server, serverSteps(component, server, opts), false};
  plan.NothingPending = opts.Pending && plan.Steps.empty();
  return plan;
}

// Works by pointer distance, so item must be an element of this very list; a pointer to the third
// element gives 2.
template <class T>
size_t indexIn(const std::vector<T>& list, const T* item) {
  return static_cast<size_t>(item - list.data());
}

// The run of one server on a copy of the configuration, for a parallel
// worker: every save hands the server's records (and whatever the steps
// added to the component) over to the shared configuration and writes that,
// one worker at a time, so no worker's save loses another's records.
class WorkerCopy {
 public:
  WorkerCopy(admin::config::AdminConfig& shared, std::mutex& mu, const DeploymentPlan& plan,
             const ComponentPlan& component, const ServerPlan& server) {
    // Another worker may be writing the shared configuration in HandOver while this one copies it.
    std::lock_guard lock(mu);
    copy_ = shared;
    // Positions are kept because the plan's pointers lead into the shared configuration, not the
    // copy; the same positions find the entries in both, as long as no list is reordered or
    // shortened meanwhile.
    deployment_ = indexIn(*shared.Deployments, plan.Deployment);
    component_ = indexIn(plan.Deployment->Components, component.Component);
    server_ = indexIn(component.Component->Servers, server.Server);
  }

  types::Deployment& deployment() { return (*copy_.Deployments)[deployment_]; }
  types::Component& component() { return deployment().Components[component_]; }
  types::Server& server() { return component().Servers[server_]; }
  admin::config::AdminConfig& config() { return copy_; }

  Result<void> HandOver(admin::config::AdminConfig& shared, std::mutex& mu,
                        const std::string& path) {
    std::lock_guard lock(mu);
    auto& sharedComponent = (*shared.Deployments)[deployment_].Components[component_];
    // Only this worker's own slot is replaced, so records other workers handed over since the copy
    // was made stay.
    sharedComponent.Servers[server_] = server();
    for (const auto& [key, value] : component().Attributes) {
      // The first value a step stored for the component stays.
      sharedComponent.Attributes.emplace(key, value);
    }
    return config::AdminConfigUpdaterService({path}, shared).Update();
  }

 private:
  admin::config::AdminConfig copy_;
  size_t deployment_ = 0;
  size_t component_ = 0;
  size_t server_ = 0;
};

// Leaves the password callback unset, since a worker running beside others can't hold a question
// at the terminal.
Result<std::unique_ptr<ssh::Client>> connectWithoutPrompt(const types::Server& server) {
  return ssh::NewConnectedSSHClient(admin::config::clientOptsFromServer(server));
}

bool needsTypedPassword(const types::Server& server) {
  return server.SshConfig && server.SshConfig->AuthMethod == "agent" && !ssh::agentAnswers();
}

// The status line of a component's servers deployed at once: how many are
// done, running and waiting, and the step each running one is at.
class ParallelStatus {
 public:
  // The servers before `from` are done.
  ParallelStatus(const types::Component& component, const ComponentPlan& plan, size_t from)
      : component_(component.Name()), doneBefore_(from) {
    // Entry 0 stands for plan.Servers[from], so Step and Done take the job's index, not the
    // server's position in the plan.
    for (size_t i = from; i < plan.Servers.size(); ++i) {
      servers_.push_back({plan.Servers[i].Server->Hostname});
    }
  }

  void Step(size_t i, const std::string& step) {
    std::lock_guard lock(mu_);
    servers_[i].step = step;
    // Restarted at each step, so the time shown is the running step's, not the server's.
    servers_[i].since = Clock::now();
    servers_[i].state = State::Running;
  }
  void Done(size_t i) {
    std::lock_guard lock(mu_);
    servers_[i].state = State::Done;
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    // With 5 servers and from 1, of which one has since finished and two run, the line reads 2
    // done, 2 running, 1 waiting.
    size_t done = doneBefore_;
    size_t running = 0;
    size_t waiting = 0;
    std::string steps;
    for (const auto& server : servers_) {
      if (server.state == State::Done) {
        ++done;
      } else if (server.state == State::Waiting) {
        ++waiting;
      } else {
        ++running;
        auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - server.since);
        steps += fmt::format(" · {} {} {}", util::printable(server.hostname), server.step,
                             formatDuration(took, false));
      }
    }
    return fmt::format("Deploying {}: {} done, {} running, {} waiting{}", component_, done, running,
                       waiting, steps);
  }

 private:
  enum class State { Waiting, Running, Done };
  struct Server {
    std::string hostname;
    std::string step;
    Clock::time_point since{};
    State state = State::Waiting;
  };
  std::string component_;
  size_t doneBefore_;
  std::mutex mu_;
  std::vector<Server> servers_;
};

}  // namespace

std::vector<std::string> serverSteps(const types::Component& component, const types::Server& server,
                                     const DeploymentPlanOpts& opts) {
  // A copy, so the filter below leaves the options intact for the next server.
  std::vector<std::string> steps = opts.Steps ? *opts.Steps : component.Steps();
  if (opts.Pending) {
    std::erase_if(steps, [&](const std::string& step) {
      return !admin::engine::isPending(server.FindDeploymentStepById(step));
    });
  }
  return steps;
}

Result<void> checkComponentSteps(const types::Component& component,
                                 const std::vector<std::string>& steps) {
  return checkStepsForComponent(steps, component.Type);
}

Result<DeploymentPlan> planDeployment(types::Deployment& deployment,
                                      const DeploymentPlanOpts& opts) {
  DeploymentPlan plan{&deployment, {}};
  // The catalogue's order, not the deployment's, sets the order of the plan; types the deployment
  // lacks are passed over.
  for (const auto& type : types::catalogue()) {
    auto* component = deployment.FindComponentByType(std::string(type.Type));
    if (component == nullptr || component->Steps().empty()) {
      continue;
    }
    // A component without servers runs nothing, so nothing to check.
    if (opts.Steps && !component->Servers.empty()) {
      if (auto checked = checkComponentSteps(*component, *opts.Steps); !checked) {
        return fail(checked.error());
      }
    }
    ComponentPlan componentPlan{component, {}};
    for (auto& server : component->Servers) {
      // The plan keeps the addresses of these servers, so the deployment's lists must not grow or
      // shrink while the plan is in use.
      componentPlan.Servers.push_back(planFor(*component, server, opts));
    }
    plan.Components.push_back(std::move(componentPlan));
  }
  return plan;
}

DeploymentPlan planServer(types::Deployment& deployment, types::Component& component,
                          types::Server& server, const DeploymentPlanOpts& opts) {
  // Asked-for steps aren't checked against the component's type here, as planDeployment does;
  // checkComponentSteps is there for that.
  return {&deployment, {{&component, {planFor(component, server, opts)}}}};
}

void DeploymentPlanPrinterService::Print() const {
  for (const auto& component : plan_.Components) {
    if (component.Servers.empty()) {
      reporter_.ComponentWithoutServers(*component.Component);
      continue;
    }
    for (const auto& server : component.Servers) {
      reporter_.ServerPlanned(*component.Component, server);
    }
  }
}

ServerOutcome deployOneServer(ServerDeployerServiceOpts opts, ServerDeployerServiceAttrs attrs,
                              DeploymentReporter& reporter) {
  ServerOutcome outcome{
      attrs.Component->Name(), attrs.Server->Hostname, 0, attrs.Steps.size(), false, {}};
  auto start = Clock::now();
  // Refers to the configuration itself, not to attrs, so it stays valid after the move below; the
  // log path is likewise taken before opts is moved.
  const admin::config::AdminConfig& config = *attrs.Config;
  std::string logFilePath = config::adminLogFilePath(opts.ConfigFilePath);
  reporter.ServerRunsOn(config, *attrs.Component, *attrs.Server);
  reporter.ServerStarted(outcome);
  ServerDeployerService deployer(std::move(opts), std::move(attrs), reporter);
  auto deployed = deployer.Deploy();
  outcome.StepsRun = deployer.StepsRun();
  outcome.Took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // An interruption before any step ran is taken as one at the password question; returning here
  // means ServerEnded isn't called.
  if (!deployed && deployed.error().is(ErrorKind::Interrupted) && outcome.StepsRun == 0) {
    outcome.Interrupted = true;
    outcome.StoppedAtQuestion = true;
    return outcome;
  }
  if (!deployer.InterruptedAt().empty()) {
    outcome.Interrupted = true;
    outcome.InterruptedAt = deployer.InterruptedAt();
  } else if (!deployed) {
    const Error& error = deployed.error();
    std::string reason = error.hint.empty() ? error.message : error.message + ": " + error.hint;
    // The configuration as the steps left it: its secrets are masked.
    outcome.FailureNotice = config::failureReasonNotice(reason, config, logFilePath);
  } else {
    outcome.Deployed = true;
  }
  reporter.ServerEnded(outcome);
  return outcome;
}

Result<void> DeploymentRunnerService::CheckUnattended() const {
  if (opts_.Jobs <= 1) {
    return {};
  }
  std::vector<std::string> refused;
  for (const auto& component : attrs_.Plan.Components) {
    // The first server of a component runs alone and may ask.
    for (size_t i = 1; i < component.Servers.size(); ++i) {
      const auto& server = *component.Servers[i].Server;
      if (needsTypedPassword(server) && !util::contains(refused, server.Hostname)) {
        refused.push_back(server.Hostname);
      }
    }
  }
  if (refused.empty()) {
    return {};
  }
  // One host reads "a logs in ... give it", two read "a, b log in ... give them".
  return failf(
      "{} {} in with a password typed at the terminal (no SSH agent answers), which servers "
      "deployed at once cannot ask for: run without -j, or give {} an SSH key.",
      util::join(refused, ", "), refused.size() == 1 ? "logs" : "log",
      refused.size() == 1 ? "it" : "them");
}

bool DeploymentRunnerService::stopRequested() {
  if (interrupted_ == 0) {
    interrupted_ = util::interruptRequested();
  }
  return interrupted_ != 0;
}

bool DeploymentRunnerService::Deploy() {
  // Ctrl-C ends the step that runs, records it, and stops the run with its
  // summary instead of killing the process mid-line.
  util::StopSignals interruptible;
  const auto& components = attrs_.Plan.Components;
  bool ok = true;
  for (size_t c = 0; c < components.size() && ok && interrupted_ == 0; ++c) {
    const ComponentPlan& plan = components[c];
    if (plan.Servers.empty()) {
      reporter().ComponentWithoutServers(*plan.Component);
      continue;
    }
    // Marks where this component's outcomes begin. With 3 outcomes from earlier components the
    // check below starts at index 3; if no server had pending steps the range is empty, all_of is
    // true and the run goes on.
    size_t before = outcomes_.size();
    if (opts_.Jobs > 1 && plan.Servers.size() > 1) {
      // The first server lays down what the component's servers share
      // (tokens, host names) before the others start with a copy of it; if
      // it fails, the others go one after the other as without -j.
      bool firstDeployed = deployServers(plan, 0, 1);
      // A first server with nothing pending counts as deployed too, so the others still run at
      // once.
      if (firstDeployed) {
        deployInParallel(plan, 1);
      } else {
        deployServers(plan, 1, plan.Servers.size());
      }
    } else {
      deployServers(plan, 0, plan.Servers.size());
    }
    ok = std::all_of(outcomes_.begin() + static_cast<long>(before), outcomes_.end(),
                     [](const ServerOutcome& outcome) { return outcome.Deployed; });
    // Comes before the failure message: an interrupted server isn't deployed either, but the user
    // stopped it.
    if (stopRequested()) {
      break;
    }
    if (!ok && c + 1 < components.size()) {
      reporter().ComponentFailed(*plan.Component);
    }
  }
  // A stop at the password question leaves its outcome last, and then neither the message nor the
  // table is shown.
  bool silent = !outcomes_.empty() && outcomes_.back().StoppedAtQuestion;
  if (interrupted_ != 0 && !silent) {
    reporter().RunInterrupted();
  }
  // An interrupted run shows the table even when Summary is off.
  if ((opts_.Summary || interrupted_ != 0) && !silent) {
    reporter().Summary(outcomes_);
  }
  return ok && interrupted_ == 0;
}

bool DeploymentRunnerService::deployServers(const ComponentPlan& plan, size_t from, size_t to) {
  bool ok = true;
  // A failed server doesn't end this loop, only a stop does; the failure shows in the result.
  for (size_t i = from; i < to && !stopRequested(); ++i) {
    const ServerPlan& server = plan.Servers[i];
    // A server left alone adds no outcome and so doesn't appear in the summary.
    if (server.NothingPending) {
      reporter().NothingPending(*plan.Component, *server.Server);
      continue;
    }
    outcomes_.push_back(deployOneServer(
        {opts_.ConfigFilePath, {}, {}},
        {attrs_.Config, attrs_.Plan.Deployment, plan.Component, server.Server, server.Steps},
        reporter()));
    ok = ok && outcomes_.back().Deployed;
  }
  return ok;
}

void DeploymentRunnerService::deployInParallel(const ComponentPlan& plan, size_t from) {
  size_t count = plan.Servers.size() - from;
  // Sized before the run so that each job writes its own slot without a lock.
  std::vector<ServerOutcome> outcomes(count);
  std::mutex mu;
  admin::config::AdminConfig& shared = *attrs_.Config;
  const std::string& path = opts_.ConfigFilePath;
  ParallelStatus status(*plan.Component, plan, from);
  exec::OrderedRun run;
  run.jobs = opts_.Jobs;
  run.statusText = [&] { return status.Text(); };
  // Ctrl-C: the servers end the steps they run, and what they did is shown.
  run.onStop = [](int signal) { util::requestInterrupt(signal); };
  run.showAfterStop = true;
  run.abandonWorkers = opts_.AbandonWorkers;
  run.io = opts_.IO;
  // The jobs hold references to this function's locals, so these must live until runOrdered
  // returns; its result is the stop signal, or 0.
  interrupted_ = exec::runOrdered(count, run, [&](size_t i) {
    // Made here, the job's reporter shows the server through the streams of
    // the worker that runs it, held back and replayed in order.
    std::unique_ptr<DeploymentReporter> own = opts_.JobReporter ? opts_.JobReporter() : nullptr;
    DeploymentReporter& reporter = own ? *own : this->reporter();
    const ServerPlan& server = plan.Servers[from + i];
    if (server.NothingPending) {
      reporter.NothingPending(*plan.Component, *server.Server);
      status.Done(i);
      return;
    }
    // Its log records reach the file as they happen, named by the server;
    // its lines on the screen stay together.
    logger::LogRecordsAsTheyHappen label(server.Server->Hostname);
    // Made when the job starts, not before the run, so it holds what the first server and any
    // worker that has saved by then stored.
    WorkerCopy copy(shared, mu, attrs_.Plan, plan, server);
    ServerDeployerServiceOpts opts{path, connectWithoutPrompt,
                                   [&] { return copy.HandOver(shared, mu, path); },
                                   [&status, i](const std::string& step) { status.Step(i, step); }};
    outcomes[i] = deployOneServer(
        std::move(opts),
        {&copy.config(), &copy.deployment(), &copy.component(), &copy.server(), server.Steps},
        reporter);
    // Done means ended: a failed server counts as well.
    status.Done(i);
  });
  for (auto& outcome : outcomes) {
    // A slot without a host name belongs to a job that didn't run or had nothing pending. The rest
    // join in plan order, whatever order they ended in.
    if (!outcome.Hostname.empty()) {
      outcomes_.push_back(std::move(outcome));
    }
  }
}

}  // namespace gorv::admin::deploy
