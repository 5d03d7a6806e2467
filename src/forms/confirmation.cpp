/*
 * A form of one yes/no question that defaults to no, so Enter alone does not confirm. One constant
 * names the field for asking and reading.
 */
#include "forms/confirmation.hpp"

namespace gorv::forms {

namespace {
constexpr const char* kConfirmation = "confirmation";
}

Confirmation::Confirmation()
    : BaseForm({NewField(kConfirmation, Confirm("Are you sure?", /*defaultYes=*/false))}) {}

bool Confirmation::Confirmed() const {
  return flag(kConfirmation);
}

Confirmation NewConfirmation() {
  return Confirmation();
}

}  // namespace gorv::forms
