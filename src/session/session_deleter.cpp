#include "session/session_deleter.hpp"

#include "api/client.hpp"
#include "session/session_loader.hpp"
#include "shell/logger.hpp"
#include "util/file_lock.hpp"

namespace gorv::session {

Result<void> SessionDeleterService::Delete() {
  if (auto revoked = deleteGorvApiKey(); !revoked) {
    return revoked;
  }
  return deleteFromFile();
}

Result<void> SessionDeleterService::deleteGorvApiKey() {
  // Without an identifier there is no key to revoke (and an empty one would
  // address the whole key collection).
  if (!session_.ApiKey || session_.ApiKey->Uuid.empty()) {
    return {};
  }
  session::Session session = session_;
  auto client = api::NewClient(session::apiCredentials(session));
  auto response = client.DeleteApiKey(session.ApiKey->Uuid);
  if (!response) {
    return fail(response.error());
  }
  if (response->Success() || response->Code() == 401) {
    return {};
  }
  auto message = response->ErrorMessage();
  if (!message) {
    return fail(message.error());
  }
  return fail(*message);
}

Result<void> SessionDeleterService::deleteFromFile() {
  auto it = opts_.find("apiKeysPath");
  std::string path = it == opts_.end() ? std::string() : it->second;
  // Held across the read, change and write, so a concurrent login's session stays.
  auto lock = util::FileLock::acquire(path);
  if (!lock) {
    logger::Error("Failed to lock the session store:", lock.error().message);
    return fail(lock.error());
  }
  SessionLoaderService loader({}, opts_);
  auto sessions = loader.LoadAll();
  // A store that cannot be read is left alone, and the session is not gone.
  if (!sessions) {
    return fail(sessions.error());
  }
  std::vector<session::Session> kept;
  for (auto& stored : *sessions) {
    if (stored.Instance == session_.Instance && stored.Company == session_.Company) {
      continue;
    }
    kept.push_back(std::move(stored));
  }
  return saveSessions(path, kept);
}

}  // namespace gorv::session
