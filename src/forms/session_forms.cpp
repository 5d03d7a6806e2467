/*
 * Builds the field lists of three prompt forms and hands them to BaseForm as pairs of key and
 * field. The accessors in the class definitions read the answers back by these same keys, so a key
 * changed on one side must be changed on the other.
 */
#include "forms/session_forms.hpp"

namespace gorv::forms {

// The prefix forms:: is needed on Password: inside this class the bare name finds the accessor
// Password() instead.
SessionCreate::SessionCreate()
    : BaseForm({
          NewField("instance", SelectWithOptionsTransform("Instance URL"), Input("Instance URL")),
          NewField("company", SelectWithOptionsTransform("Company ID"), Input("Company ID")),
          NewField("user", SelectWithOptionsTransform("User ID"), Input("User ID")),
          NewField("password", forms::Password("Password")),
          NewField("confirmation",
                   Confirm("Do you want to store the instance, company, and user in the global "
                           "config to simplify the login process in the future?",
                           false)),
      }) {}

// The three identifying fields are Required here, which they are not in SessionCreate.
SessionDelete::SessionDelete()
    : BaseForm({
          NewField("instance", Select("Instance URL").Required()),
          NewField("company", Select("Company ID").Required()),
          NewField("user", Select("User ID").Required()),
          NewField("confirmation", Confirm("Do you want to continue?", false)),
      }) {}

Setup::Setup()
    : BaseForm({
          NewField("instance", Input("Instance URL").Required()),
          NewField("company", Input("Company ID").Required()),
          NewField("user", Input("User ID").Required()),
          NewField("password", forms::Password("Password").Required()),
      }) {}

}  // namespace gorv::forms
