// The administration pages of the stand-in under /admin/: a login page and a
// preferences page carrying anti-forgery tokens, and the session call that
// signs a browser session in. Sessions are kept by cookie; every token is
// bound to the session that fetched it.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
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
  Reply handle(const httplib::Request& request);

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

  std::mutex mutex_;
  std::vector<AdminAccount> accounts_;
  std::map<std::string, BrowserSession> sessions_;  // by cookie value
  unsigned long counter_ = 0;
};

}  // namespace gorv::standin
