// The stand-in's whole in-memory state, seeded from a fixture file. Every
// request handler runs with `mutex` held, git work included.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "git_store.hpp"
#include "model.hpp"

namespace gorv::standin {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct RepositorySeed {
  Repository repository;
  FileList files;  // first commit; a README when empty
  std::vector<BranchSeed> branches;
  bool generateManifest = false;
};

class State {
 public:
  State(GitStore& git, std::string instanceUrl);

  // Fills the state from a fixture document and creates its repositories.
  Outcome<> loadFixture(const Json& fixture);

  std::mutex mutex;

  std::string authMethod = "zelta";
  std::vector<std::string> depots;
  std::vector<Company> companies;
  std::vector<ApiKey> apiKeys;
  std::vector<std::pair<std::string, Caller>> accountKeys;  // key, owner
  std::vector<Bot> bots;
  std::vector<InjectedFailure> failures;

  const std::string& instanceUrl() const { return instanceUrl_; }
  GitStore& git() { return git_; }

  Company* findCompany(const std::string& shortName);
  // The owner of an account key or of an API key that was not revoked.
  std::optional<Caller> authenticate(const std::string& key);
  std::string createAccountKey(const Caller& caller);
  ApiKey& createApiKey(const Caller& caller, const std::string& title);

  // Creates the bare repository and adds the record to the project.
  Outcome<Repository*> addRepository(Company& company, Project& project, RepositorySeed seed);
  // The manifest file of a project, as a newly generated manifest repository holds it.
  std::string manifestText(const Company& company, const Project& project) const;

  // Answer documents.
  OrderedJson projectJson(const Company& company, const Project& project) const;
  OrderedJson repositoryJson(const Repository& repository) const;
  OrderedJson codeReviewJson(const Company& company, Project& project, const CodeReview& review,
                             const std::set<std::string>& expand);
  OrderedJson multiCodeReviewJson(const Company& company, Project& project,
                                  const MultiCodeReview& review, bool expandProject,
                                  bool includeChildren);
  std::string mergeState(Project& project, const CodeReview& review);
  std::string mergeState(Project& project, const MultiCodeReview& review);

  // A summary for test set-up and checks (GET /__test/state).
  OrderedJson summary() const;

 private:
  std::string repositoryDir(const Company& company, const Project& project,
                            const Repository& repository) const;

  GitStore& git_;
  std::string instanceUrl_;
};

// Short names become folder names and URL segments: letters, digits, ".", "_"
// and "-", not starting with "." or "-".
bool validShortName(const std::string& name);

}  // namespace gorv::standin
