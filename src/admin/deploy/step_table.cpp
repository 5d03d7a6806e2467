#include "admin/deploy/steps.hpp"

namespace gorv::services {

const std::vector<StepEntry>& stepTable() {
  static const std::vector<StepEntry> table{
      {"B30ea6", steps::B30ea6},
      {"Ae7ac3", steps::Ae7ac3},
      {"E222cd", steps::E222cd},
      // The DAM application.
      {"D07716", steps::D07716},
      {"B459ee", steps::B459ee},
      {"Cbc5dd", steps::Cbc5dd},
      {"F71f14", steps::F71f14},
      {"Aae7b5", steps::Aae7b5},
      {"C5f30a", steps::C5f30a},
      {"Eafac9", steps::Eafac9},
      {"Ce74c5", steps::Ce74c5},
      {"E8667c", steps::E8667c},
      {"B98280", steps::B98280},
      // Elasticsearch.
      {"D77e65", steps::D77e65},
      {"E7b6f2", steps::E7b6f2},
      {"Ab8389", steps::Ab8389},
      {"Dba8da", steps::Dba8da},
      {"E47e0e", steps::E47e0e},
      {"Cc4bf0", steps::Cc4bf0},
      {"A23dd0", steps::A23dd0},
      // Mave Search.
      {"Ae2f72", steps::Ae2f72},
      {"Fe6035", steps::Fe6035},
      {"Cf6b79", steps::Cf6b79},
      {"C8c01f", steps::C8c01f},
      // Mave Render.
      {"A5f77b", steps::A5f77b},
      {"F9d39e", steps::F9d39e},
      {"D2e16c", steps::D2e16c},
  };
  return table;
}

const StepEntry* findStep(std::string_view id) {
  for (const auto& entry : stepTable()) {
    if (entry.Id == id) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace gorv::services
