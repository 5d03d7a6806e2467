/*
 * Serves the administration pages and keeps the settings sent to them in memory.
 * AdminPages::handle is the entry: it takes mutex_ and passes the request to sign-in, to a page or
 * to the settings calls, which rely on that lock and take none themselves. A browser first gets
 * the login page, which sets a cookie and carries a token, then signs in with both, and sends the
 * cookie and its latest token with each settings change. An injected failure is answered before
 * any of this.
 */
#include <random>

#include "admin_pages.hpp"
#include "server.hpp"

namespace gorv::standin {

namespace {

constexpr const char* kCookie = "_gorvane_admin_session";

// The generator is seeded once and shared by all calls. It has no lock of its own, so callers must
// hold mutex_, as session() and page() do through handle(). A remainder of 10 picks the digit "a".
std::string randomHex(size_t length) {
  static std::mt19937_64 generator(std::random_device{}());
  std::string text;
  while (text.size() < length) {
    text += "0123456789abcdef"[generator() % 16];
  }
  return text;
}

// Splits the header at semicolons and returns the first match: "a=1; b=2" with the name b gives
// "2". A missing cookie or header gives an empty text.
std::string cookieValue(const httplib::Request& request, const std::string& name) {
  std::string header = request.get_header_value("Cookie");
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    std::string pair =
        header.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // For a blank or empty part find_first_not_of returns npos, so the erase empties the part and
    // it matches nothing.
    pair.erase(0, pair.find_first_not_of(' '));
    // The "=" belongs to the comparison, so a longer cookie name that starts with this name does
    // not match.
    if (pair.rfind(name + "=", 0) == 0) {
      return pair.substr(name.size() + 1);
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return "";
}

Reply html(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.contentType = "text/html; charset=utf-8";
  return reply;
}

Reply redirectTo(const std::string& path) {
  Reply reply = html(302, "<html><body>Moved to " + path + "</body></html>");
  reply.headers.emplace_back("Location", path);
  return reply;
}

}  // namespace

// Replaces the accounts only; sessions and stored settings are left alone. A fixture without
// administrators is valid and leaves no account that can sign in.
Outcome<> AdminPages::load(const Json& fixture) {
  std::lock_guard lock(mutex_);
  accounts_.clear();
  auto it = fixture.find("administrators");
  if (it == fixture.end()) {
    return {};
  }
  if (!it->is_array()) {
    return failure("fixture: administrators must be a list");
  }
  for (const auto& doc : *it) {
    // An absent member reads as null, which is_string rejects. The object test must come first,
    // because value() throws on other JSON types.
    if (!doc.is_object() || !doc.value("login", Json()).is_string() ||
        !doc.value("password", Json()).is_string()) {
      return failure("fixture: an administrator needs a login and a password");
    }
    accounts_.push_back(
        {doc.at("login").get<std::string>(), doc.at("password").get<std::string>()});
  }
  return {};
}

// Looks up with find, so an unknown cookie does not create a session. Ids made by session() are
// never empty, so a request without the cookie finds nothing.
AdminPages::BrowserSession* AdminPages::existingSession(const httplib::Request& request) {
  auto it = sessions_.find(cookieValue(request, kCookie));
  return it == sessions_.end() ? nullptr : &it->second;
}

// A known browser keeps its session, so opening the login page again does not sign it out. For a
// new one the counter after the 32 random digits keeps ids distinct even if those digits repeat.
AdminPages::BrowserSession& AdminPages::session(const httplib::Request& request, Reply& reply) {
  if (BrowserSession* known = existingSession(request)) {
    return *known;
  }
  std::string id = randomHex(32) + std::to_string(++counter_);
  reply.headers.emplace_back("Set-Cookie",
                             std::string(kCookie) + "=" + id + "; Path=/admin; HttpOnly");
  // Indexing creates the entry, which has no login until signIn succeeds.
  return sessions_[id];
}

// Every page hands out a fresh token, as the real pages do.
Reply AdminPages::page(const std::string& title, BrowserSession& session, Reply reply) {
  // This replaces the previous token, so only the page served last to a session can be used for
  // its next request.
  session.token = randomHex(43);
  Reply page = html(200, "<!DOCTYPE html>\n<html>\n<head>\n<title>" + title +
                             "</title>\n<meta name=\"csrf-param\" content=\"authenticity_token\" "
                             "/>\n<meta name=\"csrf-token\" content=\"" +
                             session.token + "\" />\n</head>\n<body><h1>" + title +
                             "</h1></body>\n</html>\n");
  // Only the headers of reply are carried over. They hold the Set-Cookie from session(), without
  // which the browser could not present its new id.
  page.headers = std::move(reply.headers);
  return page;
}

// Needs the session and token from an earlier page. The token is checked before the body is read,
// and a failed attempt leaves the session unchanged.
Reply AdminPages::signIn(const httplib::Request& request) {
  BrowserSession* session = existingSession(request);
  std::string token = request.get_header_value("X-CSRF-Token");
  if (session == nullptr || session->token.empty() || token != session->token) {
    return html(422, "<html><body>Invalid authenticity token</body></html>");
  }
  // With exceptions turned off, malformed text parses to a discarded value, which the is_object
  // test below rejects.
  Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.value("login", Json()).is_string() ||
      !body.value("password", Json()).is_string()) {
    return html(422, "<html><body>Login and password are required</body></html>");
  }
  std::string login = body.at("login").get<std::string>();
  std::string password = body.at("password").get<std::string>();
  for (const auto& account : accounts_) {
    if (account.login == login && account.password == password) {
      // A non-empty login is what marks the session as signed in for handle() and settings().
      session->login = login;
      return redirectTo("/admin/preferences");
    }
  }
  return html(401, "<html><body>Invalid login or password</body></html>");
}

// Checks run in a fixed order: login, token, content type, JSON, then path. An unknown path
// therefore gets its 404 only after the others have passed.
Reply AdminPages::settings(const httplib::Request& request,
                           const std::function<bool(const std::string&)>& botExists) {
  BrowserSession* browser = existingSession(request);
  if (browser == nullptr || browser->login.empty()) {
    return Reply::error(401, "You need to sign in before continuing.");
  }
  // The empty test matters because a missing header also reads as empty and would otherwise equal
  // an unset token.
  if (browser->token.empty() || request.get_header_value("X-CSRF-Token") != browser->token) {
    return Reply::error(422, "Invalid authenticity token");
  }
  const std::string& path = request.path;
  const std::string& method = request.method;
  Json body = Json::object();
  if (!request.body.empty()) {
    std::string type = request.get_header_value("Content-Type");
    // Parameters are allowed, as in "application/json; charset=utf-8", while "application/jsonx"
    // is refused. An empty body skips this and counts as an empty object.
    if (type != "application/json" && type.rfind("application/json;", 0) != 0) {
      return Reply::error(415, "Content-Type must be application/json.");
    }
    body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
      return Reply::error(400, "The request body is not a JSON object.");
    }
  }
  const std::string extensions = "/admin/zelta_extensions/";

  if (path == "/admin/preferences" && method == "POST") {
    if (body.empty()) {
      return Reply::error(422, "No preferences given.");
    }
    // Keys are merged into the stored preferences: a repeated key is overwritten, and keys that
    // were not sent keep their values.
    for (const auto& [key, value] : body.items()) {
      preferences_[key] = value;
    }
    return Reply::json(200, OrderedJson{{"api_message", "Preferences updated."}});
  }
  if (path == "/admin/preferences/add_zelta_fingerprint" && method == "POST") {
    auto port = textMember(body, "zelta_maveport");
    auto fingerprint = textMember(body, "zelta_fingerprint");
    if (!port || !fingerprint || port->empty() || fingerprint->empty()) {
      return Reply::error(422, "zelta_maveport and zelta_fingerprint are required.");
    }
    fingerprints_.emplace_back(*port, *fingerprint);
    return Reply::json(200, OrderedJson{{"api_message", "Fingerprint added."}});
  }
  // This must stay ahead of the extension prefix test below, which would also match this path and
  // take "set_account_key" for an extension name.
  if (path == "/admin/zelta_extensions/set_account_key" && method == "PUT") {
    auto bot = textMember(body, "bot_id");
    if (!bot || bot->empty() || !botExists(*bot)) {
      return Reply::error(422, "Bot '" + (bot ? *bot : std::string()) + "' not found");
    }
    accountKeyBot_ = *bot;
    // The property holds a descriptive text, not a real key: for the bot ci it is "key of bot ci".
    properties_["MAVE.GORV.ACCOUNT_KEY"] = "key of bot " + *bot;
    return Reply::json(200, OrderedJson{{"api_message", "Account key set."}});
  }
  if (path.rfind(extensions, 0) == 0 && method == "PUT") {
    std::string name = path.substr(extensions.size());
    if (extensions_.count(name) == 0) {
      return Reply::error(422, "Extension '" + name + "' not found");
    }
    return Reply::json(200, OrderedJson{{"api_message", "Extension '" + name + "' updated."}});
  }
  if (path == "/admin/zelta_extensions" && method == "POST") {
    auto name = textMember(body, "name");
    if (!name || name->empty()) {
      return Reply::error(422, "name is required.");
    }
    // insert reports whether the name was new, so one call both detects a duplicate and installs
    // the extension.
    if (!extensions_.insert(*name).second) {
      return Reply::error(422, "Extension '" + *name + "' is already installed");
    }
    return Reply::json(201, OrderedJson{{"api_message", "Extension '" + *name + "' installed."}});
  }
  const std::string properties = "/admin/zelta_properties/";
  if (path.rfind(properties, 0) == 0 && method == "PUT") {
    std::string id = path.substr(properties.size());
    auto sentId = textMember(body, "id");
    auto value = textMember(body, "value");
    // The id is sent twice, in the path and in the body, and the two must agree exactly.
    if (!sentId || *sentId != id || !value) {
      return Reply::error(422, "id must name the property of the path and value must be a text.");
    }
    properties_[id] = *value;
    return Reply::json(200, OrderedJson{{"api_message", "Property " + id + " updated."}});
  }
  return html(404, "<html><body>Not found</body></html>");
}

// Takes mutex_ itself, so it must not be called from code that runs under handle().
OrderedJson AdminPages::summary() {
  std::lock_guard lock(mutex_);
  OrderedJson fingerprints = OrderedJson::array();
  for (const auto& [port, fingerprint] : fingerprints_) {
    fingerprints.push_back({{"zelta_maveport", port}, {"zelta_fingerprint", fingerprint}});
  }
  return OrderedJson{{"preferences", OrderedJson(preferences_)},
                     {"fingerprints", fingerprints},
                     {"account_key_bot", accountKeyBot_},
                     {"properties", properties_},
                     {"extensions", extensions_}};
}

Reply AdminPages::handle(const httplib::Request& request,
                         const std::function<bool(const std::string&)>& botExists) {
  std::lock_guard lock(mutex_);
  const std::string& path = request.path;
  const std::string& method = request.method;
  if (path == "/admin/login" && method == "GET") {
    Reply reply;
    BrowserSession& browser = session(request, reply);
    return page("Administration login", browser, std::move(reply));
  }
  if (path == "/admin/sessions" && method == "POST") {
    return signIn(request);
  }
  // A browser that is not signed in is sent to the login page, whereas settings() answers the same
  // case with 401.
  if (path == "/admin/preferences" && method == "GET") {
    BrowserSession* browser = existingSession(request);
    if (browser == nullptr || browser->login.empty()) {
      return redirectTo("/admin/login");
    }
    // The session already has its cookie, so there are no headers to pass on.
    return page("Preferences", *browser, Reply{});
  }
  return settings(request, botExists);
}

Reply StandInServer::handleAdmin(const httplib::Request& request) {
  if (auto injected = injectedFailure(request)) {
    return *injected;
  }
  return admin_.handle(request, [this](const std::string& name) {
    // Runs while handle() holds mutex_, so the lock order is mutex_ first and the state's mutex
    // second. Code that holds the state's mutex must not call into admin_, or two threads could
    // block each other.
    std::lock_guard lock(state_->mutex);
    for (const auto& bot : state_->bots) {
      if (bot.shortName == name) {
        return true;
      }
    }
    return false;
  });
}

}  // namespace gorv::standin
