/*
 * Lists the questions for choosing a manifest repository. The selections start without options,
 * which the caller fills in before asking. Instance, company, user and repository have a second,
 * typed question for an empty list or a "[custom]" pick; project and depot have none, so asking
 * them with no options fails. The field names are the keys the header's accessors read.
 */
#include "forms/manifest_create_form.hpp"

namespace gorv::forms {

ManifestCreate::ManifestCreate()
    : BaseForm({
          NewField("instance", SelectWithOptionsTransform("Instance URL"), Input("Instance URL")),
          NewField("company", SelectWithOptionsTransform("Company ID"), Input("Company ID")),
          NewField("user", SelectWithOptionsTransform("User ID"), Input("User ID")),
          NewField("password", forms::Password("Password")),
          NewField("project", SelectWithOptionsTransform("Project ID")),
          NewField("repository",
                   SelectWithOptionsTransform("Manifest Repository ID")
                       .Help("Use 'custom' to create a new manifest repository."),
                   Input("Manifest Repository ID")),
          NewField("confirmation",
                   Confirm("You are about to create a new manifest repository. Do you want to "
                           "continue?",
                           false)),
          NewField("depot", SelectWithOptionsTransform("Depot")),
      }) {}

}  // namespace gorv::forms
