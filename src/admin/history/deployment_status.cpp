/*
 * Joins two sources into one picture of a deployment: the stored step records say how each step
 * stands, and the run history says when it last ended, how long it took and in which run.
 * deploymentStatus walks the deployment's plan for the servers, then the given verification steps,
 * and statusJson turns the result into a JSON document. A step can have a status and no time,
 * since the two sources are looked up separately. The runs must come oldest first, because the
 * last match wins.
 */
#include "admin/history/deployment_status.hpp"

#include "admin/config/catalogue.hpp"
#include "admin/deploy/deployment_runner.hpp"
#include "admin/engine/step_engine.hpp"

namespace gorv::admin::history {

namespace types = admin::config;
using util::OrderedJson;

namespace {

// The last end of the step in the runs, matched by `matches`.
template <class Match>
void fillFromHistory(StepStatus& status, const std::vector<RunRecord>& runs,
                     const std::string& command, Match matches) {
  // There is no early exit, so later runs overwrite earlier ones: with ends in the first and third
  // run, the step shows the third. Without a match When stays empty.
  for (const auto& run : runs) {
    if (run.Command != command) {
      continue;
    }
    for (const auto& step : run.Steps) {
      if (step.Ended && step.Id == status.Id && matches(step.Place)) {
        status.When = step.Started;
        status.Took = step.Took;
        status.Run = run.Id;
      }
    }
  }
}

// A null pointer stands for a step without a record. A status other than failure reads as success,
// so the result is one of three words.
std::string statusWord(const std::string* status) {
  if (status == nullptr) {
    return "pending";
  }
  return *status == admin::engine::kFailure ? admin::engine::kFailure : admin::engine::kSuccess;
}

// The time and the duration both depend on When, so a step absent from the history shows null and
// not a misleading 0.
OrderedJson stepJson(const StepStatus& step) {
  return {{"id", step.Id},
          {"name", step.Name},
          {"status", step.Status},
          {"time", step.When ? OrderedJson(formatTime(*step.When)) : OrderedJson(nullptr)},
          {"duration_ms", step.When ? OrderedJson(step.Took.count()) : OrderedJson(nullptr)},
          {"run", step.Run.empty() ? OrderedJson(nullptr) : OrderedJson(step.Run)}};
}

}  // namespace

// Fills a RunRecord only to use the quoting of CommandLine: "prod" gives "gorv admin deploy --run
// -d prod --all --pending", and a name with a space comes out quoted.
std::string resumeCommand(const std::string& deployment) {
  RunRecord run;
  run.Command = "deploy";
  run.Flags = {"--run", "-d", deployment, "--all", "--pending"};
  return run.CommandLine();
}

DeploymentStatus deploymentStatus(
    types::Deployment& deployment, const std::vector<RunRecord>& runs,
    const std::vector<std::pair<std::string, std::string>>& verificationSteps) {
  DeploymentStatus status;
  status.Deployment = deployment.Name;
  std::vector<RunRecord> own = runsOf(runs, deployment.Name);
  // runsOf keeps the order of `runs`, so the last element is the latest run.
  if (!own.empty()) {
    status.LastRun = own.back();
  }
  // Without a plan the server list stays empty and both pending counts stay 0; the verification
  // steps are still filled in.
  auto plan = admin::deploy::planDeployment(deployment, {});
  if (plan) {
    for (const auto& component : plan->Components) {
      for (const auto& server : component.Servers) {
        ServerStatus entry;
        entry.Place = {component.Component->Name(), component.Component->Type,
                       server.Server->Hostname};
        // Goes through the component's own step list, not the steps the plan would run, so
        // finished steps are not lost from the status.
        for (const auto& id : component.Component->Steps()) {
          const auto* record = server.Server->FindDeploymentStepById(id);
          StepStatus step{id, types::stepDescription(id),
                          statusWord(record != nullptr ? &record->Status : nullptr)};
          // Matched by component type and host only, so runs recorded under another component name
          // still count.
          fillFromHistory(step, own, "deploy", [&](const StepPlace& place) {
            return place.Type == entry.Place.Type && place.Host == entry.Place.Host;
          });
          if (admin::engine::isPending(record)) {
            entry.Pending.push_back(id);
          }
          entry.Steps.push_back(std::move(step));
        }
        // Steps are summed but a server counts once: 3 pending steps on one server and none on
        // another give PendingSteps 3 and PendingServers 1.
        status.PendingSteps += entry.Pending.size();
        status.PendingServers += entry.Pending.empty() ? 0 : 1;
        status.Servers.push_back(std::move(entry));
      }
    }
  }
  for (const auto& [id, name] : verificationSteps) {
    const auto* record = deployment.FindVerificationStepResultById(id);
    StepStatus step{id, name, statusWord(record != nullptr ? &record->Status : nullptr)};
    // Verification results are kept per deployment and not per server, so any place matches.
    fillFromHistory(step, own, "verify", [](const StepPlace&) { return true; });
    status.Verification.push_back(std::move(step));
  }
  // Only server steps count here, since the command runs a deployment; a failed verification alone
  // gives no resume command.
  if (status.PendingSteps > 0) {
    status.ResumeCommand = resumeCommand(deployment.Name);
  }
  return status;
}

OrderedJson statusJson(const DeploymentStatus& status) {
  OrderedJson document;
  document["deployment"] = status.Deployment;
  if (status.LastRun) {
    const RunRecord& run = *status.LastRun;
    document["last_run"] = {{"id", run.Id},
                            {"command", run.CommandLine()},
                            {"result", run.Result},
                            {"time", formatTime(run.Started)},
                            {"duration_ms", run.Took.count()},
                            {"user", run.User}};
  } else {
    document["last_run"] = nullptr;
  }
  OrderedJson servers = OrderedJson::array();
  for (const auto& server : status.Servers) {
    OrderedJson steps = OrderedJson::array();
    for (const auto& step : server.Steps) {
      steps.push_back(stepJson(step));
    }
    servers.push_back({{"component", server.Place.Component},
                       {"component_type", server.Place.Type},
                       {"host", server.Place.Host},
                       {"steps", std::move(steps)},
                       {"pending", server.Pending}});
  }
  document["servers"] = std::move(servers);
  OrderedJson verification = OrderedJson::array();
  for (const auto& step : status.Verification) {
    verification.push_back(stepJson(step));
  }
  document["verification"] = std::move(verification);
  document["pending_steps"] = status.PendingSteps;
  document["resume_command"] = status.ResumeCommand;
  return document;
}

}  // namespace gorv::admin::history
