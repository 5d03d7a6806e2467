// Logging in: a server session for the user, the API key titled "GORV CLI Key"
// (reused when the server already holds one), and the stored session.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "api/client.hpp"
#include "session/session.hpp"
#include "util/result.hpp"

namespace gorv::session {

inline constexpr const char* kGorvApiKeyTitle = "GORV CLI Key";

class SessionCreatorService {
 public:
  // attrs: "instance", "company", "user", "password". opts: "apiKeysPath",
  // "skipSavingToFile" and "skipCreatingApiKey" (active when exactly "true").
  SessionCreatorService(std::map<std::string, std::string> attrs,
                        std::map<std::string, std::string> opts)
      : attrs_(std::move(attrs)), opts_(std::move(opts)) {}

  Result<void> Create();
  Result<void> LoginToGorv();
  Result<void> createGorvSession();
  Result<void> findGorvApiKey();
  Result<void> createGorvApiKey();
  // Appends the session, its key encrypted in place, to the store.
  Result<void> SaveToFile();
  // The client of this login, kept so that its account key and cookies carry over.
  api::Client& GetApiClient();

  // The session being built, made from attrs on first need.
  std::shared_ptr<session::Session> GetSession();

 private:
  std::string attr(const char* name) const;
  std::string opt(const char* name) const;

  std::map<std::string, std::string> attrs_;
  std::map<std::string, std::string> opts_;
  std::shared_ptr<session::Session> session_;
  std::unique_ptr<api::Client> apiClient_;
};

}  // namespace gorv::session
