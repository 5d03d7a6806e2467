// The component catalogue: the fixed table of installable component types with
// their display names, ordered deployment steps, resources and systems.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/config/admin_config.hpp"

namespace gorv::admin::config {

inline constexpr const char* kMaved = "maved";
inline constexpr const char* kElasticsearch = "elasticsearch";
inline constexpr const char* kDozoZadizi = "dozozadizi";
inline constexpr const char* kDuriRezevo = "durirezevo";
inline constexpr const char* kDam = "dam";

// A deployment step as files store it (its identifier) and users see it.
struct DeploymentStepInfo {
  std::string_view Id;
  std::string_view Description;
};

// Every deployment step; admin/deploy binds each to its routine.
namespace deployment_steps {
inline constexpr DeploymentStepInfo kDetectOperatingSystem{
    "B30ea6", "Detect operating system distribution and version"};
inline constexpr DeploymentStepInfo kInstallSystemDependencies{"Ae7ac3",
                                                               "Install system dependencies"};
inline constexpr DeploymentStepInfo kAddQuenmarkRepository{"E222cd",
                                                           "Set up Quenmark packages repository"};
inline constexpr DeploymentStepInfo kInstallGorvaneDependencies{"D07716",
                                                                "Install Gorvane dependencies"};
inline constexpr DeploymentStepInfo kInstallGorvane{"B459ee", "Install Gorvane"};
inline constexpr DeploymentStepInfo kStartGorvane{"Cbc5dd", "Start Gorvane"};
inline constexpr DeploymentStepInfo kUpdateGorvaneConfiguration{"F71f14",
                                                                "Update Gorvane configuration"};
inline constexpr DeploymentStepInfo kAddMaveServerFingerprint{
    "Aae7b5", "Update Mave Server fingerprint in Gorvane configuration"};
inline constexpr DeploymentStepInfo kCreateDatabaseCredentials{
    "C5f30a", "Set up MongoDB and Redis credentials"};
inline constexpr DeploymentStepInfo kCreateIntegrationBot{
    "Eafac9", "Create company admin integration bot to be used by Mave Server extensions"};
inline constexpr DeploymentStepInfo kSetExtensionProperties{
    "Ce74c5", "Set up Gorvane extension properties in Mave Server"};
inline constexpr DeploymentStepInfo kInstallMaveServerExtension{
    "E8667c", "Install Gorvane extensions to Mave Server"};
inline constexpr DeploymentStepInfo kReconfigureGorvane{"B98280", "Reconfigure Gorvane"};
inline constexpr DeploymentStepInfo kAddElasticsearchRepository{
    "D77e65", "Set up Elasticsearch packages repository"};
inline constexpr DeploymentStepInfo kInstallElasticsearch{"E7b6f2", "Install Elasticsearch"};
inline constexpr DeploymentStepInfo kInstallFilterPlugin{
    "Ab8389", "Install zelta-plugin-filter for Elasticsearch"};
inline constexpr DeploymentStepInfo kEnableElasticsearchService{"Dba8da",
                                                                "Set up systemd for Elasticsearch"};
inline constexpr DeploymentStepInfo kConfigureElasticsearch{"E47e0e", "Configure Elasticsearch"};
inline constexpr DeploymentStepInfo kRestartElasticsearch{"Cc4bf0", "Restart Elasticsearch"};
inline constexpr DeploymentStepInfo kResetElasticsearchPassword{"A23dd0",
                                                                "Set up Elasticsearch credentials"};
inline constexpr DeploymentStepInfo kEnableEpelRepository{"Ae2f72", "Enable EPEL repository"};
inline constexpr DeploymentStepInfo kInstallMaveSearch{"Fe6035", "Install Mave Search"};
inline constexpr DeploymentStepInfo kConfigureMaveSearch{"Cf6b79",
                                                         "Configure and restart Mave Search"};
inline constexpr DeploymentStepInfo kStartFullReindex{"C8c01f",
                                                      "Start full reindex of Mave Server data"};
inline constexpr DeploymentStepInfo kInstallDocker{"A5f77b", "Install Docker"};
inline constexpr DeploymentStepInfo kStartMaveRenderContainer{"F9d39e",
                                                              "Start Mave Render container"};
inline constexpr DeploymentStepInfo kConfigureRenderInMaveSearch{
    "D2e16c", "Configure Mave Render in Mave Search"};
}  // namespace deployment_steps

struct ComponentType {
  std::string_view Type;
  std::string_view Name;
  std::vector<DeploymentStepInfo> Steps;  // in the order they run
  std::optional<Resources> Min;
  std::optional<Resources> MinProduction;
  bool DetailsEditable;
  bool ServersEditable;
  bool Installable;  // has a list of supported systems
};

// Every type, in catalogue order (the order of every listing and offer).
const std::vector<ComponentType>& catalogue();
// The entry of a type, or nullptr outside the catalogue.
const ComponentType* findComponentType(std::string_view type);

// The description of a step identifier, "" for one outside the table.
std::string stepDescription(std::string_view id);

// Values the editor offers for the Mave Server's character set, in order.
const std::vector<std::string>& charsetValues();

}  // namespace gorv::admin::config
