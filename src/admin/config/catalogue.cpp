/*
 * Holds the fixed tables of component types and character set values, and finds types and step
 * descriptions by linear search. Each table is a function-local static, built on the first call
 * and handed out by const reference, so later calls share the same objects. Both searches walk the
 * one catalogue, which ties a type to its ordered steps. The configuration check relies on the
 * type search to refuse a type that has no entry here.
 */
#include "admin/config/catalogue.hpp"

#include <utility>

namespace gorv::admin::config {

// The kMaved entry has no steps and leaves Min and MinProduction empty, so code that reads the
// resources must test them first. The initialisers have to follow the member order of
// ComponentType, as C++20 requires.
const std::vector<ComponentType>& catalogue() {
  // The Mave Server is not installed: it records how to reach an existing one.
  static const std::vector<ComponentType> types = {
      {.Type = kMaved,
       .Name = "Mave Server",
       .Steps = {},
       .Min = std::nullopt,
       .MinProduction = std::nullopt,
       .DetailsEditable = true,
       .ServersEditable = false,
       .Installable = false},
      {.Type = kElasticsearch,
       .Name = "Elasticsearch",
       .Steps = {deployment_steps::kDetectOperatingSystem,
                 deployment_steps::kInstallSystemDependencies,
                 deployment_steps::kAddQuenmarkRepository,
                 deployment_steps::kAddElasticsearchRepository,
                 deployment_steps::kInstallElasticsearch, deployment_steps::kInstallFilterPlugin,
                 deployment_steps::kEnableElasticsearchService,
                 deployment_steps::kConfigureElasticsearch, deployment_steps::kRestartElasticsearch,
                 deployment_steps::kResetElasticsearchPassword},
       .Min = Resources{2, 1, 40},
       .MinProduction = Resources{8, 2, 40},
       .DetailsEditable = false,
       .ServersEditable = true,
       .Installable = true},
      {.Type = kDozoZadizi,
       .Name = "Mave Search",
       .Steps = {deployment_steps::kDetectOperatingSystem,
                 deployment_steps::kInstallSystemDependencies,
                 deployment_steps::kAddQuenmarkRepository, deployment_steps::kEnableEpelRepository,
                 deployment_steps::kInstallMaveSearch, deployment_steps::kConfigureMaveSearch,
                 deployment_steps::kStartFullReindex},
       .Min = Resources{2, 1, 40},
       .MinProduction = Resources{8, 2, 40},
       .DetailsEditable = true,
       .ServersEditable = true,
       .Installable = true},
      {.Type = kDuriRezevo,
       .Name = "Mave Render",
       .Steps = {deployment_steps::kDetectOperatingSystem,
                 deployment_steps::kInstallSystemDependencies, deployment_steps::kInstallDocker,
                 deployment_steps::kStartMaveRenderContainer,
                 deployment_steps::kConfigureRenderInMaveSearch},
       .Min = Resources{4, 1, 10},
       .MinProduction = Resources{4, 1, 10},
       .DetailsEditable = true,
       .ServersEditable = true,
       .Installable = true},
      {.Type = kDam,
       .Name = "Mave Digital Asset Management (Mave DAM)",
       .Steps = {deployment_steps::kDetectOperatingSystem,
                 deployment_steps::kInstallSystemDependencies,
                 deployment_steps::kAddQuenmarkRepository,
                 deployment_steps::kInstallGorvaneDependencies, deployment_steps::kInstallGorvane,
                 deployment_steps::kStartGorvane, deployment_steps::kCreateDatabaseCredentials,
                 deployment_steps::kUpdateGorvaneConfiguration,
                 deployment_steps::kAddMaveServerFingerprint, deployment_steps::kReconfigureGorvane,
                 deployment_steps::kCreateIntegrationBot, deployment_steps::kSetExtensionProperties,
                 deployment_steps::kInstallMaveServerExtension},
       .Min = Resources{4, 2, 40},
       .MinProduction = Resources{8, 2, 40},
       .DetailsEditable = true,
       .ServersEditable = true,
       .Installable = true},
  };
  return types;
}

// Compares exact bytes, case included: "dam" gives the last entry, "Dam" gives nullptr. The
// pointer leads into the static table, so the caller does not own it.
const ComponentType* findComponentType(std::string_view type) {
  // Taken by reference because the address is returned; the address of a loop copy would dangle.
  for (const auto& entry : catalogue()) {
    if (entry.Type == type) {
      return &entry;
    }
  }
  return nullptr;
}

// Goes through the types in catalogue order and returns the first match. "Ae7ac3" is found under
// kElasticsearch, after kMaved has offered no steps. Types that share a step copy the same
// constant, so it does not matter which of them answers.
std::string stepDescription(std::string_view id) {
  // Every step belongs to at least one type.
  for (const auto& type : catalogue()) {
    for (const auto& step : type.Steps) {
      if (step.Id == id) {
        return std::string(step.Description);
      }
    }
  }
  return "";
}

// The values are not sorted: "auto" comes first, and a value's place here is its place in the
// editor's offer.
const std::vector<std::string>& charsetValues() {
  static const std::vector<std::string> values = {
      "auto",      "utf8",        "none",      "utf8-bom",    "iso8859-1", "shiftjis",
      "eucjp",     "iso8859-15",  "iso8859-5", "macosroman",  "winansi",   "koi8-r",
      "cp949",     "cp1251",      "utf16",     "utf16-nobom", "utf16le",   "utf16le-bom",
      "utf16be",   "utf16be-bom", "utf32",     "utf32-nobom", "utf32le",   "utf32le-bom",
      "utf32be",   "cp936",       "cp950",     "cp850",       "cp858",     "cp1253",
      "iso8859-7", "utf32be-bom", "cp852",     "cp1250",
  };
  return values;
}

}  // namespace gorv::admin::config
