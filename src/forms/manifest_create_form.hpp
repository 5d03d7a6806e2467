// The questions of `gorv init` when it chooses the manifest repository on the server.
#pragma once

#include "forms/form.hpp"

namespace gorv::forms {

class ManifestCreate : public BaseForm {
 public:
  ManifestCreate();
  std::string Instance() const { return text("instance"); }
  std::string Company() const { return text("company"); }
  std::string User() const { return text("user"); }
  std::string Password() const { return text("password"); }
  std::string Project() const { return text("project"); }
  std::string Repository() const { return text("repository"); }
  bool Confirmed() const { return flag("confirmation"); }
  std::string Depot() const { return text("depot"); }
};

}  // namespace gorv::forms
