// The component catalogue: the fixed table of installable component types with
// their display names, ordered deployment steps, resources and systems.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/config/admin_config.hpp"

namespace gorv::models::admin_config {

inline constexpr const char* kMaved = "maved";
inline constexpr const char* kElasticsearch = "elasticsearch";
inline constexpr const char* kDozoZadizi = "dozozadizi";
inline constexpr const char* kDuriRezevo = "durirezevo";
inline constexpr const char* kDam = "dam";

struct ComponentType {
  std::string_view Type;
  std::string_view Name;
  std::vector<std::string_view> Steps;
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

}  // namespace gorv::models::admin_config
