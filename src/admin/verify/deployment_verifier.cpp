#include "admin/verify/deployment_verifier.hpp"

#include "admin/config/admin_config_services.hpp"
#include "admin/config/failure_reason.hpp"
#include "admin/engine/step_engine.hpp"
#include "admin/verify/verification_steps.hpp"
#include "shell/color.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "shell/print.hpp"
#include "util/strings.hpp"

namespace gorv::admin::verify {

DeploymentVerifierService::DeploymentVerifierService(DeploymentVerifierServiceOpts opts,
                                                     admin::config::AdminConfig& config,
                                                     Deployment& deployment,
                                                     const Component* component,
                                                     const Server* server, Connector connect)
    : opts_(std::move(opts)),
      config_(config),
      deployment_(deployment),
      component_(component),
      server_(server),
      connect_(std::move(connect)) {}

std::vector<VerificationStep*> DeploymentVerifierService::AllSteps() {
  if (allSteps_.empty()) {
    allSteps_ = NewVerificationSteps({&deployment_, component_, server_, connect_});
  }
  std::vector<VerificationStep*> steps;
  for (const auto& step : allSteps_) {
    steps.push_back(step.get());
  }
  return steps;
}

std::vector<VerificationStep*> DeploymentVerifierService::StepsByIDs(
    const std::vector<std::string>& ids) {
  std::vector<VerificationStep*> steps;
  for (VerificationStep* step : AllSteps()) {
    if (util::contains(ids, step->Id())) {
      steps.push_back(step);
    }
  }
  return steps;
}

namespace {

// The lines of a verification step after its step line: its outcome and, for
// a failure, why.
class VerificationReporter : public engine::Reporter {
 public:
  VerificationReporter(const admin::config::AdminConfig& config, const std::string& filePath)
      : config_(config), filePath_(filePath) {}

  std::string_view Label() const override { return "Verification step"; }

  void StepEnded(const engine::Step& step, const Result<void>& outcome) override {
    if (!outcome) {
      logger::Printf("      {} Verification step {} ({}) failed\n", color::RB("✘"), step.Id,
                     step.Description);
      // Under the step it failed, aligned with its mark.
      pNoticef("      {}\n",
               admin::config::failureReasonNotice(outcome.error().message, config_,
                                                  admin::config::adminLogFilePath(filePath_)));
    } else {
      logger::Printf("      {} Verification step {} ({}) was successful\n", color::GB("✓"), step.Id,
                     step.Description);
    }
  }

  void SaveFailed(const Error& error) override {
    logger::Errorf("Failed to save admin config - {}\n", error);
  }

 private:
  const admin::config::AdminConfig& config_;
  const std::string& filePath_;
};

}  // namespace

StepOutcome DeploymentVerifierService::Verify(const std::vector<VerificationStep*>& steps) {
  StepOutcome outcome;
  std::vector<engine::Step> table;
  for (VerificationStep* step : steps) {
    table.push_back({step->Id(), step->Description(), [step, &outcome]() -> Result<void> {
                       StepOutcome ran = step->Run();
                       outcome.recommendations.insert(outcome.recommendations.end(),
                                                      ran.recommendations.begin(),
                                                      ran.recommendations.end());
                       return ran.error;
                     }});
  }
  engine::VerificationResultRecorder recorder(deployment_, [this] {
    return admin::config::AdminConfigUpdaterService({opts_.FilePath}, config_).Update();
  });
  VerificationReporter reporter(config_, opts_.FilePath);
  auto ran = engine::runSteps(table, recorder, reporter, {engine::Policy::GoOn, {}});
  saveFailure_ = ran.SaveFailure;
  // Stopped at the password question: the verification ends there, unrecorded.
  if (!ran.InterruptedAt.empty()) {
    outcome.error = fail(ran.Failures.back());
    return outcome;
  }
  CombinedError errors;
  for (const auto& failure : ran.Failures) {
    errors.add(failure);
  }
  outcome.error = errors.result();
  return outcome;
}

bool verifyDeployment(DeploymentVerifierService& verifier,
                      const std::vector<VerificationStep*>& steps, const std::string& logFilePath) {
  StepOutcome outcome = verifier.Verify(steps);
  if (!outcome.error && outcome.error.error().is(ErrorKind::Interrupted)) {
    return false;
  }
  // Results that could not be saved are a failure of the run.
  const auto& saveFailure = verifier.SaveFailure();
  if (outcome.error && !saveFailure) {
    pSuccess("Deployment verification complete. No failures occurred.");
  } else if (!logFilePath.empty()) {
    pErrorf("Deployment verification complete. Failures occurred. See {}.\n",
            color::HB(logFilePath));
  } else {
    pError("Deployment verification complete. Failures occurred.");
  }
  if (saveFailure) {
    pErrorf("Failed to save admin config - {}\n", saveFailure->message);
  }
  if (!outcome.recommendations.empty()) {
    logger::Println("\nRecommendations:");
    for (const auto& recommendation : outcome.recommendations) {
      logger::Printf("- {}\n", recommendation);
    }
  }
  return outcome.error.has_value() && !saveFailure;
}

}  // namespace gorv::admin::verify
