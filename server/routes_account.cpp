// Logging in, API keys and the caller's own projects.
#include <algorithm>

#include "api.hpp"

namespace gorv::standin {
namespace {

// Missing and empty fields share one 422 answer. An unknown company, an unknown login and a wrong
// password share one 401, so the reply does not tell which of them was wrong.
Reply createSession(State& state, ApiCall& call) {
  auto session = objectMember(call.body, "session");
  if (!session) {
    return Reply::error(422, "Company, login and password are required.");
  }
  auto company = textMember(**session, "company");
  auto login = textMember(**session, "login");
  auto password = textMember(**session, "password");
  if (!company || !login || !password || company->empty() || login->empty() || password->empty()) {
    return Reply::error(422, "Company, login and password are required.");
  }
  Company* found = state.findCompany(*company);
  // An unknown company yields a null user, so the next test covers both cases and found is
  // non-null after it.
  User* user = found ? found->findUser(*login) : nullptr;
  if (user == nullptr || user->password != *password) {
    return Reply::error(401, "Invalid company, login or password.");
  }
  std::string key = state.createAccountKey(Caller{found, user});
  return Reply::json(201, OrderedJson{{"account_key", key},
                                      {"login", user->login},
                                      {"company", found->shortName},
                                      {"user_uuid", user->uuid}});
}

// A revoked key belongs to nobody here, so it drops out of the listing and cannot be deleted
// twice. The company is compared as well as the login, because users are kept per company and two
// companies may hold the same login.
bool ownedBy(const ApiKey& key, const Caller& caller) {
  return !key.revoked && key.company == caller.company->shortName &&
         key.login == caller.user->login;
}

Reply listApiKeys(State& state, ApiCall& call) {
  OrderedJson list = OrderedJson::array();
  for (const auto& key : state.apiKeys) {
    if (ownedBy(key, call.caller)) {
      list.push_back({{"id", key.id}, {"title", key.title}, {"key", key.key}});
    }
  }
  return Reply::json(200, results(std::move(list)));
}

// No key is created until the title has passed every check.
Reply createApiKey(State& state, ApiCall& call) {
  auto apiKey = objectMember(call.body, "api_key");
  if (!apiKey) {
    return Reply::error(422, apiKey.error());
  }
  auto title = textMember(**apiKey, "title");
  if (!title) {
    return Reply::error(422, title.error());
  }
  if (title->empty()) {
    return Reply::error(422, "Title can't be blank.");
  }
  const ApiKey& key = state.createApiKey(call.caller, *title);
  return Reply::json(201, OrderedJson{{"id", key.id}, {"title", key.title}, {"key", key.key}});
}

// Another user's key gets the same 404 as an unknown id, because ownership is part of the search.
Reply deleteApiKey(State& state, ApiCall& call) {
  const std::string& id = call.path.at("id");
  auto it = std::find_if(state.apiKeys.begin(), state.apiKeys.end(), [&](const ApiKey& key) {
    return key.id == id && ownedBy(key, call.caller);
  });
  if (it == state.apiKeys.end()) {
    return Reply::error(404, "API key not found.");
  }
  // The entry stays in the list with its flag set, and ownedBy hides it from then on.
  it->revoked = true;
  return Reply::empty(204);
}

// Membership is decided by login within the caller's own company. A caller who is in no project
// gets an empty list with status 200.
Reply listMyProjects(State& state, ApiCall& call) {
  OrderedJson list = OrderedJson::array();
  for (const auto& project : call.caller.company->projects) {
    const auto& members = project.members;
    if (std::find(members.begin(), members.end(), call.caller.user->login) != members.end()) {
      list.push_back(state.projectJson(*call.caller.company, project));
    }
  }
  return Reply::json(200, results(std::move(list)));
}

}  // namespace

// The session route is public because it is where a caller obtains a key. The other handlers work
// on call.caller, so they need account access. The {id} part is what deleteApiKey reads from
// call.path.
void addAccountRoutes(std::vector<Route>& routes) {
  routes.push_back({"POST", "account/sessions", Access::Public, createSession});
  routes.push_back({"GET", "account/api_keys", Access::Account, listApiKeys});
  routes.push_back({"POST", "account/api_keys", Access::Account, createApiKey});
  routes.push_back({"DELETE", "account/api_keys/{id}", Access::Account, deleteApiKey});
  routes.push_back({"GET", "account/projects", Access::Account, listMyProjects});
}

}  // namespace gorv::standin
