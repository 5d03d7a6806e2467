#include "manifest/project_services.hpp"

#include "api/request.hpp"
#include "shell/logger.hpp"

namespace gorv::services {

namespace {

// The answer's member (or whole body) decoded into the model.
template <class T>
Result<T> converted(Result<api::Response> response, std::string_view key) {
  if (!response) {
    return fail(response.error());
  }
  T model{};
  if (auto decoded = response->ConvertResponse(model, key); !decoded) {
    logger::Error(decoded.error());
    return fail(decoded.error());
  }
  return model;
}

}  // namespace

Result<std::vector<models::api::Project>> ProjectLoaderService::Load() {
  return converted<std::vector<models::api::Project>>(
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
  return converted<std::vector<models::api::Repository>>(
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
  return converted<models::api::Repository>(
      client_.CreateRepository(attrs_.Project.ShortName, api::jsonBody(body)), "");
}

Result<std::vector<models::api::Depot>> DepotsLoaderService::Load() {
  return converted<std::vector<models::api::Depot>>(client_.GetDepots(), "results");
}

Result<models::api::InstanceSettings> InstanceSettingsLoaderService::Load() {
  return converted<models::api::InstanceSettings>(client_.GetInstanceSettings(), "");
}

}  // namespace gorv::services
