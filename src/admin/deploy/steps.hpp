// The deployment steps by identifier. Every routine takes the deployer of the
// running server and returns success or the error that ends the step.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "api/response.hpp"
#include "util/result.hpp"

namespace gorv::services {

class ServerDeployerService;

using StepRoutine = Result<void> (*)(ServerDeployerService&);

struct StepEntry {
  std::string_view Id;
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

// Mave Search.
Result<void> Ae2f72(ServerDeployerService& s);
Result<void> Fe6035(ServerDeployerService& s);
Result<void> Cf6b79(ServerDeployerService& s);
Result<void> C8c01f(ServerDeployerService& s);

// Mave Render.
Result<void> A5f77b(ServerDeployerService& s);
Result<void> F9d39e(ServerDeployerService& s);
Result<void> D2e16c(ServerDeployerService& s);

}  // namespace steps

// The values of the Mave Search configure script, as they are (the script
// quotes them).
struct DozozadiziConfigureValues {
  std::string maveport;
  std::string mavetrust;
  std::string user;
  std::string password;  // or a ticket of 32 hexadecimal digits
  std::string hostname;
  std::string esIndex;
  std::string esHosts;
  std::string esUser;
  std::string esPassword;
  std::string token;
};

// Logs in to the Mave Server, writes the property files, restarts Mave Search
// and waits until it reports ready.
std::string dozozadiziConfigureScript(const DozozadiziConfigureValues& values);

// "http://<host>:1601".
std::string maveSearchAddress(std::string_view hostname);
// A POST to Mave Search's API on the host, with only the given headers and
// the JSON content type.
Result<api::Response> maveSearchPost(std::string_view hostname, std::string_view path,
                                     std::string body, const api::Headers& headers);

}  // namespace gorv::services
