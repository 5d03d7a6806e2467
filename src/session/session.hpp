// A session: what the program remembers after logging in to one company of
// one instance, and the form of the session store file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/credentials.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace gorv::session {

struct ApiKey {
  std::string Uuid;
  // Hexadecimal cipher text in the store; the plain key after Decrypt.
  std::string Key;

  // On success Key holds the lower-case hexadecimal cipher text.
  Result<void> Encrypt();
  // On success Key holds the plain key; on failure Key is left as it was.
  Result<void> Decrypt();
};

struct Session {
  std::string Instance;
  std::string Company;
  std::string User;
  std::optional<session::ApiKey> ApiKey;
  // Held in memory only.
  std::string Password;
  std::string AccountKey;
  // Held in memory only; the store always writes the member empty.
  std::string CsrfToken;
};

// What an API client of this session authenticates with. Unless an account
// key is set, the stored API key is decrypted in place first; a key that fails
// to decrypt is sent as it stands.
gorv::api::Credentials apiCredentials(Session& session);

// The store's JSON form: members in the order instance, company, user,
// api_key (null when absent; uuid and key left out when empty), CsrfToken.
util::OrderedJson sessionToJson(const Session& session);
std::string encodeSessions(const std::vector<Session>& sessions);
// A JSON array of sessions; member names match without regard to case.
Result<std::vector<Session>> decodeSessions(std::string_view text);

}  // namespace gorv::session
