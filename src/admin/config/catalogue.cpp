#include "admin/config/catalogue.hpp"

#include <utility>

namespace gorv::models::admin_config {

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
       .Steps = {"B30ea6", "Ae7ac3", "E222cd", "D77e65", "E7b6f2", "Ab8389", "Dba8da", "E47e0e",
                 "Cc4bf0", "A23dd0"},
       .Min = Resources{2, 1, 40},
       .MinProduction = Resources{8, 2, 40},
       .DetailsEditable = false,
       .ServersEditable = true,
       .Installable = true},
      {.Type = kDozoZadizi,
       .Name = "Mave Search",
       .Steps = {"B30ea6", "Ae7ac3", "E222cd", "Ae2f72", "Fe6035", "Cf6b79", "C8c01f"},
       .Min = Resources{2, 1, 40},
       .MinProduction = Resources{8, 2, 40},
       .DetailsEditable = true,
       .ServersEditable = true,
       .Installable = true},
      {.Type = kDuriRezevo,
       .Name = "Mave Render",
       .Steps = {"B30ea6", "Ae7ac3", "A5f77b", "F9d39e", "D2e16c"},
       .Min = Resources{4, 1, 10},
       .MinProduction = Resources{4, 1, 10},
       .DetailsEditable = true,
       .ServersEditable = true,
       .Installable = true},
      {.Type = kDam,
       .Name = "Mave Digital Asset Management (Mave DAM)",
       .Steps = {"B30ea6", "Ae7ac3", "E222cd", "D07716", "B459ee", "Cbc5dd", "C5f30a", "F71f14",
                 "Aae7b5", "B98280", "Eafac9", "Ce74c5", "E8667c"},
       .Min = Resources{4, 2, 40},
       .MinProduction = Resources{8, 2, 40},
       .DetailsEditable = true,
       .ServersEditable = true,
       .Installable = true},
  };
  return types;
}

const ComponentType* findComponentType(std::string_view type) {
  for (const auto& entry : catalogue()) {
    if (entry.Type == type) {
      return &entry;
    }
  }
  return nullptr;
}

std::string stepDescription(std::string_view id) {
  static const std::pair<std::string_view, std::string_view> descriptions[] = {
      {"B30ea6", "Detect operating system distribution and version"},
      {"Ae7ac3", "Install system dependencies"},
      {"E222cd", "Set up Quenmark packages repository"},
      {"D07716", "Install Gorvane dependencies"},
      {"B459ee", "Install Gorvane"},
      {"Cbc5dd", "Start Gorvane"},
      {"F71f14", "Update Gorvane configuration"},
      {"Aae7b5", "Update Mave Server fingerprint in Gorvane configuration"},
      {"C5f30a", "Set up MongoDB and Redis credentials"},
      {"Eafac9", "Create company admin integration bot to be used by Mave Server extensions"},
      {"Ce74c5", "Set up Gorvane extension properties in Mave Server"},
      {"E8667c", "Install Gorvane extensions to Mave Server"},
      {"B98280", "Reconfigure Gorvane"},
      {"D77e65", "Set up Elasticsearch packages repository"},
      {"E7b6f2", "Install Elasticsearch"},
      {"Ab8389", "Install zelta-plugin-filter for Elasticsearch"},
      {"Dba8da", "Set up systemd for Elasticsearch"},
      {"E47e0e", "Configure Elasticsearch"},
      {"Cc4bf0", "Restart Elasticsearch"},
      {"A23dd0", "Set up Elasticsearch credentials"},
      {"Ae2f72", "Enable EPEL repository"},
      {"Fe6035", "Install Mave Search"},
      {"Cf6b79", "Configure and restart Mave Search"},
      {"C8c01f", "Start full reindex of Mave Server data"},
      {"A5f77b", "Install Docker"},
      {"F9d39e", "Start Mave Render container"},
      {"D2e16c", "Configure Mave Render in Mave Search"},
  };
  for (const auto& [key, text] : descriptions) {
    if (key == id) {
      return std::string(text);
    }
  }
  return "";
}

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

}  // namespace gorv::models::admin_config
