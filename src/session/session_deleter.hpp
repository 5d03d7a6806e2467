// Ends a stored session: revokes its API key on the server, then removes the
// sessions of its instance and company from the store.
#pragma once

#include <map>
#include <string>

#include "session/session.hpp"
#include "util/result.hpp"

namespace gorv::session {

class SessionDeleterService {
 public:
  // opts: "apiKeysPath". The session is the stored one, its key still encrypted.
  SessionDeleterService(session::Session session, std::map<std::string, std::string> opts,
                        std::map<std::string, std::string> attrs = {})
      : session_(std::move(session)), opts_(std::move(opts)), attrs_(std::move(attrs)) {}

  // deleteGorvApiKey, and when that succeeded deleteFromFile.
  Result<void> Delete();
  // A 401 answer counts as done; a session without key identifier skips the call.
  Result<void> deleteGorvApiKey();
  Result<void> deleteFromFile();

 private:
  session::Session session_;
  std::map<std::string, std::string> opts_;
  std::map<std::string, std::string> attrs_;
};

}  // namespace gorv::session
