// Code reviews of one repository: listing, creating and the four actions.
#include "ids.hpp"
#include "reviews.hpp"

namespace gorv::standin {
namespace {

// The project is resolved before the query is read, so an unknown project is reported even when
// the filter is bad too. Children of multi-repo reviews are listed as well unless the type filter
// excludes them.
Reply listCodeReviews(State& state, ApiCall& call) {
  Project* project = callerProject(call);
  if (project == nullptr) {
    return projectNotFound(call);
  }
  auto filter = readFilter(call);
  if (!filter) {
    return refuse(filter.error());
  }
  auto expand = readExpand(call);
  OrderedJson list = OrderedJson::array();
  for (const auto& review : project->codeReviews) {
    if (filter->matches(review)) {
      list.push_back(state.codeReviewJson(*call.caller.company, *project, review, expand));
    }
  }
  return Reply::json(200, results(std::move(list)));
}

// The caller's reviews across the projects of the company.
Reply listMyCodeReviews(State& state, ApiCall& call) {
  auto filter = readFilter(call);
  if (!filter) {
    return refuse(filter.error());
  }
  // Overwrites any creator from the query, so the list holds the caller's own reviews whatever was
  // asked for.
  filter->creator = call.caller.user->login;
  auto expand = readExpand(call);
  // Kept apart from the value so that an empty project_id still counts as a filter. The id may be
  // a short name or a uuid, and one that matches no project gives an empty list, not an error.
  bool byProject = call.hasQuery("project_id");
  std::string projectId = call.query("project_id");
  OrderedJson list = OrderedJson::array();
  for (auto& project : call.caller.company->projects) {
    if (byProject && project.shortName != projectId && project.uuid != projectId) {
      continue;
    }
    for (const auto& review : project.codeReviews) {
      if (filter->matches(review)) {
        list.push_back(state.codeReviewJson(*call.caller.company, project, review, expand));
      }
    }
  }
  return Reply::json(200, results(std::move(list)));
}

// Every check comes before the first change, so a refused request neither uses up a number nor
// leaves a record behind.
Reply createCodeReview(State& state, ApiCall& call) {
  Project* project = callerProject(call);
  if (project == nullptr) {
    return projectNotFound(call);
  }
  auto doc = objectMember(call.body, "code_review");
  if (!doc) {
    return Reply::error(422, doc.error());
  }
  auto title = textMember(**doc, "title");
  auto description = textMember(**doc, "description");
  if (!title || !description) {
    return Reply::error(422, !title ? title.error() : description.error());
  }
  if (title->empty()) {
    return Reply::error(422, "Title can't be blank.");
  }
  auto branches = readReviewBranches(state, *project, **doc);
  if (!branches) {
    return refuse(branches.error());
  }
  // Only an open review blocks a new one, so the same branches can be proposed again after a merge
  // or a close. Direction counts: fix into master and master into fix are different reviews.
  for (const auto& other : project->codeReviews) {
    if (other.state == "open" && other.repository == branches->repository &&
        other.headBranch == branches->headBranch && other.baseBranch == branches->baseBranch) {
      return Reply::error(422, "Code review !" + std::to_string(other.number) +
                                   " is already open for these branches.");
    }
  }
  CodeReview review;
  // Takes the current number and then advances it: a new project gives !1 and keeps 2 for the next
  // review.
  review.number = project->nextReviewNumber++;
  review.uuid = newUuid();
  review.repository = branches->repository;
  review.title = *title;
  review.description = *description;
  review.headBranch = branches->headBranch;
  review.baseBranch = branches->baseBranch;
  review.creator = call.caller.user->login;
  // The list receives a copy, and the reply below is built from the local record. Growing the
  // vector may move its elements, so pointers from findCodeReview must not be kept across this
  // call.
  project->codeReviews.push_back(review);
  return Reply::json(
      201, state.codeReviewJson(*call.caller.company, *project, review, {"project", "repository"}));
}

// Errors are found in the order project, action, number, body, multi-repo membership, and last the
// rules of the action itself.
Reply codeReviewAction(State& state, ApiCall& call) {
  Project* project = callerProject(call);
  if (project == nullptr) {
    return projectNotFound(call);
  }
  const std::string& action = call.path.at("action");
  // Unknown names end here, which is why the last branch below can assume "reopen" without testing
  // for it.
  if (action != "merge" && action != "revert" && action != "close" && action != "reopen") {
    return Reply::error(404, "Unknown action " + action + ".");
  }
  auto number = parseNumber(call.path.at("number"));
  // A text that is no number and a number nobody has both end as null and share one 404, which
  // quotes the path as it was sent.
  CodeReview* review = number ? project->findCodeReview(*number) : nullptr;
  if (review == nullptr) {
    return Reply::error(404, "Code review !" + call.path.at("number") + " not found.");
  }
  auto doc = objectMember(call.body, "code_review");
  if (!doc) {
    return Reply::error(422, doc.error());
  }
  // A child is refused for all four actions. Review 4 of multi-repo review 2 is named as !4 and %2
  // in the message.
  if (review->multiNumber != 0) {
    return Reply::error(422, "Code review !" + std::to_string(review->number) +
                                 " is part of multi-repo code review %" +
                                 std::to_string(review->multiNumber) +
                                 "; act on the multi-repo code review instead.");
  }
  // Starts out as success, and exactly one branch below replaces it. The actions edit the review
  // in the project's list through the pointer, so the final JSON shows the new state.
  tl::expected<void, Refusal> done;
  if (action == "merge") {
    // Only merging reads settings; the other actions need the code_review object but do not look
    // inside it.
    auto settings = readMergeSettings(**doc);
    if (!settings) {
      return refuse(settings.error());
    }
    done = mergeReview(state, *project, *review, *settings);
  } else if (action == "revert") {
    done = revertReview(state, *project, *review);
  } else if (action == "close") {
    done = closeReview(*review);
  } else {
    done = reopenReview(*review);
  }
  if (!done) {
    return refuse(done.error());
  }
  return Reply::json(200, state.codeReviewJson(*call.caller.company, *project, *review,
                                               {"project", "repository"}));
}

}  // namespace

// One PUT route serves all four actions. The names in braces are the keys codeReviewAction looks
// up in call.path, so both sides must change together.
void addCodeReviewRoutes(std::vector<Route>& routes) {
  routes.push_back({"GET", "projects/{project}/code_reviews", Access::Account, listCodeReviews});
  routes.push_back({"POST", "projects/{project}/code_reviews", Access::Account, createCodeReview});
  routes.push_back({"PUT", "projects/{project}/code_reviews/{number}/actions/{action}",
                    Access::Account, codeReviewAction});
  routes.push_back({"GET", "account/code_reviews", Access::Account, listMyCodeReviews});
}

}  // namespace gorv::standin
