/*
 * Renders sessions for people (Text) and for scripts (sessionsJson). Both leave the stored
 * sessions unchanged and put no key in the output.
 */
#include "session/session_printer.hpp"

#include <fmt/format.h>

#include "shell/color.hpp"
#include "util/secrets.hpp"

namespace gorv::session {

SessionsText SessionPrinterService::Text() const {
  SessionsText text;
  if (!opts_.Long) {
    for (const auto& session : sessions_) {
      text.lines.push_back(fmt::format("\tLogged in as {} to {}.\n", color::HB(session.User),
                                       color::HB(session.Instance + "/" + session.Company)));
    }
    return text;
  }
  // Masking works on a copy, because the method is const and the members keep their real keys.
  std::vector<session::Session> shown = sessions_;
  for (auto& session : shown) {
    // An empty key stays empty, so the long form still shows that no key is stored.
    if (session.ApiKey && !session.ApiKey->Key.empty()) {
      session.ApiKey->Key = std::string(util::kSecretMask);
    }
  }
  text.json = session::encodeSessions(shown);
  return text;
}

util::OrderedJson sessionsJson(const std::vector<session::Session>& sessions) {
  util::OrderedJson list = util::OrderedJson::array();
  for (const auto& session : sessions) {
    util::OrderedJson entry;
    entry["instance"] = util::maskUrlCredentials(session.Instance);
    entry["company"] = session.Company;
    entry["user"] = session.User;
    // An entry with an API key record but an empty key reports false.
    entry["has_api_key"] = session.ApiKey && !session.ApiKey->Key.empty();
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace gorv::session
