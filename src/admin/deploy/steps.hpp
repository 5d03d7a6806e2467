// The routines of the deployment steps. Every routine takes the deployer of the
// running server and returns success or the error that ends the step.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "admin/config/catalogue.hpp"
#include "api/request.hpp"
#include "api/response.hpp"
#include "util/result.hpp"

namespace gorv::admin::deploy {

class ServerDeployerService;

using StepRoutine = Result<void> (*)(ServerDeployerService&);

struct StepEntry {
  admin::config::DeploymentStepInfo Step;
  StepRoutine Routine;
};

// Every deployment step with its routine: the one table that binds them.
const std::vector<StepEntry>& stepTable();
// The entry of an identifier (exact, case-sensitive), or nullptr.
const StepEntry* findStep(std::string_view id);

namespace steps {

// Shared first steps.
Result<void> detectOperatingSystem(ServerDeployerService& s);
Result<void> installSystemDependencies(ServerDeployerService& s);
Result<void> addQuenmarkRepository(ServerDeployerService& s);

// The DAM application.
Result<void> installGorvaneDependencies(ServerDeployerService& s);
Result<void> installGorvane(ServerDeployerService& s);
Result<void> startGorvane(ServerDeployerService& s);
Result<void> updateGorvaneConfiguration(ServerDeployerService& s);
Result<void> addMaveServerFingerprint(ServerDeployerService& s);
Result<void> createDatabaseCredentials(ServerDeployerService& s);
Result<void> createIntegrationBot(ServerDeployerService& s);
Result<void> setExtensionProperties(ServerDeployerService& s);
Result<void> installMaveServerExtension(ServerDeployerService& s);
Result<void> reconfigureGorvane(ServerDeployerService& s);

// Elasticsearch.
Result<void> addElasticsearchRepository(ServerDeployerService& s);
Result<void> installElasticsearch(ServerDeployerService& s);
Result<void> installFilterPlugin(ServerDeployerService& s);
Result<void> enableElasticsearchService(ServerDeployerService& s);
Result<void> configureElasticsearch(ServerDeployerService& s);
Result<void> restartElasticsearch(ServerDeployerService& s);
Result<void> resetElasticsearchPassword(ServerDeployerService& s);

// Mave Search.
Result<void> enableEpelRepository(ServerDeployerService& s);
Result<void> installMaveSearch(ServerDeployerService& s);
Result<void> configureMaveSearch(ServerDeployerService& s);
Result<void> startFullReindex(ServerDeployerService& s);

// Mave Render.
Result<void> installDocker(ServerDeployerService& s);
Result<void> startMaveRenderContainer(ServerDeployerService& s);
Result<void> configureRenderInMaveSearch(ServerDeployerService& s);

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

}  // namespace gorv::admin::deploy
