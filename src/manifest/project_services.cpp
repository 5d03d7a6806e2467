/*
 * Each method makes one API call through its service's client and passes the answer to
 * decodeAnswer, which yields the typed result or the error. Loaders that return a list name
 * "results" as the member to decode.
 */
#include "manifest/project_services.hpp"

#include "api/request.hpp"
#include "shell/logger.hpp"

namespace gorv::manifest {

using api::decodeAnswer;

Result<std::vector<api::Project>> ProjectLoaderService::Load() {
  return decodeAnswer<std::vector<api::Project>>(
      my_ ? client_.GetAccountProjects() : client_.GetProjects(), "results");
}

Result<std::vector<api::Repository>> RepositoryLoaderService::Load() {
  api::Query query;
  // Only "kind" is turned into a filter; other entries of Properties have no effect on the
  // listing.
  if (auto kind = attrs_.Properties.find("kind"); kind != attrs_.Properties.end()) {
    query["properties.kind"] = kind->second;
  }
  // An empty type is left out, so the query then does not filter by type.
  if (!attrs_.Type.empty()) {
    query["type"] = attrs_.Type;
  }
  return decodeAnswer<std::vector<api::Repository>>(
      client_.GetRepositories(attrs_.Project.ShortName, &query), "results");
}

Result<api::Repository> RepositoryCreatorService::Create() {
  // Starts as an object so that an empty map is still sent as an object. Unlike the loader, this
  // sends every property.
  util::Json properties = util::Json::object();
  for (const auto& [key, value] : attrs_.Properties) {
    properties[key] = value;
  }
  util::Json body = {
      {"generate_manifest", attrs_.GenerateManifest},
      {"repository",
       {{"properties", properties},
        {"short_name", attrs_.ShortName},
        {"type", attrs_.Type},
        {"zelta_path", attrs_.ZeltaPath}}},
  };
  return decodeAnswer<api::Repository>(
      client_.CreateRepository(attrs_.Project.ShortName, api::jsonBody(body)), "");
}

Result<std::vector<api::Depot>> DepotsLoaderService::Load() {
  return decodeAnswer<std::vector<api::Depot>>(client_.GetDepots(), "results");
}

Result<api::InstanceSettings> InstanceSettingsLoaderService::Load() {
  return decodeAnswer<api::InstanceSettings>(client_.GetInstanceSettings(), "");
}

}  // namespace gorv::manifest
