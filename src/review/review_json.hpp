// Code reviews and multi-repo code reviews as the JSON documents of --json.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "api/models.hpp"
#include "util/json.hpp"

namespace gorv::review {

// The page of a review, from its number.
using ReviewPageOf = std::function<std::string(long long)>;

// An array, one object per review in the given order: number, title,
// description, repository, source, destination, state, merge_state,
// multi_repo_code_review (the parent's number or null) and url.
util::OrderedJson codeReviewsJson(const std::vector<api::CodeReview>& reviews,
                                  const ReviewPageOf& pageOf);
// An array, one object per review: number, title, description, state,
// merge_state, code_reviews (the children's numbers) and url.
util::OrderedJson multiRepoCodeReviewsJson(const std::vector<api::MultiRepoCodeReview>& reviews,
                                           const ReviewPageOf& pageOf);

}  // namespace gorv::review
