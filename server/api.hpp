// The pieces shared by the REST handlers: answers, the parsed call, routes.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "state.hpp"

namespace gorv::standin {

struct Reply {
  int status = 200;
  std::optional<OrderedJson> document;  // a JSON answer, written when sending
  std::string body;                     // any other answer
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;

  static Reply json(int status, OrderedJson document);
  // Failures carry the server's message in `api_message`.
  static Reply error(int status, const std::string& message);
  static Reply empty(int status);
};

struct ApiCall {
  const httplib::Request& request;
  std::map<std::string, std::string> path;  // values of the {words} of the route
  Json body;                                // the parsed request body; null without one
  Caller caller;                            // set for routes that need an account

  std::string query(const std::string& name) const;
  bool hasQuery(const std::string& name) const;
};

enum class Access { Public, Account };

using Handler = std::function<Reply(State&, ApiCall&)>;

struct Route {
  std::string method;
  std::string pattern;  // below "/api/", words in braces stand for values
  Access access;
  Handler handler;
};

void addAccountRoutes(std::vector<Route>& routes);
void addProjectRoutes(std::vector<Route>& routes);
void addCodeReviewRoutes(std::vector<Route>& routes);
void addMultiCodeReviewRoutes(std::vector<Route>& routes);
void addBotRoutes(std::vector<Route>& routes);

// Helpers for handlers.
std::vector<std::string> splitList(const std::string& text);
std::optional<int> parseNumber(const std::string& text);
OrderedJson results(OrderedJson list);

// Typed members of a request body. A missing member yields the fallback; a
// member of another type is an error naming it.
Outcome<const Json*> objectMember(const Json& object, const std::string& key);
Outcome<std::string> textMember(const Json& object, const std::string& key,
                                const std::string& fallback = "");
Outcome<bool> flagMember(const Json& object, const std::string& key, bool fallback);
// A flag sent as the text "true" or "false", as code review actions send it.
Outcome<bool> textFlagMember(const Json& object, const std::string& key, bool fallback);

// The project a path names, looked up in the caller's company only.
Project* callerProject(ApiCall& call);
Reply projectNotFound(ApiCall& call);

}  // namespace gorv::standin
