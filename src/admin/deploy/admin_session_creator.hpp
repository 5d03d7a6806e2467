// An administration login on a Gorvane instance: the login page's anti-forgery
// token, the session call (its cookie stays in the client), then the token of
// the preferences page for the calls that follow. Nothing is saved.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "api/client.hpp"
#include "session/session.hpp"
#include "util/result.hpp"

namespace gorv::admin::deploy {

class AdminSessionCreatorService {
 public:
  // attrs: "instance", "company", "user", "password" (missing ones empty).
  explicit AdminSessionCreatorService(std::map<std::string, std::string> attrs)
      : attrs_(std::move(attrs)) {}

  Result<void> Create();
  // The client of this login, made on first use and kept.
  api::Client& GetApiClient();

 private:
  std::string attr(const char* name) const;

  std::map<std::string, std::string> attrs_;
  std::unique_ptr<session::Session> session_;
  std::unique_ptr<api::Client> apiClient_;
};

}  // namespace gorv::admin::deploy
