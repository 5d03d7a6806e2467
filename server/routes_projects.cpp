// Instance settings, depots, projects and their repositories.
#include <algorithm>

#include "api.hpp"

namespace gorv::standin {
namespace {

Reply instanceSettings(State& state, ApiCall&) {
  return Reply::json(200, OrderedJson{{"auth_method", state.authMethod}});
}

// Each depot is wrapped in an object with a map member instead of being listed as a bare value.
Reply listDepots(State& state, ApiCall&) {
  OrderedJson list = OrderedJson::array();
  for (const auto& depot : state.depots) {
    list.push_back({{"map", depot}});
  }
  return Reply::json(200, results(std::move(list)));
}

// The loop starts from the caller's own company, which keeps the projects of other companies out
// of the answer.
Reply listProjects(State& state, ApiCall& call) {
  OrderedJson list = OrderedJson::array();
  for (const auto& project : call.caller.company->projects) {
    list.push_back(state.projectJson(*call.caller.company, project));
  }
  return Reply::json(200, results(std::move(list)));
}

// The two filters add up: a repository must pass the type list and the kind test to be listed, and
// a filter that was not given lets everything through.
Reply listRepositories(State& state, ApiCall& call) {
  Project* project = callerProject(call);
  if (project == nullptr) {
    return projectNotFound(call);
  }
  std::vector<std::string> types = splitList(call.query("type"));
  // Presence is kept apart from the value. A properties.kind parameter that is sent empty still
  // filters, and then keeps only repositories whose kind() is empty.
  bool byKind = call.hasQuery("properties.kind");
  std::string kind = call.query("properties.kind");
  OrderedJson list = OrderedJson::array();
  for (const auto& repository : project->repositories) {
    if (!types.empty() && std::find(types.begin(), types.end(), repository.type) == types.end()) {
      continue;
    }
    if (byKind && repository.kind() != kind) {
      continue;
    }
    list.push_back(state.repositoryJson(repository));
  }
  return Reply::json(200, results(std::move(list)));
}

// The checks run from the caller's rights through the members' types to their values, and the
// first failure decides the reply. Nothing is stored before addRepository at the end.
Reply createRepository(State& state, ApiCall& call) {
  Project* project = callerProject(call);
  if (project == nullptr) {
    return projectNotFound(call);
  }
  const auto& members = project->members;
  // Membership goes by login. It is tested before the body is looked at, so someone outside the
  // project gets 403 whatever they send.
  if (std::find(members.begin(), members.end(), call.caller.user->login) == members.end()) {
    return Reply::error(403, "You are not a member of project " + project->shortName + ".");
  }
  auto generate = flagMember(call.body, "generate_manifest", false);
  auto repositoryDoc = objectMember(call.body, "repository");
  if (!generate) {
    return Reply::error(422, generate.error());
  }
  if (!repositoryDoc) {
    return Reply::error(422, repositoryDoc.error());
  }
  const Json& doc = **repositoryDoc;
  auto shortName = textMember(doc, "short_name");
  // A missing type counts as git, so only zelta_git has to be asked for by name.
  auto type = textMember(doc, "type", "git");
  auto zeltaPath = textMember(doc, "zelta_path");
  for (const auto* member : {&shortName, &type, &zeltaPath}) {
    if (!*member) {
      return Reply::error(422, member->error());
    }
  }
  if (!validShortName(*shortName)) {
    return Reply::error(422, "Short name is invalid.");
  }
  // Short names are unique within one project; the lookup does not consider other projects.
  if (project->findRepository(*shortName) != nullptr) {
    return Reply::error(422, "Short name has already been taken.");
  }
  if (*type != "git" && *type != "zelta_git") {
    return Reply::error(422, "Type " + *type + " is not supported.");
  }
  if (*type == "zelta_git") {
    if (state.authMethod != "zelta") {
      return Reply::error(422, "Mave repositories need Mave authentication.");
    }
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test: //depot/app passes, /depot/app and an empty path do not.
    if (zeltaPath->rfind("//", 0) != 0) {
      return Reply::error(422, "Zelta path must be a depot path starting with //.");
    }
  }
  // The seed gathers the checked values in a local object, so the returns in the properties loop
  // below can drop it half filled.
  RepositorySeed seed;
  seed.repository.shortName = *shortName;
  seed.repository.type = *type;
  seed.repository.zeltaPath = *zeltaPath;
  seed.generateManifest = *generate;
  // An explicit null is treated like a missing member and leaves the repository without
  // properties.
  if (auto props = doc.find("properties"); props != doc.end() && !props->is_null()) {
    if (!props->is_object()) {
      return Reply::error(422, "properties must be an object.");
    }
    for (const auto& [name, value] : props->items()) {
      // Without this test a number or a nested object would make get throw, and the client would
      // see a 500 instead of the name of the bad property.
      if (!value.is_string()) {
        return Reply::error(422, "properties." + name + " must be a text.");
      }
      seed.repository.properties[name] = value.get<std::string>();
    }
  }
  auto added = state.addRepository(*call.caller.company, *project, std::move(seed));
  // The request has passed its checks by now, so a failure here is reported as a server error and
  // not as a 422.
  if (!added) {
    return Reply::error(500, "The repository could not be created.");
  }
  return Reply::json(201, state.repositoryJson(**added));
}

}  // namespace

void addProjectRoutes(std::vector<Route>& routes) {
  routes.push_back({"GET", "instance_settings", Access::Account, instanceSettings});
  routes.push_back({"GET", "depots", Access::Account, listDepots});
  routes.push_back({"GET", "projects", Access::Account, listProjects});
  routes.push_back({"GET", "projects/{project}/repositories", Access::Account, listRepositories});
  routes.push_back({"POST", "projects/{project}/repositories", Access::Account, createRepository});
}

}  // namespace gorv::standin
