// Small services over the server's project, repository, depot and instance
// settings endpoints, each with an API client for the caller's session.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/models.hpp"
#include "session/session.hpp"
#include "util/result.hpp"

namespace gorv::manifest {

// The client is built from the session's credentials in the constructor, and the session itself is
// not kept as a member.
class ProjectLoaderService {
 public:
  ProjectLoaderService(session::Session& session, bool my)
      : client_(api::NewClient(session::apiCredentials(session))), my_(my) {}
  Result<std::vector<api::Project>> Load();

 private:
  api::Client client_;
  // Chooses the endpoint in Load: the account's own projects when true, the general project list
  // when false.
  bool my_;
};

struct RepositoryLoaderServiceAttrs {
  // Only its ShortName is used, to address the project in the request.
  api::Project Project;
  std::string Type;
  // Load looks up just the "kind" key here.
  std::map<std::string, std::string> Properties;
};

class RepositoryLoaderService {
 public:
  RepositoryLoaderService(session::Session& session, RepositoryLoaderServiceAttrs attrs)
      : client_(api::NewClient(session::apiCredentials(session))), attrs_(std::move(attrs)) {}
  Result<std::vector<api::Repository>> Load();

 private:
  api::Client client_;
  RepositoryLoaderServiceAttrs attrs_;
};

// Everything but Project goes into the request body as given, with no check for empty values;
// Project supplies the short name the request is addressed to.
struct RepositoryCreatorServiceAttrs {
  api::Project Project;
  std::string Type;
  std::string ShortName;
  std::string ZeltaPath;
  std::map<std::string, std::string> Properties;
  bool GenerateManifest = false;
};

// Each call to Create sends a new creation request; nothing here remembers an earlier one.
class RepositoryCreatorService {
 public:
  RepositoryCreatorService(session::Session& session, RepositoryCreatorServiceAttrs attrs)
      : client_(api::NewClient(session::apiCredentials(session))), attrs_(std::move(attrs)) {}
  Result<api::Repository> Create();

 private:
  api::Client client_;
  RepositoryCreatorServiceAttrs attrs_;
};

class DepotsLoaderService {
 public:
  explicit DepotsLoaderService(session::Session& session)
      : client_(api::NewClient(session::apiCredentials(session))) {}
  Result<std::vector<api::Depot>> Load();

 private:
  api::Client client_;
};

// Takes no options besides the session: Load asks for one settings object, not a list.
class InstanceSettingsLoaderService {
 public:
  explicit InstanceSettingsLoaderService(session::Session& session)
      : client_(api::NewClient(session::apiCredentials(session))) {}
  Result<api::InstanceSettings> Load();

 private:
  api::Client client_;
};

}  // namespace gorv::manifest
