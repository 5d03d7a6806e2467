// The manifest: the instance, company, project and repositories that make up a
// working directory, as kept in the manifest repository.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace gorv::manifest {

struct Instance {
  std::string Url;
};

struct Company {
  std::string ShortName;
  std::string Uuid;
};

struct Project {
  std::string ShortName;
  std::string Uuid;
};

struct Repository {
  std::string ShortName;
  std::string Uuid;
  std::string Path;
  std::string SshUrl;
  std::string HttpUrl;
  std::string DefaultBranch;
  bool External = false;

  // The URL for the protocol: the preferred one when present, else the SSH
  // URL, else the HTTP URL (possibly empty).
  std::string CloneUrl(const std::string& protocol) const;
};

struct Manifest {
  std::string Version;
  std::optional<manifest::Instance> Instance;
  std::optional<manifest::Company> Company;
  std::optional<manifest::Project> Project;
  std::vector<manifest::Repository> Repositories;
  // Whether an empty list is written as [] rather than null: true when the file
  // held a list, so a file read and written back keeps its form.
  bool RepositoriesListed = false;

  std::vector<std::string> RepositoryShortNames() const;
  manifest::Repository* FindRepositoryByShortName(const std::string& name);
  const manifest::Repository* FindRepositoryByShortName(const std::string& name) const;
  manifest::Repository* FindRepositoryByUuid(const std::string& uuid);
  const manifest::Repository* FindRepositoryByUuid(const std::string& uuid) const;
};

// A manifest comes from a server: a repository path must name a folder inside
// the working directory (relative, no "..", not the directory itself, no
// control character) and outside the working directory's own ".gorv".
bool isSafeRepositoryPath(std::string_view path);
// Every repository path safe, and no two the same or one inside another: a
// clone would otherwise be written by two repositories. The error names the
// repositories.
Result<void> checkRepositoryPaths(const Manifest& manifest);
// What the paths lead to in the working directory `localDir`, their existing
// part resolved (symbolic links followed, as git follows them): neither the
// directory itself nor its ".gorv", and never one folder for two entries.
Result<void> checkResolvedRepositoryPaths(const Manifest& manifest, const std::string& localDir);

// Unknown members are ignored, names are matched without regard to case and a
// member of the wrong type is an error.
Result<Manifest> decodeManifest(const util::Json& document);
// Key order of the file; empty members of the nested objects left out, a
// missing object or list written as null.
util::OrderedJson encodeManifest(const Manifest& manifest);
// The written form: indented, HTML-safe escapes, no trailing line end.
std::string manifestText(const Manifest& manifest);

}  // namespace gorv::manifest
