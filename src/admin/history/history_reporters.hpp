// Reporters that write a run's history and pass everything on to the reporter
// that shows the run: the history is one more listener of the deployment
// runner and the verifier, whatever shows them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "admin/deploy/deployment_report.hpp"
#include "admin/history/run_history.hpp"
#include "admin/verify/verification_report.hpp"

namespace gorv::admin::history {

// A step's failure as the screen shows it: its reason on one line, the
// configuration's secrets masked.
std::string maskedReason(const Error& error, const admin::config::AdminConfig& config);

// The result of a run that ended: interrupted when the user stopped it.
const char* runResult(bool succeeded);

// The servers of a deployment plan with the steps each is to run.
std::vector<PlannedServer> plannedServers(const admin::deploy::DeploymentPlan& plan);

// The start and end lines of the steps of one place.
class StepLines {
 public:
  StepLines(RunRecorder& run, StepPlace place) : run_(run), place_(std::move(place)) {}
  void Started(const admin::engine::Step& step);
  void Ended(const admin::engine::Step& step, const Result<void>& outcome,
             const admin::config::AdminConfig& config);
  void MoveTo(StepPlace place) { place_ = std::move(place); }

 private:
  RunRecorder& run_;
  StepPlace place_;
  std::chrono::steady_clock::time_point started_{};
};

class DeploymentHistoryReporter final : public admin::deploy::DeploymentReporter {
 public:
  // Masks failures with `config` until a server tells the copy it runs on.
  DeploymentHistoryReporter(admin::deploy::DeploymentReporter& shown, RunRecorder& run,
                            const admin::config::AdminConfig& config)
      : shown_(shown), run_(run), config_(&config), steps_(run, {}) {}
  // Owns the reporter that shows the run (a parallel worker's).
  DeploymentHistoryReporter(std::unique_ptr<admin::deploy::DeploymentReporter> shown,
                            RunRecorder& run, const admin::config::AdminConfig& config)
      : owned_(std::move(shown)), shown_(*owned_), run_(run), config_(&config), steps_(run, {}) {}

  void StepStarted(size_t number, size_t count, const admin::engine::Step& step) override;
  void StepStopped(const admin::engine::Step& step) override;
  void StepEnded(const admin::engine::Step& step, const Result<void>& outcome,
                 const std::vector<std::string>& notes) override;
  void SaveFailed(const Error& error) override;
  void WaitingForServer(const std::string& holder) override;
  void ComponentWithoutServers(const admin::config::Component& component) override;
  void NothingPending(const admin::config::Component& component,
                      const admin::config::Server& server) override;
  void ServerPlanned(const admin::config::Component& component,
                     const admin::deploy::ServerPlan& server) override;
  void ServerRunsOn(const admin::config::AdminConfig& config,
                    const admin::config::Component& component,
                    const admin::config::Server& server) override;
  void ServerStarted(const admin::deploy::ServerOutcome& outcome) override;
  void ServerEnded(const admin::deploy::ServerOutcome& outcome) override;
  void ComponentFailed(const admin::config::Component& component) override;
  void RunInterrupted() override;
  void Summary(const std::vector<admin::deploy::ServerOutcome>& outcomes) override;

 private:
  std::unique_ptr<admin::deploy::DeploymentReporter> owned_;
  admin::deploy::DeploymentReporter& shown_;
  RunRecorder& run_;
  const admin::config::AdminConfig* config_;
  StepPlace place_;
  StepLines steps_;
};

class VerificationHistoryReporter final : public admin::verify::VerificationReporter {
 public:
  VerificationHistoryReporter(admin::verify::VerificationReporter& shown, RunRecorder& run,
                              const admin::config::AdminConfig& config, StepPlace place)
      : shown_(shown), config_(config), steps_(run, std::move(place)) {}

  void StepStarted(size_t number, size_t count, const admin::engine::Step& step) override;
  void StepStopped(const admin::engine::Step& step) override;
  void StepEnded(const admin::engine::Step& step, const Result<void>& outcome,
                 const std::vector<std::string>& notes) override;
  void SaveFailed(const Error& error) override;
  void VerificationEnded(const admin::verify::StepOutcome& outcome,
                         const std::optional<Error>& saveFailure) override;
  void VerificationInterrupted(const admin::engine::Step& at,
                               const std::vector<std::string>& notRun) override;

 private:
  admin::verify::VerificationReporter& shown_;
  const admin::config::AdminConfig& config_;
  StepLines steps_;
};

}  // namespace gorv::admin::history
