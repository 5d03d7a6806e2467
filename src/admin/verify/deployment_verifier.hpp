// Runs verification steps over a deployment, tells a reporter each step and
// its outcome, and records each outcome in the deployment (saving the file
// after every step).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/verify/verification_report.hpp"
#include "admin/verify/verification_step.hpp"

namespace gorv::admin::verify {

struct DeploymentVerifierServiceOpts {
  std::string FilePath;  // the administration configuration file
};

class DeploymentVerifierService {
 public:
  // `deployment`, `component` and `server` point into `config`; component and
  // server may be nullptr (the whole deployment).
  DeploymentVerifierService(DeploymentVerifierServiceOpts opts, admin::config::AdminConfig& config,
                            Deployment& deployment, const Component* component = nullptr,
                            const Server* server = nullptr, Connector connect = {});

  // The five steps, made on first use.
  std::vector<VerificationStep*> AllSteps();
  // The steps of AllSteps whose identifier is listed, in AllSteps order.
  std::vector<VerificationStep*> StepsByIDs(const std::vector<std::string>& ids);
  // Runs the steps, every one of them, telling `reporter` about each.
  StepOutcome Verify(const std::vector<VerificationStep*>& steps, VerificationReporter& reporter);
  // The first failed save of the last Verify, if any: its results are not
  // in the file.
  const std::optional<Error>& SaveFailure() const { return saveFailure_; }
  // The step the last Verify was stopped at by a signal (Ctrl-C, SIGTERM,
  // SIGHUP), recorded, and the chosen steps after it; "" when not stopped so.
  const std::string& InterruptedAt() const { return interruptedAt_; }
  const std::vector<std::string>& NotRun() const { return notRun_; }

 private:
  DeploymentVerifierServiceOpts opts_;
  admin::config::AdminConfig& config_;
  Deployment& deployment_;
  const Component* component_;
  const Server* server_;
  Connector connect_;
  std::vector<std::unique_ptr<VerificationStep>> allSteps_;
  std::optional<Error> saveFailure_;
  std::string interruptedAt_;
  std::vector<std::string> notRun_;
};

// Verifies, then tells the reporter how the run ended (nothing more when the
// user stopped it at a question); true when no step failed, every result was
// saved and nothing stopped the run. While it runs, SIGINT, SIGTERM and
// SIGHUP stop the running step (its remote command too) and end the run.
bool verifyDeployment(DeploymentVerifierService& verifier,
                      const std::vector<VerificationStep*>& steps, VerificationReporter& reporter);

}  // namespace gorv::admin::verify
