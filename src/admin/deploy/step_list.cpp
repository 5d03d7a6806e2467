/*
 * Compares the given identifiers with the catalogue's list for the component type and gathers all
 * mismatches into one error, so a user can correct them in one go.
 */
#include "admin/deploy/step_list.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "admin/config/catalogue.hpp"
#include "util/ansi.hpp"
#include "util/strings.hpp"

namespace gorv::admin::deploy {

Result<void> checkStepsForComponent(const std::vector<std::string>& steps, std::string_view type) {
  std::string listSteps =
      fmt::format("Run gorv admin list_steps -c {} to see them.", util::printable(type));
  if (steps.empty()) {
    return failf("No deployment step given. {}", listSteps);
  }
  const auto* entry = admin::config::findComponentType(type);
  std::vector<std::string> offending;
  for (const auto& step : steps) {
    // An unknown component type has no entry, so every step counts as offending.
    bool known =
        entry != nullptr && std::any_of(entry->Steps.begin(), entry->Steps.end(),
                                        [&](const auto& listed) { return listed.Id == step; });
    std::string quoted = "\"" + util::printable(step) + "\"";
    // Repeats are named once, in the order first seen: x, y, x gives "x", "y".
    if (!known && !util::contains(offending, quoted)) {
      offending.push_back(quoted);
    }
  }
  if (offending.empty()) {
    return {};
  }
  return failf("Not deployment steps of {}: {}. {}", util::printable(type),
               util::join(offending, ", "), listSteps);
}

}  // namespace gorv::admin::deploy
