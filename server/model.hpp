// The records the stand-in keeps in memory. Objects are found again by name
// or number on every request; nothing holds a pointer across requests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "git_store.hpp"

namespace gorv::standin {

struct User {
  std::string login;
  std::string password;
  std::string uuid;
  std::string name;
  std::string email;
};

struct Repository {
  std::string shortName;
  std::string uuid;
  std::string type = "git";  // "git" or "zelta_git"
  std::string zeltaPath;
  std::string defaultBranch = "master";
  std::map<std::string, std::string> properties;
  std::string gitDir;        // absolute path of the bare repository
  std::string httpUserInfo;  // "user:password" shown in http_url, for masking tests

  std::string kind() const {
    auto it = properties.find("kind");
    return it == properties.end() ? "" : it->second;
  }
};

struct CodeReview {
  int number = 0;
  std::string uuid;
  std::string repository;  // short name within the project
  std::string title;
  std::string description;
  std::string headBranch;
  std::string baseBranch;
  std::string state = "open";  // open, merged, closed, reverted
  std::string creator;         // login
  int multiNumber = 0;         // parent multi-repo code review; 0 for a standalone review
  MergeRecord merged;          // set once merged with git
};

struct MultiCodeReview {
  int number = 0;
  std::string uuid;
  std::string title;
  std::string description;
  std::string state = "open";
  std::string creator;
  std::vector<int> children;  // numbers of the child code reviews
};

struct Project {
  std::string shortName;
  std::string uuid;
  std::string name;
  std::string depot;
  bool automaticDepotCreation = false;
  std::vector<std::string> members;  // logins
  std::vector<Repository> repositories;
  std::vector<CodeReview> codeReviews;
  std::vector<MultiCodeReview> multiCodeReviews;
  int nextReviewNumber = 1;
  int nextMultiNumber = 1;

  Repository* findRepository(const std::string& shortName);
  CodeReview* findCodeReview(int number);
  MultiCodeReview* findMultiCodeReview(int number);
};

struct Company {
  std::string shortName;
  std::string uuid;
  std::string name;
  std::vector<User> users;
  std::vector<Project> projects;

  User* findUser(const std::string& login);
  Project* findProject(const std::string& shortNameOrUuid);
};

struct ApiKey {
  std::string id;
  std::string title;
  std::string key;
  std::string company;  // short name
  std::string login;
  bool revoked = false;
};

struct Bot {
  std::string shortName;
  std::string company;
  bool companyAdmin = false;
  bool overrideZeltaAccount = false;
};

// The authenticated user of one request.
struct Caller {
  Company* company = nullptr;
  User* user = nullptr;
};

// A canned answer that test set-up installs for one method and path.
struct InjectedFailure {
  std::string method;  // empty: any
  std::string path;
  int status = 500;
  std::string body;
  std::string contentType = "application/json";
};

}  // namespace gorv::standin
