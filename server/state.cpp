/*
 * Holds the working parts of the in-memory state: lookups by name, key checks, creation of
 * repositories and the JSON documents built from the records. Records sit in nested vectors, from
 * companies down to projects with their repositories and reviews, and the find functions hand out
 * pointers into them, so adding to a vector can leave earlier pointers dangling. A new repository
 * goes through the GitStore first and is recorded only on success. Merge states are not stored:
 * mergeState asks git about open reviews each time. Nothing here locks the mutex, so the caller
 * has to hold it.
 */
#include "state.hpp"

#include <algorithm>

#include "ids.hpp"

namespace gorv::standin {

// The length limit counts bytes, and the first character is tested apart from the rest because "."
// and "-" are allowed further on: "a.b-1" passes, while ".git", "-x" and "" fail.
bool validShortName(const std::string& name) {
  if (name.empty() || name.size() > 100 || name.front() == '.' || name.front() == '-') {
    return false;
  }
  // Explicit ASCII ranges keep the result independent of the locale. A slash is not among them, so
  // a valid name adds just one level to a path.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

Repository* Project::findRepository(const std::string& shortName) {
  for (auto& repository : repositories) {
    if (repository.shortName == shortName) {
      return &repository;
    }
  }
  return nullptr;
}

CodeReview* Project::findCodeReview(int number) {
  for (auto& review : codeReviews) {
    if (review.number == number) {
      return &review;
    }
  }
  return nullptr;
}

MultiCodeReview* Project::findMultiCodeReview(int number) {
  for (auto& review : multiCodeReviews) {
    if (review.number == number) {
      return &review;
    }
  }
  return nullptr;
}

User* Company::findUser(const std::string& login) {
  for (auto& user : users) {
    if (user.login == login) {
      return &user;
    }
  }
  return nullptr;
}

// Both spellings are tested on each project in turn, so the first project that matches either way
// wins; a short name has no priority over a UUID.
Project* Company::findProject(const std::string& shortNameOrUuid) {
  for (auto& project : projects) {
    if (project.shortName == shortNameOrUuid || project.uuid == shortNameOrUuid) {
      return &project;
    }
  }
  return nullptr;
}

State::State(GitStore& git, std::string instanceUrl)
    : git_(git), instanceUrl_(std::move(instanceUrl)) {}

Company* State::findCompany(const std::string& shortName) {
  for (auto& company : companies) {
    if (company.shortName == shortName) {
      return &company;
    }
  }
  return nullptr;
}

// Account keys are tried before API keys. An account key yields the Caller stored with it, whereas
// an API key holds only names, which are looked up again on each call.
std::optional<Caller> State::authenticate(const std::string& key) {
  // An empty key is turned away before the comparisons, so a record with an empty key can never
  // match.
  if (key.empty()) {
    return std::nullopt;
  }
  for (const auto& [accountKey, owner] : accountKeys) {
    if (accountKey == key) {
      return owner;
    }
  }
  for (const auto& apiKey : apiKeys) {
    if (apiKey.key == key && !apiKey.revoked) {
      Company* company = findCompany(apiKey.company);
      User* user = company ? company->findUser(apiKey.login) : nullptr;
      // A key whose company or user cannot be found does not authenticate; the search moves on to
      // the next key.
      if (user != nullptr) {
        return Caller{company, user};
      }
    }
  }
  return std::nullopt;
}

std::string State::createAccountKey(const Caller& caller) {
  std::string key = newSecret(20);
  // Each call adds one more key and leaves the caller's earlier ones valid. The stored Caller
  // points at a company and a user, so those records must stay in place as long as the key is in
  // use.
  accountKeys.emplace_back(key, caller);
  return key;
}

ApiKey& State::createApiKey(const Caller& caller, const std::string& title) {
  apiKeys.push_back(
      ApiKey{newUuid(), title, newSecret(24), caller.company->shortName, caller.user->login});
  // The reference points into apiKeys and holds only until the next key is added.
  return apiKeys.back();
}

// With data directory "/data", company "acme", project "web" and repository "api" this gives
// "/data/acme/web/api.git".
std::string State::repositoryDir(const Company& company, const Project& project,
                                 const Repository& repository) const {
  return git_.dataDir() + "/" + company.shortName + "/" + project.shortName + "/" +
         repository.shortName + ".git";
}

// Works on its own copy of the seed, fills in what is left out, creates the repository through git
// and appends the record last. A git failure therefore leaves the project's list as it was.
Outcome<Repository*> State::addRepository(Company& company, Project& project, RepositorySeed seed) {
  Repository& repository = seed.repository;
  if (repository.uuid.empty()) {
    repository.uuid = newUuid();
  }
  // The directory follows from the names, so a gitDir already set in the seed is overwritten.
  repository.gitDir = repositoryDir(company, project, repository);
  FileList files = seed.files;
  // A generated manifest takes the place of any files in the seed. It is built before this
  // repository joins the project, so it lists just the repositories added earlier; later additions
  // do not change the committed text.
  if (seed.generateManifest) {
    files = {{"manifest.json", manifestText(company, project)}};
  } else if (files.empty()) {
    files = {{"README.md", "# " + repository.shortName + "\n"}};
  }
  std::vector<BranchSeed> branches = seed.branches;
  for (auto& branch : branches) {
    if (branch.message.empty()) {
      branch.message = "Work on " + branch.name;
    }
    // Message and files are defaulted separately. A branch "fix" with neither gets the message
    // "Work on fix" and one file, "fix.txt".
    if (branch.files.empty()) {
      branch.files = {{branch.name + ".txt", "Work on " + branch.name + "\n"}};
    }
  }
  auto created = git_.createRepository(repository.gitDir, repository.defaultBranch, files,
                                       "Initial commit", branches);
  if (!created) {
    return failure(created.error());
  }
  project.repositories.push_back(std::move(repository));
  return &project.repositories.back();
}

// The ordered JSON type writes members in the order they are assigned here, so moving a line
// changes the text of the file.
std::string State::manifestText(const Company& company, const Project& project) const {
  OrderedJson manifest;
  manifest["version"] = "1";
  manifest["instance"] = {{"url", instanceUrl_}};
  manifest["company"] = {{"short_name", company.shortName}, {"uuid", company.uuid}};
  manifest["project"] = {{"short_name", project.shortName}, {"uuid", project.uuid}};
  manifest["repositories"] = OrderedJson::array();
  for (const auto& repository : project.repositories) {
    // Manifest and wiki repositories are left out, as is a record with no git directory, since
    // both URLs below are made from that directory.
    if (repository.kind() == "manifest" || repository.kind() == "wiki" ||
        repository.gitDir.empty()) {
      continue;
    }
    OrderedJson entry;
    entry["short_name"] = repository.shortName;
    entry["uuid"] = repository.uuid;
    entry["path"] = repository.shortName;
    entry["ssh_url"] = repository.gitDir;
    // A shared file never carries credentials.
    entry["http_url"] = "file://" + repository.gitDir;
    entry["default_branch"] = repository.defaultBranch;
    manifest["repositories"].push_back(std::move(entry));
  }
  return manifest.dump(2);
}

OrderedJson State::projectJson(const Company& company, const Project& project) const {
  OrderedJson json;
  json["short_name"] = project.shortName;
  json["uuid"] = project.uuid;
  json["name"] = project.name;
  json["company"] = company.shortName;
  json["depot"] = project.depot;
  json["automatic_depot_creation"] = project.automaticDepotCreation;
  return json;
}

OrderedJson State::repositoryJson(const Repository& repository) const {
  OrderedJson json;
  json["short_name"] = repository.shortName;
  json["uuid"] = repository.uuid;
  json["type"] = repository.type;
  json["zelta_path"] = repository.zeltaPath;
  json["ssh_url"] = repository.gitDir;
  std::string userInfo = repository.httpUserInfo.empty() ? "" : repository.httpUserInfo + "@";
  json["http_url"] = "file://" + userInfo + repository.gitDir;
  json["default_base_branch"] = repository.defaultBranch;
  // Set to an object first, so a repository without properties shows {} and not a missing member.
  json["properties"] = OrderedJson::object();
  for (const auto& [name, value] : repository.properties) {
    json["properties"][name] = value;
  }
  return json;
}

// A review that is not open answers with its own state and costs no git work. For an open one, a
// missing repository and a missing branch both come out as "broken".
std::string State::mergeState(Project& project, const CodeReview& review) {
  if (review.state != "open") {
    return review.state;
  }
  Repository* repository = project.findRepository(review.repository);
  if (repository == nullptr) {
    return "broken";
  }
  switch (git_.checkMerge(repository->gitDir, review.baseBranch, review.headBranch)) {
    case MergeCheck::Clean:
      return "mergeable";
    case MergeCheck::Conflict:
      return "conflict";
    case MergeCheck::MissingBranch:
      break;
  }
  return "broken";
}

// The first child that is not "mergeable" decides, in the order of the list: children that are
// mergeable, in conflict and broken give "conflict". A child that is no longer open passes on its
// own state, and an open review without children is "mergeable".
std::string State::mergeState(Project& project, const MultiCodeReview& review) {
  if (review.state != "open") {
    return review.state;
  }
  for (int number : review.children) {
    const CodeReview* child = project.findCodeReview(number);
    std::string childState = child ? mergeState(project, *child) : "broken";
    if (childState != "mergeable") {
      return childState;
    }
  }
  return "mergeable";
}

// The names in expand choose the nested documents; unknown names are ignored, and a repository
// that cannot be found is simply left out.
OrderedJson State::codeReviewJson(const Company& company, Project& project,
                                  const CodeReview& review, const std::set<std::string>& expand) {
  OrderedJson json;
  json["id"] = review.number;
  json["uuid"] = review.uuid;
  json["title"] = review.title;
  json["description"] = review.description;
  json["head_branch"] = review.headBranch;
  json["base_branch"] = review.baseBranch;
  json["state"] = review.state;
  json["merge_state"] = mergeState(project, review);
  // A multiNumber of 0 means the review has no parent.
  json["code_review_type"] = review.multiNumber == 0 ? "standalone" : "child";
  json["creator"] = review.creator;
  if (expand.count("project") > 0) {
    json["project"] = projectJson(company, project);
  }
  if (expand.count("repository") > 0) {
    if (const Repository* repository = project.findRepository(review.repository)) {
      json["repository"] = repositoryJson(*repository);
    }
  }
  if (expand.count("multi_code_review") > 0 && review.multiNumber != 0) {
    if (const MultiCodeReview* parent = project.findMultiCodeReview(review.multiNumber)) {
      // The parent is rendered without its children. With them, each child would be rendered again
      // inside its own parent.
      json["multi_code_review"] = multiCodeReviewJson(company, project, *parent, false, false);
    }
  }
  return json;
}

OrderedJson State::multiCodeReviewJson(const Company& company, Project& project,
                                       const MultiCodeReview& review, bool expandProject,
                                       bool includeChildren) {
  OrderedJson json;
  json["id"] = review.number;
  json["uuid"] = review.uuid;
  json["title"] = review.title;
  json["description"] = review.description;
  json["state"] = review.state;
  json["merge_state"] = mergeState(project, review);
  json["creator"] = review.creator;
  if (expandProject) {
    json["project"] = projectJson(company, project);
  }
  if (includeChildren) {
    json["code_reviews"] = OrderedJson::array();
    for (int number : review.children) {
      // A child number without a record is skipped here, though mergeState above reports it as
      // "broken" while the parent is open.
      if (const CodeReview* child = project.findCodeReview(number)) {
        // The set leaves out "multi_code_review", which keeps a child from rendering its parent
        // again.
        json["code_reviews"].push_back(
            codeReviewJson(company, project, *child, {"project", "repository"}));
      }
    }
  }
  return json;
}

// Reports stored values only and does no git work, so reviews show their state but no merge state.
// API keys appear without the key itself, and account keys only as a count.
OrderedJson State::summary() const {
  OrderedJson json;
  json["instance_url"] = instanceUrl_;
  json["auth_method"] = authMethod;
  // Each list is created as an array before it is filled, so an empty one is written as [] and not
  // null.
  json["api_keys"] = OrderedJson::array();
  for (const auto& key : apiKeys) {
    json["api_keys"].push_back({{"id", key.id},
                                {"title", key.title},
                                {"company", key.company},
                                {"login", key.login},
                                {"revoked", key.revoked}});
  }
  json["account_sessions"] = accountKeys.size();
  json["bots"] = OrderedJson::array();
  for (const auto& bot : bots) {
    json["bots"].push_back({{"short_name", bot.shortName}, {"company", bot.company}});
  }
  json["companies"] = OrderedJson::array();
  for (const auto& company : companies) {
    OrderedJson companyJson{{"short_name", company.shortName}, {"uuid", company.uuid}};
    companyJson["projects"] = OrderedJson::array();
    for (const auto& project : company.projects) {
      // Inside this loop the name refers to the local document and hides the projectJson method,
      // whose members differ.
      OrderedJson projectJson{{"short_name", project.shortName}, {"uuid", project.uuid}};
      projectJson["repositories"] = OrderedJson::array();
      for (const auto& repository : project.repositories) {
        projectJson["repositories"].push_back({{"short_name", repository.shortName},
                                               {"uuid", repository.uuid},
                                               {"type", repository.type},
                                               {"kind", repository.kind()},
                                               {"git_dir", repository.gitDir}});
      }
      projectJson["code_reviews"] = OrderedJson::array();
      for (const auto& review : project.codeReviews) {
        projectJson["code_reviews"].push_back({{"id", review.number},
                                               {"repository", review.repository},
                                               {"head_branch", review.headBranch},
                                               {"base_branch", review.baseBranch},
                                               {"state", review.state},
                                               {"multi_code_review", review.multiNumber}});
      }
      projectJson["multi_code_reviews"] = OrderedJson::array();
      for (const auto& review : project.multiCodeReviews) {
        projectJson["multi_code_reviews"].push_back(
            {{"id", review.number}, {"state", review.state}, {"code_reviews", review.children}});
      }
      companyJson["projects"].push_back(std::move(projectJson));
    }
    json["companies"].push_back(std::move(companyJson));
  }
  return json;
}

}  // namespace gorv::standin
