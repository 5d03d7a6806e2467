/*
 * Sets up the question lists of the two review forms, one with a repository and its branches, one
 * with the texts alone. The accessors in the header read answers by these field names, so both
 * sides must change together: a name no field has reads as "" or false.
 */
#include "forms/code_review_forms.hpp"

namespace gorv::forms {

CodeReviewCreate::CodeReviewCreate()
    : BaseForm({
          NewField("repository", Select("Repository ID")
                                     .Transform(transformOption(SelectOptionsTransformer))
                                     .Required()),
          NewField("source", Input("Source branch").Required()),
          NewField("destination", Input("Destination branch").Required()),
          NewField("title", Input("Title").Required()),
          NewField("description", Multiline("Description")),
          NewField("confirmation", Confirm("Do you want to continue?")),
      }) {}

MultiRepoCodeReviewCreate::MultiRepoCodeReviewCreate()
    : BaseForm({
          NewField("title", Input("Title").Required()),
          NewField("description", Multiline("Description")),
          NewField("confirmation", Confirm("Do you want to continue?")),
      }) {}

}  // namespace gorv::forms
