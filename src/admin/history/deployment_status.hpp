// Where a deployment stands: each step's last outcome on each server (from
// the step records), when it ran, how long it took and in which run (from the
// history), what is still pending, and the last run's result. Reads only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "admin/history/run_history.hpp"
#include "util/json.hpp"

namespace gorv::admin::history {

struct StepStatus {
  std::string Id;
  std::string Name;
  std::string Status;  // "success", "failure" or "pending" (no record)
  // From the history; absent when it holds no end of this step.
  std::optional<TimePoint> When;
  milliseconds Took{0};
  std::string Run;
};

struct ServerStatus {
  StepPlace Place;
  std::vector<StepStatus> Steps;
  std::vector<std::string> Pending;  // pending or failed, in step order
};

struct DeploymentStatus {
  std::string Deployment;
  std::optional<RunRecord> LastRun;
  std::vector<ServerStatus> Servers;  // installation order
  std::vector<StepStatus> Verification;
  size_t PendingSteps = 0;
  size_t PendingServers = 0;
  std::string ResumeCommand;  // "" when nothing is pending
};

// `verificationSteps`: every verification step, identifier and description.
DeploymentStatus deploymentStatus(
    admin::config::Deployment& deployment, const std::vector<RunRecord>& runs,
    const std::vector<std::pair<std::string, std::string>>& verificationSteps);

// The status as one document (member names as in `gorv admin status --json`'s help).
util::OrderedJson statusJson(const DeploymentStatus& status);

// The resume command of a deployment: every server's pending steps.
std::string resumeCommand(const std::string& deployment);

}  // namespace gorv::admin::history
