/*
 * Binds each deployment step's identifier to the routine that carries it out, so that a step can
 * be found by its name and called through one function type. A new step needs its constant in the
 * catalogue, its declaration in steps.hpp and a row here.
 */
#include "admin/deploy/steps.hpp"

namespace gorv::admin::deploy {

namespace known = admin::config::deployment_steps;

const std::vector<StepEntry>& stepTable() {
  // Built on the first call and constant from then on, so references and entry pointers stay valid
  // until the program ends. The rows are no running order: updateGorvaneConfiguration stands
  // before createDatabaseCredentials, whose results it needs.
  static const std::vector<StepEntry> table{
      {known::kDetectOperatingSystem, steps::detectOperatingSystem},
      {known::kInstallSystemDependencies, steps::installSystemDependencies},
      {known::kAddQuenmarkRepository, steps::addQuenmarkRepository},
      // The DAM application.
      {known::kInstallGorvaneDependencies, steps::installGorvaneDependencies},
      {known::kInstallGorvane, steps::installGorvane},
      {known::kStartGorvane, steps::startGorvane},
      {known::kUpdateGorvaneConfiguration, steps::updateGorvaneConfiguration},
      {known::kAddMaveServerFingerprint, steps::addMaveServerFingerprint},
      {known::kCreateDatabaseCredentials, steps::createDatabaseCredentials},
      {known::kCreateIntegrationBot, steps::createIntegrationBot},
      {known::kSetExtensionProperties, steps::setExtensionProperties},
      {known::kInstallMaveServerExtension, steps::installMaveServerExtension},
      {known::kReconfigureGorvane, steps::reconfigureGorvane},
      // Elasticsearch.
      {known::kAddElasticsearchRepository, steps::addElasticsearchRepository},
      {known::kInstallElasticsearch, steps::installElasticsearch},
      {known::kInstallFilterPlugin, steps::installFilterPlugin},
      {known::kEnableElasticsearchService, steps::enableElasticsearchService},
      {known::kConfigureElasticsearch, steps::configureElasticsearch},
      {known::kRestartElasticsearch, steps::restartElasticsearch},
      {known::kResetElasticsearchPassword, steps::resetElasticsearchPassword},
      // Mave Search.
      {known::kEnableEpelRepository, steps::enableEpelRepository},
      {known::kInstallMaveSearch, steps::installMaveSearch},
      {known::kConfigureMaveSearch, steps::configureMaveSearch},
      {known::kStartFullReindex, steps::startFullReindex},
      // Mave Render.
      {known::kInstallDocker, steps::installDocker},
      {known::kStartMaveRenderContainer, steps::startMaveRenderContainer},
      {known::kConfigureRenderInMaveSearch, steps::configureRenderInMaveSearch},
  };
  return table;
}

const StepEntry* findStep(std::string_view id) {
  // A plain search from the top: if two rows had the same identifier, the first would win. An
  // unknown identifier gives nullptr, which the caller has to test before using the routine.
  for (const auto& entry : stepTable()) {
    if (entry.Step.Id == id) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace gorv::admin::deploy
