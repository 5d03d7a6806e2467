// Runs verification steps over a deployment, prints a line per step and its
// outcome, and records each outcome in the deployment (saving the file after
// every step).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  StepOutcome Verify(const std::vector<VerificationStep*>& steps);
  // The first failed save of the last Verify, if any: its results are not
  // in the file.
  const std::optional<Error>& SaveFailure() const { return saveFailure_; }

 private:
  DeploymentVerifierServiceOpts opts_;
  admin::config::AdminConfig& config_;
  Deployment& deployment_;
  const Component* component_;
  const Server* server_;
  Connector connect_;
  std::vector<std::unique_ptr<VerificationStep>> allSteps_;
  std::optional<Error> saveFailure_;
};

// Verifies and prints the final line (and why results could not be saved)
// and the recommendations; true when no step failed and every result was
// saved. The log path, when given, is named in the failure line.
bool verifyDeployment(DeploymentVerifierService& verifier,
                      const std::vector<VerificationStep*>& steps, const std::string& logFilePath);

}  // namespace gorv::admin::verify
