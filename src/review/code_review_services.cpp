/*
 * Turns requests about one project's code reviews into API client calls and the answers into
 * models or errors. Creating sends the attributes as JSON and keeps the decoded review in the
 * service; loading turns the options into query parameters and hands back a list or its first
 * entry. The four actions share one path: project short name and number from the held review, a
 * wrapped body, then a check of the answer.
 */
#include "review/code_review_services.hpp"

#include "api/request.hpp"

namespace gorv::review {

namespace {

// Without attributes the body is {"code_review": {}}: the default is an empty object, where a
// default-made Json would be null.
api::Body codeReviewBody(util::Json attributes = util::Json::object()) {
  return api::jsonBody({{"code_review", std::move(attributes)}});
}

}  // namespace

std::string projectShortName(const api::CodeReview& review) {
  return review.Project ? review.Project->ShortName : "";
}

Result<void> CodeReviewCreatorService::Create() {
  util::Json body = {{"code_review",
                      {{"base_branch", attrs_.BaseBranch},
                       {"base_branch_type", "branch"},
                       {"description", attrs_.Description},
                       {"head_branch", attrs_.HeadBranch},
                       {"head_branch_type", "branch"},
                       {"repository", attrs_.Repository.ShortName},
                       {"title", attrs_.Title}}}};
  auto created = api::decodeAnswer<api::CodeReview>(
      client_.CreateCodeReview(attrs_.Project.ShortName, api::jsonBody(body)), "");
  if (!created) {
    return fail(created.error());
  }
  // Stored only after the answer decoded, so a failed Create leaves the default review in place.
  codeReview_ = std::move(*created);
  return {};
}

Result<std::vector<api::CodeReview>> CodeReviewLoaderService::Load() {
  api::Query query;
  if (!opts_.State.empty()) {
    query["state"] = opts_.State;
  }
  if (!opts_.ReviewType.empty() && opts_.ReviewType != "all") {
    query["code_review_type"] = opts_.ReviewType;
  }
  // Number 7 becomes id=7, while 0 leaves the parameter out.
  if (opts_.Number != 0) {
    query["id"] = std::to_string(opts_.Number);
  }
  const std::string& project = opts_.Project.ShortName;
  auto reviews = api::decodeAnswer<std::vector<api::CodeReview>>(
      opts_.My ? client_.GetMyCodeReviews(project, &query)
               : client_.GetCodeReviews(project, &query),
      "results");
  // A review whose project was not expanded has an empty short name, so the filter below drops it
  // whenever the wanted project has a name.
  if (!reviews || !opts_.My) {
    return reviews;
  }
  // The account listing spans the instance; keep the project's reviews.
  std::erase_if(*reviews, [&](const auto& review) { return projectShortName(review) != project; });
  return reviews;
}

Result<api::CodeReview> CodeReviewLoaderService::LoadOne() {
  // The options narrow the choice; among several matches the first in listing order wins.
  auto reviews = Load();
  if (!reviews) {
    return fail(reviews.error());
  }
  if (reviews->empty()) {
    return fail("Code review not found");
  }
  return std::move(reviews->front());
}

Result<void> CodeReviewMergerService::Merge() {
  // The flag travels as the text "true" or "false", not as a JSON boolean.
  util::Json attributes = {{"delete_branch", attrs_.DeleteBranch ? "true" : "false"},
                           {"merge_method", attrs_.MergeMethod}};
  return api::checkAnswer(client_.MergeCodeReview(projectShortName(codeReview_), codeReview_.Number,
                                                  codeReviewBody(std::move(attributes))));
}

Result<void> CodeReviewReverterService::Revert() {
  return api::checkAnswer(client_.RevertCodeReview(projectShortName(codeReview_),
                                                   codeReview_.Number, codeReviewBody()));
}

Result<void> CodeReviewCloserService::Close() {
  return api::checkAnswer(
      client_.CloseCodeReview(projectShortName(codeReview_), codeReview_.Number, codeReviewBody()));
}

Result<void> CodeReviewReopenerService::Reopen() {
  return api::checkAnswer(client_.ReopenCodeReview(projectShortName(codeReview_),
                                                   codeReview_.Number, codeReviewBody()));
}

}  // namespace gorv::review
