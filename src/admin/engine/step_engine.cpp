/*
 * Runs deployment or verification steps one after another and writes down how each ended. runSteps
 * calls a step's routine, collects its notes, tells the reporter, then has the recorder store the
 * status and save. The two recorders share that interface, but one writes to a server and the
 * other to a deployment. The stored status words later decide, through isPending, which steps
 * still have to run.
 */
#include "admin/engine/step_engine.hpp"

#include <re2/re2.h>

#include "shell/color.hpp"
#include "ssh/command_output.hpp"
#include "util/ansi.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

namespace gorv::admin::engine {

namespace types = admin::config;

bool isPending(const std::string* status) {
  return status == nullptr || *status == kFailure;
}

std::string stateWord(const std::string* status) {
  if (status == nullptr) {
    return color::O("pending");
  }
  if (*status == kFailure) {
    return color::R(kFailure);
  }
  return color::G(kSuccess);
}

std::string lastOutputLine(std::string_view output, const std::vector<std::string>& secrets) {
  // apt's "E: …", "error: …", "fatal: …": the line that says why, even when
  // a tool printed more after it.
  static const RE2 saysWhy(R"((?i)^(?:E:|W: Failed|error\b|fatal\b)|\b(?:error|fatal):)");
  std::string line;
  std::string reason;
  for (const auto& each : util::split(output, '\n')) {
    std::string trimmed = util::trim(each);
    if (trimmed.empty()) {
      continue;
    }
    if (RE2::PartialMatch(trimmed, saysWhy)) {
      reason = trimmed;
    }
    line = std::move(trimmed);
  }
  // Secrets are masked first, while the text is still as the tool wrote it; printable may change
  // characters, and an altered secret would no longer match.
  return util::printable(ssh::maskSecrets(reason.empty() ? line : reason, secrets));
}

RunOutcome runSteps(const std::vector<Step>& steps, Recorder& recorder, Reporter& reporter,
                    const RunOpts& opts) {
  const bool stopAtFailure = opts.policy == Policy::StopAtFirstFailure;
  RunOutcome run;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // With StopAtFirstFailure, a stop during a successful step 2 of 5 is noticed here: step 2 is
    // recorded, StepsRun is 2 and InterruptedAt names step 3. With GoOn the check at the loop's
    // end names step 2.
    if (util::interruptRequested() != 0) {
      run.InterruptedAt = step.Id;
      return run;
    }
    if (opts.StepStarted) {
      opts.StepStarted(step.Id);
    }
    reporter.StepStarted(i + 1, steps.size(), step);
    ++run.StepsRun;
    Result<void> outcome = step.Routine();
    reporter.StepStopped(step);
    // Taken before any return that follows, so that the notes of this step cannot show up under
    // another.
    std::vector<std::string> notes = reporter.takeNotes();
    // Going on, a step the user stopped at a question ends the run there,
    // without its lines or a record.
    if (!stopAtFailure && !outcome && outcome.error().is(ErrorKind::Interrupted)) {
      run.Failures.push_back(outcome.error());
      run.InterruptedAt = step.Id;
      return run;
    }
    reporter.StepEnded(step, outcome, notes);
    if (!outcome) {
      run.Failures.push_back(outcome.error());
      if (stopAtFailure && util::interruptRequested() != 0) {
        run.InterruptedAt = step.Id;
      }
    }
    if (auto recorded = recorder.Record(step, outcome ? kSuccess : kFailure); !recorded) {
      reporter.SaveFailed(recorded.error());
      if (!run.SaveFailure) {
        run.SaveFailure = recorded.error();
      }
      if (stopAtFailure) {
        return run;
      }
    }
    if (!outcome && stopAtFailure) {
      return run;
    }
    // Going on, a stop asked for during the step ends the run once the step
    // is recorded.
    if (!stopAtFailure && util::interruptRequested() != 0) {
      run.InterruptedAt = step.Id;
      return run;
    }
  }
  return run;
}

Result<void> ServerStepRecorder::Record(const Step& step, const char* status) {
  auto* record = server_.FindDeploymentStepById(step.Id);
  if (record != nullptr) {
    (void)record->Update({{"Description", step.Description}, {"Status", status}});
  } else {
    types::DeploymentStep added;
    added.Id = step.Id;
    added.Description = step.Description;
    added.Status = status;
    server_.AddDeploymentStep(std::move(added));
    // AddDeploymentStep took the object over, so the stored one is looked up again; the loop below
    // writes to it.
    record = server_.FindDeploymentStepById(step.Id);
  }
  bool failed = std::string_view(status) == kFailure;
  for (auto& [key, value] : keptOnFailure_) {
    if (failed) {
      record->Attributes[key] = std::move(value);
    } else {
      // Only keys noted since the last record are erased, which removes a value left by an earlier
      // failed attempt.
      record->Attributes.erase(key);
    }
  }
  // Cleared so that the next step's record does not receive these values.
  keptOnFailure_.clear();
  return save_();
}

void ServerStepRecorder::keepOnFailure(const std::string& key, const std::string& value) {
  keptOnFailure_[key] = value;
}

Result<void> VerificationResultRecorder::Record(const Step& step, const char* status) {
  if (auto* record = deployment_.FindVerificationStepResultById(step.Id)) {
    record->Description = step.Description;
    record->Status = status;
  } else {
    deployment_.AddVerificationStepResult({step.Id, step.Description, status});
  }
  return save_();
}

}  // namespace gorv::admin::engine
