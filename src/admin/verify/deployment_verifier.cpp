/*
 * Selects verification steps, runs them through the step engine and turns the result into reporter
 * calls and a single success flag. Verify wraps the steps in an engine table, gives the recorder a
 * callback that saves the configuration, and keeps the save failure, the interrupted step and the
 * steps not run as state of the service. verifyDeployment reads that state right after Verify,
 * because the next Verify overwrites it.
 */
#include "admin/verify/deployment_verifier.hpp"

#include "admin/config/admin_config_services.hpp"
#include "admin/engine/step_engine.hpp"
#include "admin/verify/verification_steps.hpp"
#include "shell/logger.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

namespace gorv::admin::verify {

// The component and server pointers are kept as given, so what they point to must outlive the
// service. No step is created here; that waits for the first AllSteps call.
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
  // The steps are built once and owned by allSteps_; callers get plain pointers that must not be
  // used after the service is gone.
  if (allSteps_.empty()) {
    allSteps_ = NewVerificationSteps({&deployment_, component_, server_, connect_});
  }
  std::vector<VerificationStep*> steps;
  for (const auto& step : allSteps_) {
    steps.push_back(step.get());
  }
  return steps;
}

// The result follows the order of AllSteps, not of the ids, and unknown ids are dropped without an
// error. With steps a, b and c, the ids c, x, a give a, c.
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

StepOutcome DeploymentVerifierService::Verify(const std::vector<VerificationStep*>& steps,
                                              VerificationReporter& reporter) {
  StepOutcome outcome;
  std::vector<engine::Step> table;
  for (VerificationStep* step : steps) {
    // The engine's step returns just success or an error, so recommendations are collected on the
    // side through the reference to outcome, also from checks that fail. The table must therefore
    // not outlive this call.
    table.push_back({step->Id(), step->Description(), [step, &outcome]() -> Result<void> {
                       StepOutcome ran = step->Run();
                       outcome.recommendations.insert(outcome.recommendations.end(),
                                                      ran.recommendations.begin(),
                                                      ran.recommendations.end());
                       return ran.error;
                     }});
  }
  engine::VerificationResultRecorder recorder(deployment_, [this]() -> Result<void> {
    auto saved = admin::config::AdminConfigUpdaterService({opts_.FilePath}, config_).Update();
    if (!saved) {
      // The failure is logged here and also returned, so that the recorder learns of it.
      logger::Errorf("Failed to save admin config - {}\n", saved.error());
    }
    return saved;
  });
  auto ran = engine::runSteps(table, recorder, reporter, {engine::Policy::GoOn, {}});
  saveFailure_ = ran.SaveFailure;
  interruptedAt_.clear();
  notRun_.clear();
  // Stopped at the password question: the verification ends there, unrecorded.
  if (!ran.InterruptedAt.empty() && !ran.Failures.empty() &&
      ran.Failures.back().is(ErrorKind::Interrupted)) {
    // The interruption becomes the whole error, which lets verifyDeployment recognise it by its
    // kind. interruptedAt_ stays empty in this case.
    outcome.error = fail(ran.Failures.back());
    return outcome;
  }
  if (!ran.InterruptedAt.empty()) {
    interruptedAt_ = ran.InterruptedAt;
    bool after = false;
    for (const auto& step : table) {
      if (after) {
        // The flag is set after this test, so the interrupted step itself is left out. With a, b,
        // c, d stopped at b, the list is c, d.
        notRun_.push_back(step.Id);
      }
      after = after || step.Id == interruptedAt_;
    }
  }
  CombinedError errors;
  for (const auto& failure : ran.Failures) {
    errors.add(failure);
  }
  outcome.error = errors.result();
  return outcome;
}

bool verifyDeployment(DeploymentVerifierService& verifier,
                      const std::vector<VerificationStep*>& steps, VerificationReporter& reporter) {
  // Ctrl-C ends the check that runs, records it and says so, instead of
  // killing the process mid-line, as a deployment does.
  util::StopSignals interruptible;
  StepOutcome outcome = verifier.Verify(steps, reporter);
  // Has to come before the InterruptedAt test: that is empty here, and the run would otherwise be
  // reported as ended normally.
  if (!outcome.error && outcome.error.error().is(ErrorKind::Interrupted)) {
    return false;
  }
  if (!verifier.InterruptedAt().empty()) {
    for (const VerificationStep* step : steps) {
      if (step->Id() == verifier.InterruptedAt()) {
        // An interrupted run gets this call instead of VerificationEnded.
        reporter.VerificationInterrupted({step->Id(), step->Description(), {}}, verifier.NotRun());
      }
    }
    return false;
  }
  // Results that could not be saved are a failure of the run.
  const auto& saveFailure = verifier.SaveFailure();
  reporter.VerificationEnded(outcome, saveFailure);
  return outcome.error.has_value() && !saveFailure;
}

}  // namespace gorv::admin::verify
