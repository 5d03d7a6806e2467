#include "admin/verify/deployment_verifier.hpp"

#include "admin/config/admin_config_services.hpp"
#include "admin/config/failure_reason.hpp"
#include "admin/verify/verification_steps.hpp"
#include "shell/color.hpp"
#include "shell/logger.hpp"
#include "shell/print.hpp"
#include "shell/step_timer.hpp"
#include "util/strings.hpp"

namespace gorv::admin::verify {

DeploymentVerifierService::DeploymentVerifierService(DeploymentVerifierServiceOpts opts,
                                                     models::AdminConfig& config,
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

StepOutcome DeploymentVerifierService::Verify(const std::vector<VerificationStep*>& steps) {
  StepOutcome outcome;
  CombinedError errors;
  saveFailure_.reset();
  size_t n = 0;
  for (VerificationStep* step : steps) {
    ++n;
    StepTimer timer(fmt::format("    Verification step {}/{}: {} ({})\n", n, steps.size(),
                                step->Id(), step->Description()),
                    "Verification step " + step->Id());
    StepOutcome ran = step->Run();
    timer.Stop();
    // Stopped at the password question: the verification ends here, unrecorded.
    if (!ran.error && ran.error.error().is(ErrorKind::Interrupted)) {
      outcome.error = ran.error;
      return outcome;
    }
    std::string status;
    if (!ran.error) {
      errors.add(ran.error.error());
      logger::Printf("      {} Verification step {} ({}) failed\n", color::RB("✘"), step->Id(),
                     step->Description());
      // Under the step it failed, aligned with its mark.
      pNoticef("      {}\n",
               services::failureReasonNotice(ran.error.error().message, config_,
                                             services::adminLogFilePath(opts_.FilePath)));
      status = "failure";
    } else {
      logger::Printf("      {} Verification step {} ({}) was successful\n", color::GB("✓"),
                     step->Id(), step->Description());
      status = "success";
    }
    if (auto saved = updateConfig(*step, status); !saved && !saveFailure_) {
      saveFailure_ = saved.error();
    }
    outcome.recommendations.insert(outcome.recommendations.end(), ran.recommendations.begin(),
                                   ran.recommendations.end());
  }
  outcome.error = errors.result();
  return outcome;
}

Result<void> DeploymentVerifierService::updateConfig(const VerificationStep& step,
                                                     const std::string& status) {
  if (auto* record = deployment_.FindVerificationStepResultById(step.Id())) {
    record->Description = step.Description();
    record->Status = status;
  } else {
    deployment_.AddVerificationStepResult({step.Id(), step.Description(), status});
  }
  auto saved = services::AdminConfigUpdaterService({opts_.FilePath}, config_).Update();
  if (!saved) {
    logger::Errorf("Failed to save admin config - {}\n", saved.error());
  }
  return saved;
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
