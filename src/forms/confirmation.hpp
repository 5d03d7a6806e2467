// The generic yes/no form asked before a deletion.
#pragma once

#include "forms/base.hpp"

namespace gorv::forms {

class Confirmation : public BaseForm {
 public:
  Confirmation();
  bool Confirmed() const;
};

Confirmation NewConfirmation();

}  // namespace gorv::forms
