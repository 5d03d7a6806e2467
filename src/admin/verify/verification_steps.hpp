// The five checks of `gorv admin verify`, and the pure rules they apply to
// what the servers answer.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/verify/verification_step.hpp"

namespace gorv::admin::verify {

// SSH reachability: connect and run a trivial command.
class SSLConnectivityStep : public VerificationStepBase {
 public:
  explicit SSLConnectivityStep(StepScope scope);
  StepOutcome Run() override;
};

// sudo without a password (no terminal, no input).
class SudoStep : public VerificationStepBase {
 public:
  explicit SudoStep(StepScope scope);
  StepOutcome Run() override;
};

class SupportedOSStep : public VerificationStepBase {
 public:
  explicit SupportedOSStep(StepScope scope);
  StepOutcome Run() override;
};

class ResourcesStep : public VerificationStepBase {
 public:
  explicit ResourcesStep(StepScope scope);
  StepOutcome Run() override;
};

// The Mave Server connection, seen from the servers of Mave Search and DAM.
class ZeltaCoreStep : public VerificationStepBase {
 public:
  explicit ZeltaCoreStep(StepScope scope);
  StepOutcome Run() override;
};

// The five steps in their fixed order.
std::vector<std::unique_ptr<VerificationStep>> NewVerificationSteps(const StepScope& scope);

// ---- rules, exposed for tests ----

struct Distro {
  std::string OS;
  std::string MajorVersion;
  std::string MinorVersion;
};

// The distribution from the output of the detection script.
Result<Distro> distroFromDetection(std::string_view output);
bool isSupportedDistro(const Distro& distro, const admin::config::OSMap& supported);
// "%s does not support %s %s", styled or plain.
std::string unsupportedMessage(const Component& component, const Distro& distro, bool styled);

// Prints RAM_TOTAL::CPU::STORAGE_FREE (kB, cores, kB).
extern const std::string resourcesScript;
// Whole GB (kB / 1,000,000, rounded down) and cores from the script's output.
Result<admin::config::Resources> resourcesFromOutput(std::string_view output);

// What one host carries over the whole deployment.
struct HostDemand {
  std::string hostname;
  admin::config::Resources required;
  admin::config::Resources production;
  std::vector<std::string> names;  // display names, in the order met
  bool elasticsearch = false;
};
// Hosts in the order first met; `shared` when one carries several components.
std::vector<HostDemand> hostDemands(const Deployment& deployment, bool& shared);

struct ResourceFindings {
  // Each shortage styled (for the log) and plain (for the step's error).
  std::vector<std::string> styledErrors;
  std::vector<std::string> plainErrors;
  std::vector<std::string> recommendations;
};
ResourceFindings checkResources(const HostDemand& demand, const admin::config::Resources& detected);

// The values the Mave Server check script is built from.
struct MaveServerCheck {
  std::string downloadUrl;
  std::string archiveSha256;  // empty: not checked
  std::string maveport;
  std::string ssl;  // "true" or "false"
  std::string fingerprint;
  std::string username;
  std::string password;
  std::string charset;
};
// From the "maved" component's attributes and the build's archive settings.
MaveServerCheck maveServerCheckFor(const Component& maved);
std::string maveServerScript(const MaveServerCheck& check);

}  // namespace gorv::admin::verify
