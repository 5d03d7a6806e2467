// Records decoded from the server's answers. Members the records do not list
// are ignored; missing or null members leave a field as it was.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace gorv::api {

struct Project {
  std::string ShortName;
  std::string Uuid;
  std::string Depot;
  bool AutomaticDepotCreation = false;
};

struct Repository {
  std::string ShortName;
  std::string Uuid;
  std::string SshUrl;
  std::string HttpUrl;  // may carry a user name and password
  std::map<std::string, std::string> Properties;
  std::string DefaultBaseBranch;

  bool IsManifest() const;
  bool IsWiki() const;
  // HttpUrl without the user name and password.
  std::string CleanHttpUrl() const;
  // HttpUrl for exactly "http", SshUrl for anything else.
  const std::string& CloneUrl(const std::string& protocol) const;
};

struct Depot {
  std::string Map;
};

struct InstanceSettings {
  std::string AuthMethod;
};

struct MultiRepoCodeReview;

struct CodeReview {
  // Present only when the listing expanded them.
  std::shared_ptr<api::MultiRepoCodeReview> MultiRepoCodeReview;
  std::optional<api::Project> Project;
  std::optional<api::Repository> Repository;
  std::string Uuid;
  long long Number = 0;
  std::string Title;
  std::string Description;
  std::string HeadBranch;
  std::string BaseBranch;
  std::string State;
  std::string MergeState;
};

struct MultiRepoCodeReview {
  std::optional<api::Project> Project;
  std::optional<api::Repository> Repository;
  std::vector<CodeReview> CodeReviews;
  std::string Uuid;
  long long Number = 0;
  std::string Title;
  std::string Description;
  std::string State;
  std::string MergeState;
};

// Decoding into a record merges the members present; a member of another
// type than expected is an error (the other members are still decoded).
Result<void> decodeJson(const util::Json& value, Project& out);
Result<void> decodeJson(const util::Json& value, Repository& out);
Result<void> decodeJson(const util::Json& value, Depot& out);
Result<void> decodeJson(const util::Json& value, InstanceSettings& out);
Result<void> decodeJson(const util::Json& value, CodeReview& out);
Result<void> decodeJson(const util::Json& value, MultiRepoCodeReview& out);
Result<void> decodeJson(const util::Json& value, std::string& out);
Result<void> decodeJson(const util::Json& value, long long& out);
Result<void> decodeJson(const util::Json& value, bool& out);
Result<void> decodeJson(const util::Json& value, std::map<std::string, std::string>& out);
Result<void> decodeJson(const util::Json& value, util::Json& out);

// A list replaces the model's elements; null leaves it as it was.
template <class T>
Result<void> decodeJson(const util::Json& value, std::vector<T>& out) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_array()) {
    return failf("cannot decode {} into a list", util::typeName(value));
  }
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& item : value) {
    T element{};
    if (auto ok = decodeJson(item, element); !ok) {
      return ok;
    }
    items.push_back(std::move(element));
  }
  out = std::move(items);
  return {};
}

}  // namespace gorv::api
