// Reads the session store and picks sessions by instance, company and user.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "session/session.hpp"
#include "util/result.hpp"

namespace gorv::session {

class SessionLoaderService {
 public:
  // attrs: the filters "instance", "company", "user"; opts: "apiKeysPath".
  SessionLoaderService(std::map<std::string, std::string> attrs,
                       std::map<std::string, std::string> opts)
      : attrs_(std::move(attrs)), opts_(std::move(opts)) {}

  // Every stored session in file order; a missing store is empty.
  Result<std::vector<session::Session>> LoadAll() const;
  // The sessions matching every non-empty filter exactly.
  Result<std::vector<session::Session>> Load() const;

 private:
  std::string attr(const char* name) const;

  std::map<std::string, std::string> attrs_;
  std::map<std::string, std::string> opts_;
};

// Replaces the whole store (mode 0600).
Result<void> saveSessions(const std::string& apiKeysPath,
                          const std::vector<session::Session>& sessions);

}  // namespace gorv::session
