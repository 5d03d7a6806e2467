// What the operator sees of deployments and verifications, printed on the
// streams each reporter is made with (a command's: the Context's, or inside
// a parallel worker's job that worker's). The log records among the lines go
// to the same streams, so that they keep their place among them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "admin/deploy/deployment_report.hpp"
#include "admin/engine/step_engine.hpp"
#include "admin/verify/verification_report.hpp"
#include "shell/step_timer.hpp"

namespace gorv {
class IOStreams;
}

namespace gorv::cmd {

// The step lines of a run: a step's line, timed while its routine runs, then
// the notes it left, indented under it.
class StepLines {
 public:
  // `label` starts each line and names the step in the log: "Step",
  // "Verification step".
  StepLines(IOStreams& io, std::string label) : io_(io), label_(std::move(label)) {}
  void Started(size_t number, size_t count, const admin::engine::Step& step);
  void Stopped();
  void Notes(const std::vector<std::string>& notes);

 private:
  IOStreams& io_;
  std::string label_;
  std::optional<StepTimer> timer_;
};

class TerminalDeploymentReporter : public admin::deploy::DeploymentReporter {
 public:
  explicit TerminalDeploymentReporter(IOStreams& io) : io_(io), steps_(io, "Step") {}

  void StepStarted(size_t number, size_t count, const admin::engine::Step& step) override;
  void StepStopped(const admin::engine::Step& step) override;
  // The step's notes (the deployer logs a failure).
  void StepEnded(const admin::engine::Step& step, const Result<void>& outcome,
                 const std::vector<std::string>& notes) override;
  // Nothing: the deployer logs it.
  void SaveFailed(const Error& error) override;
  void WaitingForServer(const std::string& holder) override;

  void ComponentWithoutServers(const admin::config::Component& component) override;
  void NothingPending(const admin::config::Component& component,
                      const admin::config::Server& server) override;
  void ServerPlanned(const admin::config::Component& component,
                     const admin::deploy::ServerPlan& server) override;
  void ServerStarted(const admin::deploy::ServerOutcome& outcome) override;
  void ServerEnded(const admin::deploy::ServerOutcome& outcome) override;
  void ComponentFailed(const admin::config::Component& component) override;
  void RunInterrupted() override;
  void Summary(const std::vector<admin::deploy::ServerOutcome>& outcomes) override;

 private:
  IOStreams& io_;
  StepLines steps_;
};

// The closing table of a deployment run: component, host, steps run, result,
// time. Nothing for no servers.
void printDeploySummary(IOStreams& io, const std::vector<admin::deploy::ServerOutcome>& outcomes);

class TerminalVerificationReporter : public admin::verify::VerificationReporter {
 public:
  // A failure's reason is masked with `config`'s secrets and points to the
  // log beside `configFilePath`; `logFilePath`, when given, is named in the
  // closing line of a run with failures.
  TerminalVerificationReporter(IOStreams& io, const admin::config::AdminConfig& config,
                               std::string configFilePath, std::string logFilePath)
      : io_(io),
        config_(config),
        configFilePath_(std::move(configFilePath)),
        logFilePath_(std::move(logFilePath)),
        steps_(io, "Verification step") {}

  void StepStarted(size_t number, size_t count, const admin::engine::Step& step) override;
  void StepStopped(const admin::engine::Step& step) override;
  // The step's notes, then whether it passed and, for a failure, why.
  void StepEnded(const admin::engine::Step& step, const Result<void>& outcome,
                 const std::vector<std::string>& notes) override;
  // Nothing: the verifier logs it.
  void SaveFailed(const Error& error) override;
  // The closing line, why results were not saved, the recommendations.
  void VerificationEnded(const admin::verify::StepOutcome& outcome,
                         const std::optional<Error>& saveFailure) override;
  // That the run stopped, and the chosen steps it did not run.
  void VerificationInterrupted(const admin::engine::Step& at,
                               const std::vector<std::string>& notRun) override;

 private:
  IOStreams& io_;
  const admin::config::AdminConfig& config_;
  std::string configFilePath_;
  std::string logFilePath_;
  StepLines steps_;
};

}  // namespace gorv::cmd
