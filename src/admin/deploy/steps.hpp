// The deployment steps by identifier. Every routine takes the deployer of the
// running server and returns success or the error that ends the step.
#pragma once

#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace gorv::services {

class ServerDeployerService;

using StepRoutine = Result<void> (*)(ServerDeployerService&);

struct StepEntry {
  std::string_view Id;
  // nullptr: the step's routine is not part of this build yet.
  StepRoutine Routine;
};

// Every step identifier, in the order of the catalogue's description table.
const std::vector<StepEntry>& stepTable();
// The entry of an identifier (exact, case-sensitive), or nullptr.
const StepEntry* findStep(std::string_view id);

namespace steps {

// Shared first steps.
Result<void> B30ea6(ServerDeployerService& s);
Result<void> Ae7ac3(ServerDeployerService& s);
Result<void> E222cd(ServerDeployerService& s);

// The DAM application.
Result<void> D07716(ServerDeployerService& s);
Result<void> B459ee(ServerDeployerService& s);
Result<void> Cbc5dd(ServerDeployerService& s);
Result<void> F71f14(ServerDeployerService& s);
Result<void> Aae7b5(ServerDeployerService& s);
Result<void> C5f30a(ServerDeployerService& s);
Result<void> Eafac9(ServerDeployerService& s);
Result<void> Ce74c5(ServerDeployerService& s);
Result<void> E8667c(ServerDeployerService& s);
Result<void> B98280(ServerDeployerService& s);

// Elasticsearch.
Result<void> D77e65(ServerDeployerService& s);
Result<void> E7b6f2(ServerDeployerService& s);
Result<void> Ab8389(ServerDeployerService& s);
Result<void> Dba8da(ServerDeployerService& s);
Result<void> E47e0e(ServerDeployerService& s);
Result<void> Cc4bf0(ServerDeployerService& s);
Result<void> A23dd0(ServerDeployerService& s);

}  // namespace steps

}  // namespace gorv::services
