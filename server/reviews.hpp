// Rules of code reviews shared by single and multi-repo reviews: what a new
// review needs, and what each action does to state and git.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "api.hpp"

namespace gorv::standin {

// A refusal: the status and the api_message to answer with.
struct Refusal {
  int status;
  std::string message;
};

// The branches and repository of a new review, checked against git.
struct ReviewBranches {
  std::string repository;
  std::string headBranch;
  std::string baseBranch;
};

// Reads one review's repository and branches from a request body object.
tl::expected<ReviewBranches, Refusal> readReviewBranches(State& state, Project& project,
                                                         const Json& object);

// Filters of the listing calls, read from the query.
struct ReviewFilter {
  std::optional<std::string> state;  // absent or "all": any state
  std::optional<std::string> type;   // "standalone" or "child"; absent or "all": any
  std::optional<int> number;
  std::optional<std::string> creator;

  bool matches(const CodeReview& review) const;
  bool matches(const MultiCodeReview& review) const;
};
tl::expected<ReviewFilter, Refusal> readFilter(const ApiCall& call);
std::set<std::string> readExpand(const ApiCall& call);

// The merge settings of a merge action body.
struct MergeSettings {
  std::string method = "merge";
  bool deleteBranch = false;
};
tl::expected<MergeSettings, Refusal> readMergeSettings(const Json& object);

// Each action checks the review's state first; `check` only checks.
tl::expected<void, Refusal> checkMergeable(State& state, Project& project,
                                           const CodeReview& review);
tl::expected<void, Refusal> mergeReview(State& state, Project& project, CodeReview& review,
                                        const MergeSettings& settings);
tl::expected<void, Refusal> revertReview(State& state, Project& project, CodeReview& review);
tl::expected<void, Refusal> closeReview(CodeReview& review);
tl::expected<void, Refusal> reopenReview(CodeReview& review);

Reply refuse(const Refusal& refusal);

}  // namespace gorv::standin
