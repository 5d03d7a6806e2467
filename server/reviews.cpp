/*
 * Turns request bodies and queries into checked values and moves a review between the states open,
 * merged, closed and reverted. The readers and actions return a tl::expected, so a route gets
 * either its result or a Refusal, which refuse() turns into the reply. The moves are open to
 * merged or closed, merged to reverted, and closed back to open; no function here takes a review
 * out of reverted. An action changes the review only after its checks and its git step have
 * succeeded, so a refused action leaves the record as it was.
 */
#include "reviews.hpp"

namespace gorv::standin {
namespace {

// The returned tl::unexpected converts to tl::expected<T, Refusal> for any T, so the same helper
// serves functions with different result types.
tl::unexpected<Refusal> refusal(int status, std::string message) {
  return tl::unexpected<Refusal>(Refusal{status, std::move(message)});
}

std::string label(const CodeReview& review) {
  return "Code review !" + std::to_string(review.number);
}

}  // namespace

Reply refuse(const Refusal& refusal) {
  return Reply::error(refusal.status, refusal.message);
}

tl::expected<ReviewBranches, Refusal> readReviewBranches(State& state, Project& project,
                                                         const Json& object) {
  if (!object.is_object()) {
    return refusal(422, "Every code review must be an object.");
  }
  ReviewBranches branches;
  // Each target points at a field of branches, so one loop both checks and fills them. The order
  // of the list decides which error is reported when several fields are bad.
  for (auto [key, target] : {std::pair{"repository", &branches.repository},
                             std::pair{"head_branch", &branches.headBranch},
                             std::pair{"base_branch", &branches.baseBranch}}) {
    auto value = textMember(object, key);
    if (!value) {
      return refusal(422, value.error());
    }
    if (value->empty()) {
      return refusal(422, std::string(key) + " can't be blank.");
    }
    *target = *value;
  }
  // The two type members are only checked. They are not part of the result, because "branch" is
  // the one value accepted.
  for (const char* key : {"head_branch_type", "base_branch_type"}) {
    auto value = textMember(object, key);
    if (!value) {
      return refusal(422, value.error());
    }
    if (*value != "branch") {
      return refusal(422, std::string(key) + " must be \"branch\".");
    }
  }
  Repository* repository = project.findRepository(branches.repository);
  if (repository == nullptr) {
    return refusal(422, "Repository " + branches.repository + " not found in project " +
                            project.shortName + ".");
  }
  // validBranchName comes first, so branchExists is asked only about names that passed it. Both
  // failures give the same message.
  for (const auto& branch : {branches.headBranch, branches.baseBranch}) {
    if (!state.git().validBranchName(branch) ||
        !state.git().branchExists(repository->gitDir, branch)) {
      return refusal(
          422, "Branch " + branch + " does not exist in repository " + branches.repository + ".");
    }
  }
  // Tested after the lookup, so the same unknown name given twice is reported as missing, not as
  // identical.
  if (branches.headBranch == branches.baseBranch) {
    return refusal(422, "The source and the destination branches are the same.");
  }
  return branches;
}

// An unset filter matches everything, and the set ones must all agree. The type is derived from
// multiNumber: 0 gives "standalone", 7 gives "child".
bool ReviewFilter::matches(const CodeReview& review) const {
  std::string reviewType = review.multiNumber == 0 ? "standalone" : "child";
  return (!state || review.state == *state) && (!type || reviewType == *type) &&
         (!number || review.number == *number) && (!creator || review.creator == *creator);
}

// The type filter is not consulted here, so it never narrows a list of multi-repo reviews.
bool ReviewFilter::matches(const MultiCodeReview& review) const {
  return (!state || review.state == *state) && (!number || review.number == *number) &&
         (!creator || review.creator == *creator);
}

// "all" leaves a filter unset. An unknown state or type is not refused; it simply matches no
// single review. Only a bad id makes this fail.
tl::expected<ReviewFilter, Refusal> readFilter(const ApiCall& call) {
  ReviewFilter filter;
  if (call.hasQuery("state") && call.query("state") != "all") {
    filter.state = call.query("state");
  }
  if (call.hasQuery("code_review_type") && call.query("code_review_type") != "all") {
    filter.type = call.query("code_review_type");
  }
  if (call.hasQuery("id")) {
    filter.number = parseNumber(call.query("id"));
    // An empty number means "no filter" to matches(), so without this refusal a malformed id would
    // list every review.
    if (!filter.number) {
      return refusal(400, "id must be a number.");
    }
  }
  if (call.hasQuery("creator")) {
    filter.creator = call.query("creator");
  }
  return filter;
}

std::set<std::string> readExpand(const ApiCall& call) {
  auto parts = splitList(call.query("expand"));
  return {parts.begin(), parts.end()};
}

tl::expected<MergeSettings, Refusal> readMergeSettings(const Json& object) {
  MergeSettings settings;
  auto method = textMember(object, "merge_method", "merge");
  if (!method) {
    return refusal(422, method.error());
  }
  if (*method != "merge" && *method != "squash" && *method != "rebase") {
    return refusal(422, "Merge method " + *method + " is not supported.");
  }
  settings.method = *method;
  auto deleteBranch = textFlagMember(object, "delete_branch", false);
  if (!deleteBranch) {
    return refusal(422, deleteBranch.error());
  }
  settings.deleteBranch = *deleteBranch;
  return settings;
}

// The stored state is tested first, so state.mergeState is asked only about an open review. Any
// answer other than "mergeable" or "conflict" is reported as a missing branch.
tl::expected<void, Refusal> checkMergeable(State& state, Project& project,
                                           const CodeReview& review) {
  if (review.state == "merged") {
    return refusal(422, label(review) + " has already been merged.");
  }
  if (review.state == "closed") {
    return refusal(422, label(review) + " is closed and cannot be merged.");
  }
  if (review.state != "open") {
    return refusal(422, label(review) + " is " + review.state + " and cannot be merged.");
  }
  std::string mergeState = state.mergeState(project, review);
  if (mergeState == "conflict") {
    return refusal(422, label(review) + " cannot be merged because of conflicts.");
  }
  if (mergeState != "mergeable") {
    return refusal(422, label(review) + " cannot be merged: a branch no longer exists.");
  }
  return {};
}

// Runs checkMergeable itself, so a caller need not do so first.
tl::expected<void, Refusal> mergeReview(State& state, Project& project, CodeReview& review,
                                        const MergeSettings& settings) {
  if (auto ok = checkMergeable(state, project, review); !ok) {
    return ok;
  }
  Repository* repository = project.findRepository(review.repository);
  // For review 7 from fix into master the subject is "Merge branch 'fix' into 'master'", then a
  // blank line and "See code review !7."
  std::string message = "Merge branch '" + review.headBranch + "' into '" + review.baseBranch +
                        "'\n\nSee code review !" + std::to_string(review.number) + ".";
  auto merged = state.git().merge(repository->gitDir, review.baseBranch, review.headBranch,
                                  settings.method, message);
  if (!merged) {
    return refusal(422, label(review) + " could not be merged: " + merged.error() + ".");
  }
  // revertReview hands this record back to git, so it must be stored together with the merged
  // state.
  review.merged = *merged;
  review.state = "merged";
  // The default branch is kept even when deletion was asked for. The result of the deletion is
  // dropped, because the merge has already happened and is still reported as done.
  if (settings.deleteBranch && review.headBranch != repository->defaultBranch) {
    (void)state.git().deleteBranch(repository->gitDir, review.headBranch);
  }
  return {};
}

// Works from the base branch and the stored merge record, not from the head branch, which the
// merge may have deleted. If git fails, the state stays merged and the call can be repeated.
tl::expected<void, Refusal> revertReview(State& state, Project& project, CodeReview& review) {
  if (review.state != "merged") {
    return refusal(422, label(review) + " has not been merged, so it cannot be reverted.");
  }
  Repository* repository = project.findRepository(review.repository);
  auto reverted = state.git().revert(repository->gitDir, review.baseBranch, review.merged);
  if (!reverted) {
    return refusal(422, label(review) + " could not be reverted: " + reverted.error() + ".");
  }
  review.state = "reverted";
  return {};
}

tl::expected<void, Refusal> closeReview(CodeReview& review) {
  if (review.state != "open") {
    return refusal(422, label(review) + " is " + review.state + " and cannot be closed.");
  }
  review.state = "closed";
  return {};
}

tl::expected<void, Refusal> reopenReview(CodeReview& review) {
  if (review.state != "closed") {
    return refusal(422, label(review) + " is " + review.state + " and cannot be reopened.");
  }
  review.state = "open";
  return {};
}

}  // namespace gorv::standin
