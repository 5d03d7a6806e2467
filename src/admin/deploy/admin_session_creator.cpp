/*
 * Logs in to the administration of an instance and leaves the client ready for further calls.
 * GetApiClient builds the session from the attributes and the client from that session, once;
 * Create then fetches a token, posts the credentials and fetches a second token. Each request
 * relies on what the one before left in the client, so the order is fixed and the first error ends
 * the login.
 */
#include "admin/deploy/admin_session_creator.hpp"

#include "api/request.hpp"
#include "shell/logger.hpp"

namespace gorv::admin::deploy {

std::string AdminSessionCreatorService::attr(const char* name) const {
  auto it = attrs_.find(name);
  return it == attrs_.end() ? std::string() : it->second;
}

api::Client& AdminSessionCreatorService::GetApiClient() {
  if (!apiClient_) {
    if (!session_) {
      session_ = std::make_unique<session::Session>();
      session_->Instance = attr("instance");
      session_->Company = attr("company");
      session_->User = attr("user");
      session_->Password = attr("password");
    }
    apiClient_ = std::make_unique<api::Client>(api::NewClient(session::apiCredentials(*session_)));
  }
  return *apiClient_;
}

Result<void> AdminSessionCreatorService::Create() {
  api::Client& client = GetApiClient();
  // Set by the GetApiClient call above, so it must come after it.
  session::Session& session = *session_;

  auto loginPage = client.AdminGetLoginPage();
  if (!loginPage) {
    return fail(loginPage.error());
  }
  // Without the page's token no credentials are sent.
  auto token = loginPage->GetCsrfToken();
  if (!token) {
    return fail(token.error());
  }
  client.credentials().CsrfToken = *token;

  util::Json body{{"login", session.User}, {"password", session.Password}};
  auto created = client.AdminCreateSession(api::jsonBody(body));
  if (!created) {
    return fail(created.error());
  }
  // An answer that arrives can still report a refused login.
  if (created->Failure()) {
    return fail("Failed to create admin session");
  }

  auto preferences = client.AdminGetPreferencesPage();
  if (!preferences) {
    return fail(preferences.error());
  }
  token = preferences->GetCsrfToken();
  if (!token) {
    return fail(token.error());
  }
  client.credentials().CsrfToken = *token;
  return {};
}

}  // namespace gorv::admin::deploy
