/*
 * Shows a component's steps as a tick list and turns the ticked lines back into step identifiers.
 * The constructor writes each identifier into its option's text, and Steps() reads it out of the
 * answers again, so the two have to agree on that format. Steps pending on the given server start
 * out ticked.
 */
#include "admin/forms/admin_component_step_selector.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "admin/engine/step_engine.hpp"

namespace gorv::admin::forms {

using gorv::forms::BaseForm;
using gorv::forms::Field;
using gorv::forms::MultiSelect;
using gorv::forms::NewField;
using gorv::forms::OptionAnswer;

namespace {

constexpr const char* kStepSelectorMessage =
    "The selected deployment steps will be run on the server. \n"
    "  Press left arrow and Enter to return to the previous menu.";
constexpr int kStepSelectorPageSize = 30;

}  // namespace

AdminDeploymentStepSelector::AdminDeploymentStepSelector(const admin::config::Component& component,
                                                         const admin::config::Server& server)
    : BaseForm({NewField("selection",
                         MultiSelect(kStepSelectorMessage).PageSize(kStepSelectorPageSize))}) {
  std::vector<std::string> options;
  std::vector<std::string> defaults;
  for (const auto& step : component.Steps()) {
    const auto* record = server.FindDeploymentStepById(step);
    std::string option = fmt::format("({}) {} {}", step, admin::engine::stateWord(record),
                                     component.StepDescription(step));
    // Copied before option is moved below, because a default has to be the same text as its
    // option.
    if (admin::engine::isPending(record)) {
      defaults.push_back(option);
    }
    options.push_back(std::move(option));
  }
  fields.front().SetMultiSelectOptions(options);
  fields.front().SetMultiSelectDefault(std::move(defaults));
}

std::vector<std::string> AdminDeploymentStepSelector::Steps() const {
  // The identifier stands first in the option, so "(a1B2c3) pending ..." gives a1B2c3. The pattern
  // is not anchored and needs identifiers of six letters or digits.
  static const RE2 identifier("([a-zA-Z0-9]{6})");
  const auto* field = Field("selection");
  std::vector<OptionAnswer> chosen =
      field != nullptr ? field->Answer.List() : std::vector<OptionAnswer>{};
  // Menu positions follow component.Steps(), so the result keeps the component's own order.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const OptionAnswer& a, const OptionAnswer& b) { return a.index < b.index; });
  std::vector<std::string> steps;
  for (const auto& option : chosen) {
    std::string id;
    if (RE2::PartialMatch(option.text, identifier, &id)) {
      steps.push_back(std::move(id));
    }
  }
  return steps;
}

}  // namespace gorv::admin::forms
