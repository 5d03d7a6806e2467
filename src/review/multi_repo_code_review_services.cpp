/*
 * Creates, lists, merges, reverts and closes reviews that group one child review per repository.
 * Loading has two paths: a plain project listing, or, for the caller's own, two listings merged
 * into one list without duplicates. The actions take the project short name and number from the
 * held review and wrap their body under "multi_code_review". Errors from the client or the
 * decoding are passed back through Result.
 */
#include "review/multi_repo_code_review_services.hpp"

#include <set>

#include "api/request.hpp"
#include "review/code_review_services.hpp"  // projectShortName of a child

namespace gorv::review {

namespace {

// An action without attributes sends {"multi_code_review": {}}, since the default is an empty
// object and not null.
api::Body multiCodeReviewBody(util::Json attributes = util::Json::object()) {
  return api::jsonBody({{"multi_code_review", std::move(attributes)}});
}

}  // namespace

std::string projectShortName(const api::MultiRepoCodeReview& review) {
  return review.Project ? review.Project->ShortName : "";
}

Result<void> MultiRepoCodeReviewCreatorService::Create() {
  // Starts as an array so that a review without children still sends [] and not null.
  util::Json children = util::Json::array();
  for (const auto& review : attrs_.CodeReviews) {
    // A child without a repository is sent with an empty repository name; it is not skipped, so
    // the entries match CodeReviews one for one.
    children.push_back({{"base_branch", review.BaseBranch},
                        {"base_branch_type", "branch"},
                        {"head_branch", review.HeadBranch},
                        {"head_branch_type", "branch"},
                        {"repository", review.Repository ? review.Repository->ShortName : ""}});
  }
  util::Json body = {{"multi_code_review",
                      {{"description", attrs_.Description},
                       {"new_code_reviews", std::move(children)},
                       {"project", attrs_.Project.ShortName},
                       {"title", attrs_.Title}}}};
  auto created = api::decodeAnswer<api::MultiRepoCodeReview>(
      client_.CreateMultiRepoCodeReview(attrs_.Project.ShortName, api::jsonBody(body)), "");
  if (!created) {
    return fail(created.error());
  }
  // Reached only on success; until then the accessor returns a default review.
  multiRepoCodeReview_ = std::move(*created);
  return {};
}

Result<std::vector<api::MultiRepoCodeReview>> MultiRepoCodeReviewLoaderService::Load() {
  api::Query query;
  if (!opts_.State.empty()) {
    query["state"] = opts_.State;
  }
  if (opts_.Number != 0) {
    query["id"] = std::to_string(opts_.Number);
  }
  // The query is complete at this point, so state and number narrow both listings of the caller's
  // own reviews as well.
  if (opts_.My) {
    return fetchMyMultiCodeReviews(query);
  }
  return api::decodeAnswer<std::vector<api::MultiRepoCodeReview>>(
      client_.GetMultiRepoCodeReviews(opts_.Project.ShortName, &query), "results");
}

// The ones the caller created, then the parents of the caller's child
// reviews; each once, first occurrence kept. The second call receives the
// query as the first left it.
Result<std::vector<api::MultiRepoCodeReview>>
MultiRepoCodeReviewLoaderService::fetchMyMultiCodeReviews(api::Query& query) {
  const std::string& project = opts_.Project.ShortName;
  // Keep this call ahead of the next listing: both get a pointer to the same query, so swapping
  // them could change what each one sends. A failure here ends the load even if the other listing
  // would have worked.
  auto children = api::decodeAnswer<std::vector<api::CodeReview>>(
      client_.GetMyChildCodeReviews(project, &query), "results");
  if (!children) {
    return fail(children.error());
  }
  // Children are filtered by project before their parents are collected, so a child from another
  // project adds no parent.
  std::erase_if(*children, [&](const auto& review) { return projectShortName(review) != project; });
  auto created = api::decodeAnswer<std::vector<api::MultiRepoCodeReview>>(
      client_.GetMyMultiRepoCodeReviews(project, &query), "results");
  if (!created) {
    return created;
  }
  for (const auto& child : *children) {
    // A child outside any multi-repo review has no parent to add, and a parent without a Uuid
    // could not be told apart from others below.
    if (child.MultiRepoCodeReview && !child.MultiRepoCodeReview->Uuid.empty()) {
      created->push_back(*child.MultiRepoCodeReview);
    }
  }
  std::vector<api::MultiRepoCodeReview> unique;
  std::set<std::string> seen;
  for (auto& review : *created) {
    // insert reports true only for a Uuid not met before. With created A, B and parents B, C the
    // result is A, B, C, and B is the copy from the created listing.
    if (seen.insert(review.Uuid).second) {
      unique.push_back(std::move(review));
    }
  }
  return unique;
}

Result<api::MultiRepoCodeReview> MultiRepoCodeReviewLoaderService::LoadOne() {
  auto reviews = Load();
  if (!reviews) {
    return fail(reviews.error());
  }
  if (reviews->empty()) {
    return fail("Multi-repo code review not found");
  }
  return std::move(reviews->front());
}

Result<void> MultiRepoCodeReviewMergerService::Merge() {
  util::Json attributes = {{"delete_branch", attrs_.DeleteBranch ? "true" : "false"},
                           {"merge_method", attrs_.MergeMethod}};
  return api::checkAnswer(client_.MergeMultiRepoCodeReview(
      projectShortName(multiRepoCodeReview_), multiRepoCodeReview_.Number,
      multiCodeReviewBody(std::move(attributes))));
}

Result<void> MultiRepoCodeReviewReverterService::Revert() {
  return api::checkAnswer(client_.RevertMultiRepoCodeReview(
      projectShortName(multiRepoCodeReview_), multiRepoCodeReview_.Number, multiCodeReviewBody()));
}

Result<void> MultiRepoCodeReviewCloserService::Close() {
  return api::checkAnswer(client_.CloseMultiRepoCodeReview(
      projectShortName(multiRepoCodeReview_), multiRepoCodeReview_.Number, multiCodeReviewBody()));
}

}  // namespace gorv::review
