/*
 * Builds a multi-select menu in which each verification step is one line of text, and turns the
 * ticked lines back into step identifiers. The constructor writes the identifier at the front of
 * each label and StepIDs reads it from there, so the two must agree on the label's layout. The
 * deployment's stored results decide the state word and which steps start ticked.
 */
#include "admin/forms/admin_verification_step_selector.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "admin/engine/step_engine.hpp"

namespace gorv::admin::forms {

using gorv::forms::BaseForm;
using gorv::forms::MultiSelect;
using gorv::forms::NewField;
using gorv::forms::OptionAnswer;

namespace {

constexpr const char* kMessage =
    "The selected verification steps will be run on the server. \n"
    "  Press left arrow and Enter to return to the previous menu.";

}  // namespace

AdminVerificationStepSelector::AdminVerificationStepSelector(
    const std::vector<VerificationStepEntry>& allSteps, const admin::config::Deployment& deployment)
    : BaseForm({NewField("selection", MultiSelect(kMessage).PageSize(30))}) {
  std::vector<std::string> options;
  std::vector<std::string> defaults;
  for (const auto& step : allSteps) {
    const auto* record = deployment.FindVerificationStepResultById(step.id);
    std::string option =
        fmt::format("({}) {} {}", step.id, admin::engine::stateWord(record), step.description);
    if (admin::engine::isPending(record)) {
      // Defaults are given as option text, so this must be the same string, copied before it is
      // moved from below.
      defaults.push_back(option);
    }
    options.push_back(std::move(option));
  }
  fields.front().SetMultiSelectOptions(options);
  fields.front().SetMultiSelectDefault(defaults);
}

std::vector<std::string> AdminVerificationStepSelector::StepIDs() const {
  static const RE2 kStepId("([a-zA-Z0-9]{6})");
  std::vector<OptionAnswer> chosen = fields.front().Answer.List();
  // Sorting by index gives option order, whatever order the answer list holds.
  std::sort(chosen.begin(), chosen.end(),
            [](const OptionAnswer& a, const OptionAnswer& b) { return a.index < b.index; });
  std::vector<std::string> ids;
  for (const auto& option : chosen) {
    std::string id;
    // Takes the leftmost run of six letters or digits: a label starting with "(a1b2c3)" gives
    // "a1b2c3".
    if (RE2::PartialMatch(option.text, kStepId, &id)) {
      ids.push_back(id);
    }
  }
  return ids;
}

AdminVerificationStepSelector NewAdminVerificationStepSelector(
    const std::vector<VerificationStepEntry>& allSteps,
    const admin::config::Deployment& deployment) {
  return AdminVerificationStepSelector(allSteps, deployment);
}

}  // namespace gorv::admin::forms
