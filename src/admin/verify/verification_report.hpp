// What the operator sees of a verification: each step's line and outcome, and
// how the run ended. The verifier decides what happened; a reporter shows it,
// so the verifier prints nothing and a test can put its own reporter in place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "admin/engine/step_engine.hpp"
#include "admin/verify/verification_step.hpp"
#include "util/result.hpp"

namespace gorv::admin::verify {

class VerificationReporter : public admin::engine::Reporter {
 public:
  // After the last step, unless the user stopped the run: what the steps
  // found, their recommendations, and why results could not be saved.
  virtual void VerificationEnded(const StepOutcome& outcome,
                                 const std::optional<Error>& saveFailure) = 0;
  // Instead of VerificationEnded when the user or the system stopped the run
  // (Ctrl-C, SIGTERM, SIGHUP) during or after step `at`, which is recorded;
  // `notRun` are the identifiers of the chosen steps after it.
  virtual void VerificationInterrupted(const admin::engine::Step& at,
                                       const std::vector<std::string>& notRun) = 0;
};

}  // namespace gorv::admin::verify
