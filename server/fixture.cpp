// Seeding the state from a fixture document:
//
// {
//   "instance_settings": {"auth_method": "zelta"},
//   "depots": [{"map": "//depot"}],
//   "companies": [{
//     "short_name": "acme", "uuid": "...", "name": "...",
//     "users": [{"login": "alice", "password": "...", "uuid": "...", "name": "...", "email":
//     "..."}], "api_keys": [{"login": "alice", "title": "GORV CLI Key", "key": "...", "id":
//     "..."}], "projects": [{
//       "short_name": "demo", "uuid": "...", "name": "...", "depot": "...",
//       "automatic_depot_creation": false, "members": ["alice"],
//       "repositories": [{
//         "short_name": "app", "uuid": "...", "type": "git", "zelta_path": "",
//         "default_branch": "master", "properties": {"kind": "manifest"},
//         "http_user_info": "user:password", "generate_manifest": true,
//         "files": {"README.md": "..."},
//         "branches": [{"name": "feature", "from": "master", "files": {...}, "message": "..."}]
//       }],
//       "code_reviews": [{"repository": "app", "title": "...", "description": "...",
//                         "head_branch": "feature", "base_branch": "master",
//                         "state": "open", "creator": "alice"}],
//       "multi_code_reviews": [{"title": "...", "description": "...", "state": "open",
//                               "creator": "alice", "code_reviews": [{"repository": "app",
//                               "head_branch": "feature", "base_branch": "master"}]}]
//     }]
//   }]
// }
//
// Every member but the short names, logins and passwords is optional; missing
// UUIDs are generated. Manifest repositories ("kind" "manifest") get a
// generated manifest.json unless "generate_manifest" is false.
#include <algorithm>

#include "ids.hpp"
#include "state.hpp"

namespace gorv::standin {
namespace {

std::string text(const Json& object, const char* key, const std::string& fallback = "") {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return fallback;
  }
  return it->get<std::string>();
}

bool flag(const Json& object, const char* key, bool fallback) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? fallback : it->get<bool>();
}

const Json& list(const Json& object, const char* key) {
  static const Json empty = Json::array();
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? empty : *it;
}

FileList files(const Json& object) {
  FileList result;
  auto it = object.find("files");
  if (it != object.end() && it->is_object()) {
    for (const auto& [path, content] : it->items()) {
      result.emplace_back(path, content.get<std::string>());
    }
  }
  return result;
}

Outcome<> requireName(const std::string& what, const std::string& name) {
  if (!validShortName(name)) {
    return failure("fixture: invalid " + what + " short name '" + name + "'");
  }
  return {};
}

}  // namespace

Outcome<> State::loadFixture(const Json& fixture) try {
  if (!fixture.is_object()) {
    return failure("fixture: the document is not a JSON object");
  }
  if (auto settings = fixture.find("instance_settings"); settings != fixture.end()) {
    authMethod = text(*settings, "auth_method", authMethod);
  }
  for (const auto& depot : list(fixture, "depots")) {
    depots.push_back(text(depot, "map"));
  }
  // Users and projects are referred to by pointer later, so every company is
  // in place before anything points into it.
  for (const auto& companyDoc : list(fixture, "companies")) {
    Company company;
    company.shortName = text(companyDoc, "short_name");
    if (auto ok = requireName("company", company.shortName); !ok) {
      return ok;
    }
    if (findCompany(company.shortName) != nullptr) {
      return failure("fixture: company " + company.shortName + " given twice");
    }
    company.uuid = text(companyDoc, "uuid", newUuid());
    company.name = text(companyDoc, "name", company.shortName);
    for (const auto& userDoc : list(companyDoc, "users")) {
      User user{text(userDoc, "login"), text(userDoc, "password"), text(userDoc, "uuid", newUuid()),
                text(userDoc, "name"), text(userDoc, "email")};
      if (user.login.empty() || user.password.empty()) {
        return failure("fixture: every user needs a login and a password");
      }
      company.users.push_back(std::move(user));
    }
    companies.push_back(std::move(company));
  }

  for (const auto& companyDoc : list(fixture, "companies")) {
    Company& company = *findCompany(text(companyDoc, "short_name"));
    for (const auto& keyDoc : list(companyDoc, "api_keys")) {
      std::string login = text(keyDoc, "login");
      if (company.findUser(login) == nullptr) {
        return failure("fixture: API key of unknown user '" + login + "'");
      }
      apiKeys.push_back(ApiKey{text(keyDoc, "id", newUuid()), text(keyDoc, "title", "Key"),
                               text(keyDoc, "key", newSecret(24)), company.shortName, login,
                               flag(keyDoc, "revoked", false)});
    }
    for (const auto& projectDoc : list(companyDoc, "projects")) {
      Project project;
      project.shortName = text(projectDoc, "short_name");
      if (auto ok = requireName("project", project.shortName); !ok) {
        return ok;
      }
      if (company.findProject(project.shortName) != nullptr) {
        return failure("fixture: project " + project.shortName + " given twice");
      }
      project.uuid = text(projectDoc, "uuid", newUuid());
      project.name = text(projectDoc, "name", project.shortName);
      project.depot = text(projectDoc, "depot");
      project.automaticDepotCreation = flag(projectDoc, "automatic_depot_creation", false);
      for (const auto& member : list(projectDoc, "members")) {
        project.members.push_back(member.get<std::string>());
      }
      company.projects.push_back(std::move(project));
    }
  }

  for (const auto& companyDoc : list(fixture, "companies")) {
    Company& company = *findCompany(text(companyDoc, "short_name"));
    for (const auto& projectDoc : list(companyDoc, "projects")) {
      Project& project = *company.findProject(text(projectDoc, "short_name"));
      // Manifest repositories list the others, so they are made last and the
      // fixture's order is restored afterwards.
      std::vector<RepositorySeed> plain;
      std::vector<RepositorySeed> manifests;
      std::vector<std::string> order;
      for (const auto& repoDoc : list(projectDoc, "repositories")) {
        RepositorySeed seed;
        Repository& repository = seed.repository;
        repository.shortName = text(repoDoc, "short_name");
        if (auto ok = requireName("repository", repository.shortName); !ok) {
          return ok;
        }
        repository.uuid = text(repoDoc, "uuid", newUuid());
        repository.type = text(repoDoc, "type", "git");
        repository.zeltaPath = text(repoDoc, "zelta_path");
        repository.defaultBranch = text(repoDoc, "default_branch", "master");
        repository.httpUserInfo = text(repoDoc, "http_user_info");
        if (auto props = repoDoc.find("properties"); props != repoDoc.end() && props->is_object()) {
          for (const auto& [name, value] : props->items()) {
            repository.properties[name] = value.get<std::string>();
          }
        }
        if (!git_.validBranchName(repository.defaultBranch)) {
          return failure("fixture: invalid default branch of " + repository.shortName);
        }
        seed.files = files(repoDoc);
        for (const auto& branchDoc : list(repoDoc, "branches")) {
          BranchSeed branch{text(branchDoc, "name"), text(branchDoc, "from"), files(branchDoc),
                            text(branchDoc, "message")};
          if (!git_.validBranchName(branch.name)) {
            return failure("fixture: invalid branch name '" + branch.name + "'");
          }
          seed.branches.push_back(std::move(branch));
        }
        order.push_back(repository.shortName);
        if (repository.kind() == "manifest") {
          seed.generateManifest = flag(repoDoc, "generate_manifest", true);
          manifests.push_back(std::move(seed));
        } else {
          plain.push_back(std::move(seed));
        }
      }
      for (auto* group : {&plain, &manifests}) {
        for (auto& seed : *group) {
          if (project.findRepository(seed.repository.shortName) != nullptr) {
            return failure("fixture: repository " + seed.repository.shortName + " given twice");
          }
          auto added = addRepository(company, project, std::move(seed));
          if (!added) {
            return failure(added.error());
          }
        }
      }
      std::stable_sort(project.repositories.begin(), project.repositories.end(),
                       [&order](const Repository& a, const Repository& b) {
                         return std::find(order.begin(), order.end(), a.shortName) <
                                std::find(order.begin(), order.end(), b.shortName);
                       });

      for (const auto& reviewDoc : list(projectDoc, "code_reviews")) {
        CodeReview review;
        review.number = project.nextReviewNumber++;
        review.uuid = text(reviewDoc, "uuid", newUuid());
        review.repository = text(reviewDoc, "repository");
        review.title = text(reviewDoc, "title", "Review " + std::to_string(review.number));
        review.description = text(reviewDoc, "description");
        review.headBranch = text(reviewDoc, "head_branch");
        review.baseBranch = text(reviewDoc, "base_branch", "master");
        review.state = text(reviewDoc, "state", "open");
        review.creator = text(reviewDoc, "creator");
        if (project.findRepository(review.repository) == nullptr) {
          return failure("fixture: code review of unknown repository '" + review.repository + "'");
        }
        project.codeReviews.push_back(std::move(review));
      }
      for (const auto& multiDoc : list(projectDoc, "multi_code_reviews")) {
        MultiCodeReview multi;
        multi.number = project.nextMultiNumber++;
        multi.uuid = text(multiDoc, "uuid", newUuid());
        multi.title = text(multiDoc, "title", "Multi-repo review " + std::to_string(multi.number));
        multi.description = text(multiDoc, "description");
        multi.state = text(multiDoc, "state", "open");
        multi.creator = text(multiDoc, "creator");
        for (const auto& childDoc : list(multiDoc, "code_reviews")) {
          CodeReview child;
          child.number = project.nextReviewNumber++;
          child.uuid = text(childDoc, "uuid", newUuid());
          child.repository = text(childDoc, "repository");
          child.title = multi.title;
          child.description = multi.description;
          child.headBranch = text(childDoc, "head_branch");
          child.baseBranch = text(childDoc, "base_branch", "master");
          child.state = multi.state;
          child.creator = text(childDoc, "creator", multi.creator);
          child.multiNumber = multi.number;
          if (project.findRepository(child.repository) == nullptr) {
            return failure("fixture: code review of unknown repository '" + child.repository + "'");
          }
          multi.children.push_back(child.number);
          project.codeReviews.push_back(std::move(child));
        }
        project.multiCodeReviews.push_back(std::move(multi));
      }
    }
  }
  return {};
} catch (const Json::exception& e) {
  return failure(std::string("fixture: ") + e.what());
}

}  // namespace gorv::standin
