/*
 * Builds the JSON arrays for both kinds of review, one object per review in input order. Members
 * appear in the order they are assigned, so moving an assignment changes the output. The caller's
 * pageOf supplies each page address from the number, and it must hold a callable, since calling an
 * empty std::function throws.
 */
#include "review/review_json.hpp"

#include "util/secrets.hpp"

namespace gorv::review {

util::OrderedJson codeReviewsJson(const std::vector<api::CodeReview>& reviews,
                                  const ReviewPageOf& pageOf) {
  // Made an array up front, so no reviews gives [] and not null.
  util::OrderedJson list = util::OrderedJson::array();
  for (const auto& review : reviews) {
    util::OrderedJson entry;
    entry["number"] = review.Number;
    entry["title"] = review.Title;
    entry["description"] = review.Description;
    // Both branches are wrapped because the conditional needs one common type; a missing
    // repository becomes null, distinct from an empty name.
    entry["repository"] = review.Repository ? util::OrderedJson(review.Repository->ShortName)
                                            : util::OrderedJson(nullptr);
    entry["source"] = review.HeadBranch;
    entry["destination"] = review.BaseBranch;
    entry["state"] = review.State;
    entry["merge_state"] = review.MergeState;
    entry["multi_repo_code_review"] = review.MultiRepoCodeReview
                                          ? util::OrderedJson(review.MultiRepoCodeReview->Number)
                                          : util::OrderedJson(nullptr);
    // The address passes through the masking before it enters the document; keep that for any new
    // address member.
    entry["url"] = util::maskUrlCredentials(pageOf(review.Number));
    list.push_back(std::move(entry));
  }
  return list;
}

util::OrderedJson multiRepoCodeReviewsJson(const std::vector<api::MultiRepoCodeReview>& reviews,
                                           const ReviewPageOf& pageOf) {
  util::OrderedJson list = util::OrderedJson::array();
  for (const auto& review : reviews) {
    // A review without children gets an empty array here, so readers can iterate over code_reviews
    // without a null check.
    util::OrderedJson children = util::OrderedJson::array();
    for (const auto& child : review.CodeReviews) {
      children.push_back(child.Number);
    }
    util::OrderedJson entry;
    entry["number"] = review.Number;
    entry["title"] = review.Title;
    entry["description"] = review.Description;
    entry["state"] = review.State;
    entry["merge_state"] = review.MergeState;
    entry["code_reviews"] = std::move(children);
    entry["url"] = util::maskUrlCredentials(pageOf(review.Number));
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace gorv::review
