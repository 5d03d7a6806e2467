/*
 * Logs in with company, user and password, obtains an API key and appends the session to the store
 * file. Create runs the steps in order: open a server session, look for an API key with the
 * program's title, create one if none was found, then save. The steps share one lazily made
 * session and one lazily made client, so what one step stores is there for the next. Options can
 * skip the key step or the saving.
 */
#include "session/session_creator.hpp"

#include "session/session_loader.hpp"
#include "shell/logger.hpp"
#include "util/file_lock.hpp"

namespace gorv::session {

namespace {

// The body of a successful answer; the transport's error, or for a failure
// status the server's message (or why there is none).
Result<util::Json> successBody(const Result<api::Response>& response) {
  if (auto checked = api::checkAnswer(response); !checked) {
    return fail(checked.error());
  }
  return response->Body();
}

// Also covers an answer that is not an object, since find then returns end(). The what text names
// the request in the error, which is both logged and returned.
Result<std::string> textMember(const util::Json& object, const char* name, const char* what) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) {
    auto error = fmt::format("Unexpected answer to {}: {} is not a text", what, name);
    logger::Error(error);
    return fail(error);
  }
  return it->get<std::string>();
}

}  // namespace

std::string SessionCreatorService::attr(const char* name) const {
  auto it = attrs_.find(name);
  return it == attrs_.end() ? std::string() : it->second;
}

std::string SessionCreatorService::opt(const char* name) const {
  auto it = opts_.find(name);
  return it == opts_.end() ? std::string() : it->second;
}

std::shared_ptr<session::Session> SessionCreatorService::GetSession() {
  // Attributes are read only on the first call; later calls return the same object, so changes
  // made by the steps persist.
  if (!session_) {
    session_ = std::make_shared<session::Session>();
    session_->Instance = attr("instance");
    session_->Company = attr("company");
    session_->User = attr("user");
    session_->Password = attr("password");
  }
  return session_;
}

api::Client& SessionCreatorService::GetApiClient() {
  if (!apiClient_) {
    // Credentials are taken from the session once, when the client is made. Later changes to the
    // session do not reach the client by themselves.
    apiClient_ =
        std::make_unique<api::Client>(api::NewClient(session::apiCredentials(*GetSession())));
  }
  return *apiClient_;
}

Result<void> SessionCreatorService::Create() {
  if (auto login = LoginToGorv(); !login) {
    return login;
  }
  // Only the exact text "true" skips; a missing option reads as empty text and the session is
  // saved.
  if (opt("skipSavingToFile") == "true") {
    return {};
  }
  return SaveToFile();
}

Result<void> SessionCreatorService::LoginToGorv() {
  if (auto created = createGorvSession(); !created) {
    return created;
  }
  if (opt("skipCreatingApiKey") == "true") {
    return {};
  }
  if (auto found = findGorvApiKey(); !found) {
    return found;
  }
  // findGorvApiKey succeeds even without a match, so the session's ApiKey is what tells whether a
  // key still has to be created.
  if (GetSession()->ApiKey) {
    return {};
  }
  return createGorvApiKey();
}

Result<void> SessionCreatorService::createGorvSession() {
  auto session = GetSession();
  util::Json body;
  body["session"] = {
      {"company", session->Company}, {"login", session->User}, {"password", session->Password}};
  auto answer = successBody(GetApiClient().CreateSession(api::jsonBody(body)));
  if (!answer) {
    return fail(answer.error());
  }
  auto accountKey = textMember(*answer, "account_key", "the session request");
  if (!accountKey) {
    return fail(accountKey.error());
  }
  session->AccountKey = std::move(*accountKey);
  // The client was already made for the login request, before the account key existed, so the key
  // has to be set on it as well as on the session.
  GetApiClient().credentials().AccountKey = session->AccountKey;
  return {};
}

Result<void> SessionCreatorService::findGorvApiKey() {
  auto answer = successBody(GetApiClient().GetApiKeys());
  if (!answer) {
    return fail(answer.error());
  }
  auto results = answer->find("results");
  if (results == answer->end() || !results->is_array()) {
    std::string error = "Unexpected answer to the API key listing: results is not a list";
    logger::Error(error);
    return fail(error);
  }
  for (const auto& item : *results) {
    if (!item.is_object()) {
      std::string error = "Unexpected answer to the API key listing: a key is not an object";
      logger::Error(error);
      return fail(error);
    }
    auto title = item.find("title");
    // Keys without a title belong to something else and are passed over, while a title of another
    // type fails the listing.
    if (title == item.end() || title->is_null()) {
      continue;
    }
    if (!title->is_string()) {
      std::string error = "Unexpected answer to the API key listing: title is not a text";
      logger::Error(error);
      return fail(error);
    }
    // get_ref needs a string value, so the type check above must stay first. The first matching
    // key wins and later entries are not examined.
    if (title->get_ref<const std::string&>() != kGorvApiKeyTitle) {
      continue;
    }
    auto id = textMember(item, "id", "the API key listing");
    if (!id) {
      return fail(id.error());
    }
    auto key = textMember(item, "key", "the API key listing");
    if (!key) {
      return fail(key.error());
    }
    GetSession()->ApiKey = session::ApiKey{std::move(*id), std::move(*key)};
    return {};
  }
  return {};
}

Result<void> SessionCreatorService::createGorvApiKey() {
  util::Json body;
  // The same title is what findGorvApiKey searches for, so a later login can find this key again.
  body["api_key"] = {{"title", kGorvApiKeyTitle}};
  auto answer = successBody(GetApiClient().CreateApiKey(api::jsonBody(body)));
  if (!answer) {
    return fail(answer.error());
  }
  auto id = textMember(*answer, "id", "the API key request");
  if (!id) {
    return fail(id.error());
  }
  auto key = textMember(*answer, "key", "the API key request");
  if (!key) {
    return fail(key.error());
  }
  GetSession()->ApiKey = session::ApiKey{std::move(*id), std::move(*key)};
  return {};
}

Result<void> SessionCreatorService::SaveToFile() {
  std::string path = opt("apiKeysPath");
  // Held across the read, change and write, so a concurrent run's session stays.
  auto lock = util::FileLock::acquire(path);
  if (!lock) {
    logger::Error("Failed to lock the session store:", lock.error().message);
    return fail(lock.error());
  }
  SessionLoaderService loader({}, {{"apiKeysPath", path}});
  // An unreadable store ends the save here, before anything is written, so the file is not
  // replaced by a list holding just this session.
  auto sessions = loader.LoadAll();
  if (!sessions) {
    return fail(sessions.error());
  }
  auto session = GetSession();
  if (session->ApiKey) {
    // Seals the key inside the shared session, not in a copy. Anyone holding the pointer from
    // GetSession sees cipher text from here on, so read the plain key before saving.
    if (auto sealed = session->ApiKey->Encrypt(); !sealed) {
      logger::Error("Failed to encrypt the API key:", sealed.error().message);
      return sealed;
    }
  }
  // Appended without a search for an earlier session of the same user; existing entries keep their
  // order.
  sessions->push_back(*session);
  return saveSessions(path, *sessions);
}

}  // namespace gorv::session
