// The administration pages of the stand-in under /admin/: a login page and a
// preferences page carrying anti-forgery tokens, the session call that signs a
// browser session in, and the settings calls of a signed-in session
// (preferences, Mave Server fingerprint, the Gorvane extension of the Mave
// Server and its properties). Sessions are kept by cookie; every token is
// bound to the session that fetched it.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api.hpp"

namespace gorv::standin {

struct AdminAccount {
  std::string login;
  std::string password;
};

class AdminPages {
 public:
  // The fixture's "administrators": [{"login", "password"}].
  Outcome<> load(const Json& fixture);
  // `botExists` tells whether a bot of that short name was created.
  Reply handle(const httplib::Request& request,
               const std::function<bool(const std::string&)>& botExists);
  // The settings the calls made, for the tests.
  OrderedJson summary();

 private:
  struct BrowserSession {
    std::string token;
    std::string login;  // empty until signed in
  };

  // The session of the request's cookie, or a new one (its cookie set on `reply`).
  BrowserSession& session(const httplib::Request& request, Reply& reply);
  BrowserSession* existingSession(const httplib::Request& request);
  Reply page(const std::string& title, BrowserSession& session, Reply reply);
  Reply signIn(const httplib::Request& request);
  // A settings call: signed in, the session's token, a JSON object body.
  Reply settings(const httplib::Request& request,
                 const std::function<bool(const std::string&)>& botExists);

  std::mutex mutex_;
  std::vector<AdminAccount> accounts_;
  std::map<std::string, BrowserSession> sessions_;  // by cookie value
  unsigned long counter_ = 0;

  Json preferences_ = Json::object();
  std::vector<std::pair<std::string, std::string>> fingerprints_;  // port, fingerprint
  std::string accountKeyBot_;
  std::map<std::string, std::string> properties_;
  std::set<std::string> extensions_;  // installed
};

}  // namespace gorv::standin
