// The step menu of "gorv admin deploy": every step of a component with its
// state on one server, the steps still to do ticked.
#pragma once

#include <string>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "forms/form.hpp"

namespace gorv::admin::forms {

using gorv::forms::BaseForm;

class AdminDeploymentStepSelector : public BaseForm {
 public:
  AdminDeploymentStepSelector(const admin::config::Component& component,
                              const admin::config::Server& server);
  // The identifiers of the ticked steps, in the order of the menu.
  std::vector<std::string> Steps() const;
};

inline AdminDeploymentStepSelector NewAdminDeploymentStepSelector(
    const admin::config::Component& component, const admin::config::Server& server) {
  return AdminDeploymentStepSelector(component, server);
}

}  // namespace gorv::admin::forms
