/*
 * Answers HTTP requests from a table of handlers that the constructor fills. The calls have an
 * order: bind opens the port, load builds the state with the resulting URL, and serve then blocks
 * until stop is called. dispatch separates test hooks, admin requests and the rest, and records
 * the last two kinds in the request log. handleApi takes a request through injected failures,
 * routing, body checks and authentication to its handler, which runs under the state's mutex.
 */
#include "server.hpp"

#include <cstdio>
#include <fstream>

namespace gorv::standin {
namespace {

// Empty parts are kept: "a//b" gives three parts and "a/" gives two. A doubled or trailing slash
// therefore changes the count and does not match the plain route.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      return parts;
    }
    start = end + 1;
  }
}

// Matches literally, word by word; words in braces take any non-empty value.
bool matchRoute(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
                std::map<std::string, std::string>& values) {
  if (pattern.size() != path.size()) {
    return false;
  }
  for (size_t i = 0; i < pattern.size(); ++i) {
    const std::string& word = pattern[i];
    // The length test leaves "{}" a literal word, since it has no name to store a value under.
    if (word.size() > 2 && word.front() == '{' && word.back() == '}') {
      if (path[i].empty()) {
        return false;
      }
      // Values are stored as the words go by, so a failed match may leave some behind. Callers
      // should pass a fresh map for each pattern.
      values[word.substr(1, word.size() - 2)] = path[i];
    } else if (word != path[i]) {
      return false;
    }
  }
  return true;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Parameters may follow a semicolon: "application/json; charset=utf-8" passes, while
// "application/json5" does not.
bool hasMediaType(const httplib::Request& request, const std::string& mediaType) {
  std::string value = request.get_header_value("Content-Type");
  return value == mediaType || startsWith(value, mediaType + ";");
}

}  // namespace

std::string dumpJson(const OrderedJson& document) {
  // Invalid UTF-8 is replaced in the output. The default handler would throw, for instance on a
  // recorded request body with binary data.
  return document.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Takes the key out of gorv account_key='abc', giving abc, and for version 2 also out of "Token
// abc". Any other header gives nullopt.
std::optional<std::string> accountKeyOf(const std::string& header, bool v2) {
  const std::string prefix = "gorv account_key='";
  // The prefix ends with the opening quote. Requiring more length than the prefix keeps that quote
  // from being taken for the closing one.
  if (startsWith(header, prefix) && header.size() > prefix.size() && header.back() == '\'') {
    return header.substr(prefix.size(), header.size() - prefix.size() - 1);
  }
  if (v2 && startsWith(header, "Token ") && header.size() > 6) {
    return header.substr(6);
  }
  return std::nullopt;
}

void RequestLog::add(OrderedJson entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

// Entries are copied under the lock, so the result stays valid while other requests are added or
// the log is cleared.
OrderedJson RequestLog::all() {
  std::lock_guard lock(mutex_);
  OrderedJson list = OrderedJson::array();
  for (const auto& entry : entries_) {
    list.push_back(entry);
  }
  return list;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

// git_ is built from options_, which must therefore be declared before it in the class, as members
// are initialised in that order.
StandInServer::StandInServer(ServerOptions options)
    : options_(std::move(options)), git_(options_.dataDir) {
  addAccountRoutes(routes_);
  addProjectRoutes(routes_);
  addCodeReviewRoutes(routes_);
  addMultiCodeReviewRoutes(routes_);
  addBotRoutes(routes_);
}

// The port is known only after bind(), so a URL asked for earlier would not name the real one.
std::string StandInServer::url() const {
  return std::string(options_.tlsCert.empty() ? "http" : "https") + "://" + options_.host + ":" +
         std::to_string(port_);
}

// Opens the port but accepts nothing yet; serve() does that. A certificate path selects TLS, and
// an empty one plain HTTP.
Outcome<int> StandInServer::bind() {
  if (options_.tlsCert.empty()) {
    http_ = std::make_unique<httplib::Server>();
  } else {
    auto tls =
        std::make_unique<httplib::SSLServer>(options_.tlsCert.c_str(), options_.tlsKey.c_str());
    // The constructor of SSLServer does not report a bad certificate or key, so it has to be
    // asked.
    if (!tls->is_valid()) {
      return failure("cannot load the TLS certificate " + options_.tlsCert + " or its key");
    }
    http_ = std::move(tls);
  }
  // Idle keep-alive connections hold a worker until they time out, stop() included.
  http_->set_keep_alive_timeout(2);
  // Bodies of more than 16 MiB, 16777216 bytes, are turned down by the library before dispatch
  // sees them.
  http_->set_payload_max_length(16 * 1024 * 1024);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  // One catch-all route per verb; the dispatcher matches paths word by word.
  http_->Get(".*", handler);
  http_->Post(".*", handler);
  http_->Put(".*", handler);
  http_->Patch(".*", handler);
  http_->Delete(".*", handler);

  // Port 0 lets the system choose a free port, which is returned and used in url(). A fixed port
  // is either taken as given or fails.
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.host);
  } else if (http_->bind_to_port(options_.host, options_.port)) {
    port_ = options_.port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0) {
    return failure("cannot listen on " + options_.host + ":" + std::to_string(options_.port));
  }
  return port_;
}

// Must follow bind(), because the state is given the server's URL with its final port.
Outcome<> StandInServer::load() {
  std::ifstream in(options_.fixturePath, std::ios::binary);
  if (!in) {
    return failure("cannot read the fixture " + options_.fixturePath);
  }
  Json fixture = Json::parse(in, nullptr, false);
  if (fixture.is_discarded()) {
    return failure("the fixture " + options_.fixturePath + " is not valid JSON");
  }
  state_ = std::make_unique<State>(git_, url());
  // The admin part reads the same fixture, and its failure ends loading before the state's own
  // part starts.
  if (auto admin = admin_.load(fixture); !admin) {
    return admin;
  }
  std::lock_guard lock(state_->mutex);
  return state_->loadFixture(fixture);
}

bool StandInServer::serve() {
  return http_->listen_after_bind();
}

void StandInServer::stop() {
  {
    // The flag is set under the mutex so that a stall which has just tested it, but does not sleep
    // yet, cannot miss the signal.
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  // Stalled requests are woken first, because they occupy workers that the HTTP server has to
  // finish with. http_ is still null when bind() was never called.
  stopSignal_.notify_all();
  if (http_) {
    http_->stop();
  }
}

void StandInServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  Reply reply;
  // Test hooks are not recorded, so reading or clearing the log leaves no trace in it.
  if (startsWith(request.path, "/__test/")) {
    reply = handleTestHook(request);
  } else if (startsWith(request.path, "/admin/")) {
    reply = handleAdmin(request);
    record(request, reply.status);
  } else {
    reply = handleApi(request);
    record(request, reply.status);
  }
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) {
    response.set_header(name, value);
  }
  // A JSON document takes precedence over a raw body. With neither a body nor a content type, as
  // in an empty 204 reply, no content is set.
  if (reply.document) {
    response.set_content(dumpJson(*reply.document), reply.contentType);
  } else if (!reply.body.empty() || !reply.contentType.empty()) {
    response.set_content(reply.body, reply.contentType);
  }
}

// The first matching entry wins and stays in the list, so it answers again until the state patch
// replaces the list.
std::optional<Reply> StandInServer::injectedFailure(const httplib::Request& request) {
  std::lock_guard lock(state_->mutex);
  for (const auto& injected : state_->failures) {
    if (injected.path == request.path &&
        (injected.method.empty() || injected.method == request.method)) {
      Reply reply;
      reply.status = injected.status;
      reply.body = injected.body;
      reply.contentType = injected.contentType;
      return reply;
    }
  }
  return std::nullopt;
}

Reply StandInServer::handleApi(const httplib::Request& request) {
  if (!startsWith(request.path, "/api/")) {
    return Reply::error(404, "Not found.");
  }
  // Five is the length of "/api/". What remains is compared with the route patterns, which have no
  // leading slash.
  std::string relative = request.path.substr(5);
  bool v2 = startsWith(relative, "v2/");

  // Comes before routing and authentication, so a failure can be injected for any path under
  // /api/. It takes the state lock itself and must stay ahead of the lock further down.
  if (auto injected = injectedFailure(request)) {
    return *injected;
  }

  auto words = splitPath(relative);
  const Route* route = nullptr;
  // Remembers that some pattern fitted even though its verb did not, which turns the 404 into a
  // 405.
  bool pathKnown = false;
  std::map<std::string, std::string> values;
  for (const auto& candidate : routes_) {
    std::map<std::string, std::string> candidateValues;
    if (matchRoute(splitPath(candidate.pattern), words, candidateValues)) {
      pathKnown = true;
      if (candidate.method == request.method) {
        route = &candidate;
        values = std::move(candidateValues);
        // The first route with matching path and verb is taken, so the order of registration
        // decides between overlapping patterns.
        break;
      }
    }
  }
  if (route == nullptr) {
    return pathKnown ? Reply::error(405, "Method " + request.method + " is not allowed here.")
                     : Reply::error(404, "Not found.");
  }

  // A bad limit is refused before the account key is looked at, so it gives 400 even without a
  // valid key.
  if (request.method == "GET" && request.has_param("limit")) {
    auto limit = parseNumber(request.get_param_value("limit"));
    if (!limit || *limit <= 0) {
      return Reply::error(400, "limit must be a positive number.");
    }
  }

  ApiCall call{request, std::move(values), Json(), Caller{}};
  if (!request.body.empty()) {
    // Version 2 requires the JSON:API media type, the other paths plain JSON. A request without a
    // body needs no Content-Type.
    std::string mediaType = v2 ? "application/vnd.api+json" : "application/json";
    if (!hasMediaType(request, mediaType)) {
      return Reply::error(415, "Content-Type must be " + mediaType + ".");
    }
    call.body = Json::parse(request.body, nullptr, false);
    if (call.body.is_discarded()) {
      return Reply::error(400, "The request body is not valid JSON.");
    }
  }

  // Held until the reply is finished, so handlers use the state without locking and must not take
  // this mutex themselves. Parsing is done before it to keep the locked part short.
  std::lock_guard lock(state_->mutex);
  if (route->access == Access::Account) {
    auto key = accountKeyOf(request.get_header_value("Authorization"), v2);
    // No readable key and a key that authenticate turns down both end in the same 401.
    auto caller = key ? state_->authenticate(*key) : std::nullopt;
    if (!caller) {
      return Reply::error(401, "Invalid or missing account key.");
    }
    call.caller = *caller;
  }
  Reply reply;
  // Handlers use at() and get(), which throw. Catching here turns that into a 500 reply, with the
  // details going to standard error only.
  try {
    reply = route->handler(*state_, call);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gorv-stand-in: %s %s failed: %s\n", request.method.c_str(),
                 request.path.c_str(), e.what());
    return Reply::error(500, "Internal server error.");
  }
  // Lists honour the client's limit, as the real server pages them.
  if (reply.document && request.has_param("limit")) {
    auto limit = parseNumber(request.get_param_value("limit"));
    auto it = reply.document->find("results");
    // Only a longer list is cut: with limit=2 and five results, those from index 2 on are erased.
    // The size test also keeps the iterator within the array.
    if (limit && it != reply.document->end() && it->is_array() &&
        it->size() > static_cast<size_t>(*limit)) {
      it->erase(it->begin() + *limit, it->end());
    }
  }
  return reply;
}

// Keeps the query both raw and decoded. A parameter sent more than once appears in params with its
// last value only, but the raw query still has them all.
void StandInServer::record(const httplib::Request& request, int status) {
  OrderedJson entry;
  entry["method"] = request.method;
  entry["path"] = request.path;
  auto question = request.target.find('?');
  entry["query"] = question == std::string::npos ? "" : request.target.substr(question + 1);
  entry["params"] = OrderedJson::object();
  for (const auto& [name, value] : request.params) {
    entry["params"][name] = value;
  }
  entry["headers"] = OrderedJson::object();
  for (const auto& [name, value] : request.headers) {
    // httplib adds the peer's addresses as headers; they were never sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    std::string lower = name;
    // Header names do not depend on case, so they are stored in lower case and tests can look them
    // up one way. The cast to unsigned char is needed because tolower is undefined for negative
    // values.
    for (char& c : lower) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Looking up a new name creates a null slot. A repeated header is joined to the earlier value,
    // so 1 and then 2 become "1, 2".
    auto& slot = entry["headers"][lower];
    slot = slot.is_null() ? value : slot.get<std::string>() + ", " + value;
  }
  entry["body"] = request.body;
  entry["status"] = status;
  log_.add(std::move(entry));
}

}  // namespace gorv::standin
