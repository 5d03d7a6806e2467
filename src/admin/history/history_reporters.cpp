/*
 * Records a run while it is being shown: the reporters write step and server events to a
 * RunRecorder and hand every call on to the reporter they wrap. StepLines writes the step lines
 * for both, holding the current place and the start time of the running step. In a deployment,
 * ServerRunsOn must come before a server's steps, since it sets the place and the configuration
 * used for masking; a verification has both fixed at construction. Where a call is both recorded
 * and shown, the recording goes first.
 */
#include "admin/history/history_reporters.hpp"

#include "admin/config/failure_reason.hpp"
#include "admin/engine/step_engine.hpp"
#include "util/ansi.hpp"
#include "util/interrupt.hpp"
#include "util/secrets.hpp"

namespace gorv::admin::history {

namespace types = admin::config;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock, so a change of the system time during a step does not distort its
// duration.
milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// A failed step that the user stopped, or that failed.
const char* outcomeWord(const Result<void>& outcome) {
  // Success is tested first: a step that finished well stays a success even if the user asked to
  // stop during it. runResult decides the other way round.
  if (outcome) {
    return admin::engine::kSuccess;
  }
  // An interrupt can surface as an ordinary error from the work it broke off, so a pending
  // interrupt request counts as well as the error's kind.
  if (outcome.error().is(ErrorKind::Interrupted) || util::interruptRequested() != 0) {
    return kInterrupted;
  }
  return admin::engine::kFailure;
}

}  // namespace

// Joins message and hint as "message: hint" before masking, so both parts are covered. `config`
// must hold the secrets the step worked with, or they would not be among those masked.
std::string maskedReason(const Error& error, const types::AdminConfig& config) {
  std::string reason = error.hint.empty() ? error.message : error.message + ": " + error.hint;
  return util::failureReasonLine(reason, types::adminConfigSecrets(config));
}

// An interrupt outranks success here: a run whose steps all passed still ends as interrupted once
// the user has asked to stop.
const char* runResult(bool succeeded) {
  if (util::interruptRequested() != 0) {
    return kInterrupted;
  }
  return succeeded ? admin::engine::kSuccess : admin::engine::kFailure;
}

// Flattens the plan in its own order into pairs of place and planned steps, the form that
// RunRecord::LeftToDo compares with the steps that ran.
std::vector<PlannedServer> plannedServers(const admin::deploy::DeploymentPlan& plan) {
  std::vector<PlannedServer> servers;
  for (const auto& component : plan.Components) {
    for (const auto& server : component.Servers) {
      servers.push_back(
          {{component.Component->Name(), component.Component->Type, server.Server->Hostname},
           server.Steps});
    }
  }
  return servers;
}

// There is room for one start time only, so steps must not overlap: a second start would overwrite
// the first and shorten its duration.
void StepLines::Started(const admin::engine::Step& step) {
  started_ = Clock::now();
  run_.StepStarted(place_, step.Id, step.Description);
}

// Must follow Started for the same step, since the duration counts from started_. On success the
// reason is empty, and the recorder then leaves it out of the line.
void StepLines::Ended(const admin::engine::Step& step, const Result<void>& outcome,
                      const types::AdminConfig& config) {
  run_.StepEnded(place_, step.Id, step.Description, outcomeWord(outcome),
                 outcome ? std::string() : maskedReason(outcome.error(), config), since(started_));
}

void DeploymentHistoryReporter::StepStarted(size_t number, size_t count,
                                            const admin::engine::Step& step) {
  steps_.Started(step);
  shown_.StepStarted(number, count, step);
}

void DeploymentHistoryReporter::WaitingForServer(const std::string& holder) {
  shown_.WaitingForServer(holder);
}

// Writes no line. A step left without an end is closed as interrupted when the history is read and
// the run's end line is met.
void DeploymentHistoryReporter::StepStopped(const admin::engine::Step& step) {
  shown_.StepStopped(step);
}

void DeploymentHistoryReporter::StepEnded(const admin::engine::Step& step,
                                          const Result<void>& outcome,
                                          const std::vector<std::string>& notes) {
  steps_.Ended(step, outcome, *config_);
  shown_.StepEnded(step, outcome, notes);
}

void DeploymentHistoryReporter::SaveFailed(const Error& error) {
  shown_.SaveFailed(error);
}

void DeploymentHistoryReporter::ComponentWithoutServers(const types::Component& component) {
  shown_.ComponentWithoutServers(component);
}

void DeploymentHistoryReporter::NothingPending(const types::Component& component,
                                               const types::Server& server) {
  shown_.NothingPending(component, server);
}

void DeploymentHistoryReporter::ServerPlanned(const types::Component& component,
                                              const admin::deploy::ServerPlan& server) {
  shown_.ServerPlanned(component, server);
}

// Keeps a pointer to `config`, so that object must outlive the server's steps. Failures from here
// on are masked with it in place of the configuration used before.
void DeploymentHistoryReporter::ServerRunsOn(const types::AdminConfig& config,
                                             const types::Component& component,
                                             const types::Server& server) {
  config_ = &config;
  // Kept here as well as in steps_, because ServerEnded needs the place for a line that belongs to
  // no step.
  place_ = {component.Name(), component.Type, server.Hostname};
  steps_.MoveTo(place_);
  shown_.ServerRunsOn(config, component, server);
}

void DeploymentHistoryReporter::ServerStarted(const admin::deploy::ServerOutcome& outcome) {
  shown_.ServerStarted(outcome);
}

void DeploymentHistoryReporter::ServerEnded(const admin::deploy::ServerOutcome& outcome) {
  // Only a server that failed before running a step gets its own line; otherwise the step lines
  // carry the reasons. The notice is made for the screen, so its terminal codes are removed.
  if (!outcome.Deployed && !outcome.Interrupted && outcome.StepsRun == 0) {
    // The notice the screen shows: masked already.
    run_.ServerFailed(place_, util::removeAnsi(outcome.FailureNotice));
  }
  shown_.ServerEnded(outcome);
}

void DeploymentHistoryReporter::ComponentFailed(const types::Component& component) {
  shown_.ComponentFailed(component);
}

void DeploymentHistoryReporter::RunInterrupted() {
  shown_.RunInterrupted();
}

void DeploymentHistoryReporter::Summary(const std::vector<admin::deploy::ServerOutcome>& outcomes) {
  shown_.Summary(outcomes);
}

void VerificationHistoryReporter::StepStarted(size_t number, size_t count,
                                              const admin::engine::Step& step) {
  steps_.Started(step);
  shown_.StepStarted(number, count, step);
}

void VerificationHistoryReporter::StepStopped(const admin::engine::Step& step) {
  shown_.StepStopped(step);
}

// Masks with the configuration given at construction, as nothing replaces it during a
// verification.
void VerificationHistoryReporter::StepEnded(const admin::engine::Step& step,
                                            const Result<void>& outcome,
                                            const std::vector<std::string>& notes) {
  steps_.Ended(step, outcome, config_);
  shown_.StepEnded(step, outcome, notes);
}

void VerificationHistoryReporter::SaveFailed(const Error& error) {
  shown_.SaveFailed(error);
}

// The step lines already hold the outcomes, so nothing is written here.
void VerificationHistoryReporter::VerificationEnded(const admin::verify::StepOutcome& outcome,
                                                    const std::optional<Error>& saveFailure) {
  shown_.VerificationEnded(outcome, saveFailure);
}

void VerificationHistoryReporter::VerificationInterrupted(const admin::engine::Step& at,
                                                          const std::vector<std::string>& notRun) {
  shown_.VerificationInterrupted(at, notRun);
}

}  // namespace gorv::admin::history
