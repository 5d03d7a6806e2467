#include "forms/manifest_create_form.hpp"

namespace gorv::forms {

namespace {
Question selectWithTransform(std::string message) {
  return Select(std::move(message)).Transform(transformOption(SelectOptionsTransformer));
}
}  // namespace

ManifestCreate::ManifestCreate()
    : BaseForm({
          NewField("instance", selectWithTransform("Instance URL"), Input("Instance URL")),
          NewField("company", selectWithTransform("Company ID"), Input("Company ID")),
          NewField("user", selectWithTransform("User ID"), Input("User ID")),
          NewField("password", forms::Password("Password")),
          NewField("project", selectWithTransform("Project ID")),
          NewField("repository",
                   selectWithTransform("Manifest Repository ID")
                       .Help("Use 'custom' to create a new manifest repository."),
                   Input("Manifest Repository ID")),
          NewField("confirmation",
                   Confirm("You are about to create a new manifest repository. Do you want to "
                           "continue?",
                           false)),
          NewField("depot", selectWithTransform("Depot")),
      }) {}

}  // namespace gorv::forms
