// Multi-repo code reviews: one child review per repository, acted on as a whole.
#include "ids.hpp"
#include "reviews.hpp"

namespace gorv::standin {
namespace {

// Only parents of the caller's project are listed. A parent's children are written out just when
// include names code_reviews, and the project is expanded just when expand names it.
Reply listMultiCodeReviews(State& state, ApiCall& call) {
  Project* project = callerProject(call);
  if (project == nullptr) {
    return projectNotFound(call);
  }
  auto filter = readFilter(call);
  if (!filter) {
    return refuse(filter.error());
  }
  // The client may send the child filters of an earlier call along; they do
  // not apply to the parents.
  filter->type.reset();
  auto expand = readExpand(call);
  auto include = splitList(call.query("include"));
  // Absent or unrelated include values leave this false, and multiCodeReviewJson is then told to
  // leave the children out.
  bool withChildren = std::find(include.begin(), include.end(), "code_reviews") != include.end();
  OrderedJson list = OrderedJson::array();
  for (const auto& review : project->multiCodeReviews) {
    if (filter->matches(review)) {
      list.push_back(state.multiCodeReviewJson(*call.caller.company, *project, review,
                                               expand.count("project") > 0, withChildren));
    }
  }
  return Reply::json(200, results(std::move(list)));
}

// Everything the request says is checked first, and only then are numbers taken and reviews
// stored. A refused request therefore leaves the project and its counters as they were.
Reply createMultiCodeReview(State& state, ApiCall& call) {
  Project* project = callerProject(call);
  if (project == nullptr) {
    return projectNotFound(call);
  }
  if (state.authMethod != "zelta") {
    return Reply::error(422, "Multi-repo code reviews need Mave authentication.");
  }
  auto doc = objectMember(call.body, "multi_code_review");
  if (!doc) {
    return Reply::error(422, doc.error());
  }
  auto title = textMember(**doc, "title");
  auto description = textMember(**doc, "description");
  auto projectName = textMember(**doc, "project");
  // The three results are dereferenced further down, so an error in one of them has to end the
  // request here.
  for (const auto* member : {&title, &description, &projectName}) {
    if (!*member) {
      return Reply::error(422, member->error());
    }
  }
  if (title->empty()) {
    return Reply::error(422, "Title can't be blank.");
  }
  // The body repeats the project that the path already names, and the two must agree exactly,
  // including upper and lower case.
  if (*projectName != project->shortName) {
    return Reply::error(422, "project must name project " + project->shortName + ".");
  }
  auto children = (*doc)->find("new_code_reviews");
  if (children == (*doc)->end() || !children->is_array() || children->empty()) {
    return Reply::error(422, "new_code_reviews must list at least one code review.");
  }
  // Branches are collected for the whole list before anything is created, so a bad third entry
  // cannot leave two children behind.
  std::vector<ReviewBranches> allBranches;
  for (const auto& child : *children) {
    auto branches = readReviewBranches(state, *project, child);
    if (!branches) {
      return refuse(branches.error());
    }
    allBranches.push_back(*branches);
  }

  MultiCodeReview multi;
  // Parents and children count separately. With nextMultiNumber 4 and nextReviewNumber 10, two
  // entries give parent 4 with children 10 and 11, both carrying multiNumber 4, and leave the
  // counters at 5 and 12.
  multi.number = project->nextMultiNumber++;
  multi.uuid = newUuid();
  multi.title = *title;
  multi.description = *description;
  multi.creator = call.caller.user->login;
  for (const auto& branches : allBranches) {
    CodeReview child;
    child.number = project->nextReviewNumber++;
    child.uuid = newUuid();
    child.repository = branches.repository;
    // Children share the title, description and creator of the parent; only repository and
    // branches differ between them.
    child.title = *title;
    child.description = *description;
    child.headBranch = branches.headBranch;
    child.baseBranch = branches.baseBranch;
    child.creator = multi.creator;
    child.multiNumber = multi.number;
    // The parent keeps numbers, not pointers, and multiCodeReviewAction looks them up again. The
    // number is read before the child is moved away on the next line.
    multi.children.push_back(child.number);
    project->codeReviews.push_back(std::move(child));
  }
  // This stores a copy, because the reply below is still built from the local object.
  project->multiCodeReviews.push_back(multi);
  return Reply::json(201,
                     state.multiCodeReviewJson(*call.caller.company, *project, multi, true, true));
}

// The parent's state decides what is allowed: open can become merged or closed, and merged can
// become reverted. Closed and reverted parents accept none of the three actions.
Reply multiCodeReviewAction(State& state, ApiCall& call) {
  Project* project = callerProject(call);
  if (project == nullptr) {
    return projectNotFound(call);
  }
  const std::string& action = call.path.at("action");
  // The action is checked before the number, so an unknown action gets its own 404 even when the
  // review does not exist either.
  if (action != "merge" && action != "revert" && action != "close") {
    return Reply::error(404, "Unknown action " + action + ".");
  }
  // Text that is not a number ends in the same 404 as a number that is not in use, quoted as the
  // client sent it.
  auto number = parseNumber(call.path.at("number"));
  MultiCodeReview* multi = number ? project->findMultiCodeReview(*number) : nullptr;
  if (multi == nullptr) {
    return Reply::error(404, "Multi-repo code review %" + call.path.at("number") + " not found.");
  }
  // The object is demanded for all three actions, although only merge reads settings from it.
  auto doc = objectMember(call.body, "multi_code_review");
  if (!doc) {
    return Reply::error(422, doc.error());
  }
  std::string label = "Multi-repo code review %" + std::to_string(multi->number);
  std::vector<CodeReview*> children;
  // Numbers are resolved once into pointers, which the loops below use. A number that finds no
  // review is passed over.
  for (int childNumber : multi->children) {
    if (CodeReview* child = project->findCodeReview(childNumber)) {
      children.push_back(child);
    }
  }
  if (action == "merge") {
    // One set of settings is read for the whole group and handed to each child's merge. Bad
    // settings are reported before a wrong state is.
    auto settings = readMergeSettings(**doc);
    if (!settings) {
      return refuse(settings.error());
    }
    if (multi->state != "open") {
      return Reply::error(422, label + " is " + multi->state + " and cannot be merged.");
    }
    // All or nothing: every child is checked before the first one is merged.
    for (CodeReview* child : children) {
      if (auto ok = checkMergeable(state, *project, *child); !ok) {
        return refuse(ok.error());
      }
    }
    for (CodeReview* child : children) {
      if (auto ok = mergeReview(state, *project, *child, *settings); !ok) {
        return refuse(ok.error());
      }
    }
    // The parent changes state only after the loop has run to its end; an error inside the loop
    // returns earlier.
    multi->state = "merged";
  } else if (action == "revert") {
    // Only a merged parent passes, so a second revert is refused because the first one left the
    // state at reverted.
    if (multi->state != "merged") {
      return Reply::error(422, label + " has not been merged, so it cannot be reverted.");
    }
    for (CodeReview* child : children) {
      if (auto ok = revertReview(state, *project, *child); !ok) {
        return refuse(ok.error());
      }
    }
    multi->state = "reverted";
  } else {
    if (multi->state != "open") {
      return Reply::error(422, label + " is " + multi->state + " and cannot be closed.");
    }
    // Closing just sets the state and has no step that can fail, so unlike the other two actions
    // it needs no error path.
    for (CodeReview* child : children) {
      child->state = "closed";
    }
    multi->state = "closed";
  }
  return Reply::json(200,
                     state.multiCodeReviewJson(*call.caller.company, *project, *multi, true, true));
}

}  // namespace

void addMultiCodeReviewRoutes(std::vector<Route>& routes) {
  routes.push_back(
      {"GET", "projects/{project}/multi_code_reviews", Access::Account, listMultiCodeReviews});
  routes.push_back(
      {"POST", "projects/{project}/multi_code_reviews", Access::Account, createMultiCodeReview});
  routes.push_back({"PUT", "projects/{project}/multi_code_reviews/{number}/actions/{action}",
                    Access::Account, multiCodeReviewAction});
}

}  // namespace gorv::standin
