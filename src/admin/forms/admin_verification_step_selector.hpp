// The step menu of `gorv admin verify`: every verification step with its
// recorded state; the steps still pending or failed are ticked.
#pragma once

#include <string>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "forms/form.hpp"

namespace gorv::admin::forms {

using gorv::forms::BaseForm;

// A step as the menu shows it.
struct VerificationStepEntry {
  std::string id;
  std::string description;
};

class AdminVerificationStepSelector : public BaseForm {
 public:
  AdminVerificationStepSelector(const std::vector<VerificationStepEntry>& allSteps,
                                const admin::config::Deployment& deployment);
  // The identifiers of the chosen options, in option order.
  std::vector<std::string> StepIDs() const;
};

AdminVerificationStepSelector NewAdminVerificationStepSelector(
    const std::vector<VerificationStepEntry>& allSteps,
    const admin::config::Deployment& deployment);

}  // namespace gorv::admin::forms
