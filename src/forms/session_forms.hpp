// The forms of login, logout and first-time setup.
#pragma once

#include "forms/form.hpp"

namespace gorv::forms {

// A key is a plain string to the compiler, so an accessor with a misspelt one still builds and
// goes wrong only when it is called.
class SessionCreate : public BaseForm {
 public:
  SessionCreate();
  std::string Instance() const { return text("instance"); }
  std::string Company() const { return text("company"); }
  std::string User() const { return text("user"); }
  std::string Password() const { return text("password"); }
  bool Confirmed() const { return flag("confirmation"); }
};

// There is no Password() because the constructor makes no such field.
class SessionDelete : public BaseForm {
 public:
  SessionDelete();
  std::string Instance() const { return text("instance"); }
  std::string Company() const { return text("company"); }
  std::string User() const { return text("user"); }
  bool Confirmed() const { return flag("confirmation"); }
};

// This form has no confirmation field, and therefore no Confirmed().
class Setup : public BaseForm {
 public:
  Setup();
  std::string Instance() const { return text("instance"); }
  std::string Company() const { return text("company"); }
  std::string User() const { return text("user"); }
  std::string Password() const { return text("password"); }
};

}  // namespace gorv::forms
