/*
 * Converts sessions to and from the JSON of the session store, and seals or opens the API key they
 * carry. A stored key is hexadecimal text over sealed bytes; apiCredentials opens it in place when
 * a client is about to be made. Reading is all or nothing: one bad entry fails the whole list.
 */
#include "session/session.hpp"

#include "crypto/crypto.hpp"

namespace gorv::session {

Result<void> ApiKey::Encrypt() {
  // Works on whatever Key holds, so calling it on a sealed key would wrap it a second time.
  auto sealed = crypto::Encrypt(Key, crypto::sessionStoreKey());
  if (!sealed) {
    return fail(sealed.error());
  }
  Key = crypto::hexEncode(*sealed);
  return {};
}

Result<void> ApiKey::Decrypt() {
  auto data = crypto::hexDecode(Key);
  if (!data) {
    return fail(data.error());
  }
  auto plain = crypto::Decrypt(*data, crypto::sessionStoreKey());
  if (!plain) {
    return fail(plain.error());
  }
  // Assigned only once both the hexadecimal and the authentication steps succeeded, which is what
  // keeps Key intact on failure.
  Key = std::move(*plain);
  return {};
}

namespace {

Result<Session> decodeSession(const util::Json& value, size_t index) {
  Session session;
  // A null entry counts as a session with default members, not as an error.
  if (value.is_null()) {
    return session;
  }
  // Names the place in error messages: index 2 gives sessions[2], and its key sessions[2].api_key.
  std::string where = fmt::format("sessions[{}]", index);
  if (!value.is_object()) {
    return failf("cannot decode {} into {} of type Session", util::typeName(value), where);
  }
  util::JsonReader reader(value, where);
  reader.text("instance", session.Instance);
  reader.text("company", session.Company);
  reader.text("user", session.User);
  reader.text("CsrfToken", session.CsrfToken);
  if (const util::Json* key = reader.object("api_key")) {
    // The local variable session does not hide the namespace here, because a name before :: is
    // looked up only among namespaces, types and templates.
    session::ApiKey apiKey;
    util::JsonReader keyReader(*key, where + ".api_key");
    keyReader.text("uuid", apiKey.Uuid);
    keyReader.text("key", apiKey.Key);
    if (auto ok = keyReader.result(); !ok) {
      return fail(ok.error());
    }
    session.ApiKey = std::move(apiKey);
  }
  // Problems met by the text and object reads surface here, so the session must not be returned
  // before this check.
  if (auto ok = reader.result(); !ok) {
    return fail(ok.error());
  }
  return session;
}

}  // namespace

gorv::api::Credentials apiCredentials(Session& session) {
  // Filled by position, so this list has to follow the member order of Credentials.
  gorv::api::Credentials credentials{session.Instance, session.User, session.AccountKey, "",
                                     session.CsrfToken};
  if (session.ApiKey && !session.ApiKey->Key.empty()) {
    // The plain key replaces the stored cipher text, so that what a server
    // may echo of it is known to the session; a key decrypted before fails
    // to decrypt again and stays as it is.
    if (session.AccountKey.empty()) {
      (void)session.ApiKey->Decrypt();
    }
    credentials.ApiKey = session.ApiKey->Key;
  }
  return credentials;
}

util::OrderedJson sessionToJson(const Session& session) {
  util::OrderedJson object = util::OrderedJson::object();
  // Password and AccountKey are left out on purpose of the store: add neither here.
  object["instance"] = session.Instance;
  object["company"] = session.Company;
  object["user"] = session.User;
  if (session.ApiKey) {
    util::OrderedJson key = util::OrderedJson::object();
    util::putText(key, "uuid", session.ApiKey->Uuid);
    util::putText(key, "key", session.ApiKey->Key);
    object["api_key"] = std::move(key);
  } else {
    object["api_key"] = nullptr;
  }
  // The token belongs to one run; the member is kept for the file's shape.
  object["CsrfToken"] = "";
  return object;
}

std::string encodeSessions(const std::vector<Session>& sessions) {
  util::OrderedJson list = util::OrderedJson::array();
  for (const auto& session : sessions) {
    list.push_back(sessionToJson(session));
  }
  return util::dumpJson(list);
}

Result<std::vector<Session>> decodeSessions(std::string_view text) {
  auto document = util::parseJson(text);
  if (!document) {
    return fail(document.error());
  }
  std::vector<Session> sessions;
  // A document that is just null reads as an empty list.
  if (document->is_null()) {
    return sessions;
  }
  if (!document->is_array()) {
    return failf("cannot decode {} into a list of sessions", util::typeName(*document));
  }
  for (size_t i = 0; i < document->size(); ++i) {
    auto session = decodeSession((*document)[i], i);
    if (!session) {
      return fail(session.error());
    }
    sessions.push_back(std::move(*session));
  }
  return sessions;
}

}  // namespace gorv::session
