#include "manifest/project_services.hpp"

#include "api/request.hpp"
#include "shell/logger.hpp"

namespace gorv::manifest {

using api::decodeAnswer;

Result<std::vector<models::api::Project>> ProjectLoaderService::Load() {
  return decodeAnswer<std::vector<models::api::Project>>(
      my_ ? client_.GetAccountProjects() : client_.GetProjects(), "results");
}

Result<std::vector<models::api::Repository>> RepositoryLoaderService::Load() {
  api::Query query;
  if (auto kind = attrs_.Properties.find("kind"); kind != attrs_.Properties.end()) {
    query["properties.kind"] = kind->second;
  }
  if (!attrs_.Type.empty()) {
    query["type"] = attrs_.Type;
  }
  return decodeAnswer<std::vector<models::api::Repository>>(
      client_.GetRepositories(attrs_.Project.ShortName, &query), "results");
}

Result<models::api::Repository> RepositoryCreatorService::Create() {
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
  return decodeAnswer<models::api::Repository>(
      client_.CreateRepository(attrs_.Project.ShortName, api::jsonBody(body)), "");
}

Result<std::vector<models::api::Depot>> DepotsLoaderService::Load() {
  return decodeAnswer<std::vector<models::api::Depot>>(client_.GetDepots(), "results");
}

Result<models::api::InstanceSettings> InstanceSettingsLoaderService::Load() {
  return decodeAnswer<models::api::InstanceSettings>(client_.GetInstanceSettings(), "");
}

}  // namespace gorv::manifest
