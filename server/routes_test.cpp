// Hooks for the tests, never part of the REST interface: recorded requests,
// slow answers, redirects, cookies and state set-up.
#include <chrono>

#include "server.hpp"

namespace gorv::standin {
namespace {

// The upper bound for the stall hook. The error text in stall spells the number out, so both have
// to change together.
constexpr int kLongestStallSeconds = 300;

// Accepts 1 to 200 visible ASCII characters without the separators of cookie headers. A semicolon
// or line break in a name or value would otherwise change the structure of the Set-Cookie header
// built from it.
bool cookieToken(const std::string& text) {
  if (text.empty() || text.size() > 200) {
    return false;
  }
  for (char c : text) {
    // Where char is signed, bytes above 127 are negative and fail the first comparison; where it
    // is unsigned, the second one catches them. DEL, 127, is refused either way.
    if (c <= ' ' || c >= 127 || c == ';' || c == ',' || c == '=' || c == '"' || c == '\\') {
      return false;
    }
  }
  return true;
}

// A missing parameter and an empty one look the same to the hooks.
std::string query(const httplib::Request& request, const std::string& name) {
  return request.has_param(name) ? request.get_param_value(name) : "";
}

Reply redirect(const httplib::Request& request) {
  std::string target = query(request, "to");
  // No code, or an empty one, means 302. Text that does not parse leaves the result empty and is
  // refused further down.
  auto code = parseNumber(query(request, "code").empty() ? "302" : query(request, "code"));
  // Only paths on this server: the hook must not send clients elsewhere.
  if (target.empty() || target.front() != '/' || target.rfind("//", 0) == 0 ||
      target.find_first_of("\r\n\\") != std::string::npos) {
    return Reply::error(400, "to must be a path on this server.");
  }
  if (!code || (*code != 301 && *code != 302 && *code != 303 && *code != 307 && *code != 308)) {
    return Reply::error(400, "code must be 301, 302, 303, 307 or 308.");
  }
  // The target goes into the body as well as the header, so a client that does not follow
  // redirects can read it there.
  Reply reply = Reply::json(*code, OrderedJson{{"location", target}});
  reply.headers.emplace_back("Location", target);
  return reply;
}

Reply setCookie(const httplib::Request& request) {
  std::string name = query(request, "name");
  std::string value = query(request, "value");
  if (!cookieToken(name) || !cookieToken(value)) {
    return Reply::error(400, "name and value must be plain cookie words.");
  }
  Reply reply = Reply::json(200, OrderedJson{{"name", name}, {"value", value}});
  // Path=/ makes the cookie apply to the whole server. Without it clients would limit it to the
  // directory of the hook's own path.
  reply.headers.emplace_back("Set-Cookie", name + "=" + value + "; Path=/; HttpOnly");
  return reply;
}

// Returns the raw header and its parsed pairs side by side. For "a=1; b=2" the first round cuts
// "a=1" at index 3, the second starts at 4, drops the blank and takes "b=2".
Reply echoCookies(const httplib::Request& request) {
  std::string header = request.get_header_value("Cookie");
  OrderedJson cookies = OrderedJson::object();
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    std::string pair =
        header.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t first = pair.find_first_not_of(' ');
    // A piece that is empty or all blanks becomes an empty string, has no equals sign and so adds
    // no cookie.
    pair = first == std::string::npos ? "" : pair.substr(first);
    size_t equals = pair.find('=');
    if (equals != std::string::npos) {
      // The split is at the first equals sign, so a=b=c gives the name a with the value b=c. When
      // a name comes twice, the later value replaces the earlier one.
      cookies[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return Reply::json(200, OrderedJson{{"cookie", header}, {"cookies", cookies}});
}

}  // namespace

// Holds the answer back for the given time or until stop() is called, whichever comes first. Zero
// is allowed and answers at once.
Reply StandInServer::stall(const httplib::Request& request) {
  auto seconds = parseNumber(query(request, "seconds"));
  if (!seconds || *seconds < 0 || *seconds > kLongestStallSeconds) {
    return Reply::error(400, "seconds must be a number from 0 to 300.");
  }
  std::unique_lock lock(stopMutex_);
  // The counter tells the stalling hook how many requests are waiting now, so a test can tell that
  // its slow request has arrived before it goes on.
  ++stalling_;
  // The wait gives up stopMutex_ while it sleeps, so other stalls, the stalling hook and stop()
  // can get in. The predicate covers stray wake-ups and a stop that came before the wait.
  stopSignal_.wait_for(lock, std::chrono::seconds(*seconds), [this] { return stopping_; });
  --stalling_;
  // This is the time asked for, even when stop() cut the wait short.
  return Reply::json(200, OrderedJson{{"stalled", *seconds}});
}

// The first branch with a matching hook and method answers. A known hook with the wrong method
// falls through to the same 404 as an unknown one.
Reply StandInServer::handleTestHook(const httplib::Request& request) {
  // dispatch has already checked the prefix, which substr relies on: a shorter path would make it
  // throw. /__test/cookies/set leaves cookies/set.
  const std::string hook = request.path.substr(std::string("/__test/").size());
  const std::string& method = request.method;
  if (hook == "requests" && method == "GET") {
    return Reply::json(200, OrderedJson{{"requests", log_.all()}});
  }
  if (hook == "requests" && method == "DELETE") {
    log_.clear();
    return Reply::empty(204);
  }
  if (hook == "stall" && method == "GET") {
    return stall(request);
  }
  if (hook == "stalling" && method == "GET") {
    std::lock_guard lock(stopMutex_);
    return Reply::json(200, OrderedJson{{"stalling", stalling_}});
  }
  // No method is tested here, so clients can be redirected on any verb the server takes, which
  // matters for 307 and 308 because they keep the method.
  if (hook == "redirect") {
    return redirect(request);
  }
  if (hook == "cookies/set" && method == "GET") {
    return setCookie(request);
  }
  if (hook == "cookies" && method == "GET") {
    return echoCookies(request);
  }
  if (hook == "state" && method == "GET") {
    OrderedJson summary;
    {
      // The inner block gives the state lock back before admin_ is asked for its part.
      std::lock_guard lock(state_->mutex);
      summary = state_->summary();
    }
    summary["admin"] = admin_.summary();
    return Reply::json(200, summary);
  }
  if (hook == "state" && method == "POST") {
    // With exceptions turned off, bad JSON yields a discarded value, which is not an object and is
    // refused by the same test as an array.
    Json patch = Json::parse(request.body, nullptr, false);
    if (!patch.is_object()) {
      return Reply::error(400, "The state patch must be a JSON object.");
    }
    return patchState(patch);
  }
  return Reply::error(404, "No test hook " + request.method + " " + request.path + ".");
}

// Test set-up: {"auth_method": "...", "revoke_api_keys": "login" or true,
// "end_account_sessions": true, "failures": [{"method", "path", "status",
// "api_message" or "body", "content_type"}], "branches": [{"company",
// "project", "repository", "name", "from", "files", "message"}]}.
Reply StandInServer::patchState(const Json& patch) try {
  // One lock covers the whole patch, so API requests see it either before or after, never midway.
  // A JSON exception leaves the body and releases the lock before the handler at the end answers
  // 400.
  std::lock_guard lock(state_->mutex);
  State& state = *state_;
  if (auto it = patch.find("auth_method"); it != patch.end()) {
    state.authMethod = it->get<std::string>();
  }
  if (auto it = patch.find("revoke_api_keys"); it != patch.end()) {
    for (auto& key : state.apiKeys) {
      // true revokes all keys, false none, and a text only the keys with that login. Other types
      // throw and end in the 400.
      if (it->is_boolean() ? it->get<bool>() : key.login == it->get<std::string>()) {
        key.revoked = true;
      }
    }
  }
  if (auto it = patch.find("end_account_sessions"); it != patch.end() && it->get<bool>()) {
    state.accountKeys.clear();
  }
  if (auto it = patch.find("failures"); it != patch.end()) {
    // The given list replaces the old one, so an empty array switches all injected failures off.
    state.failures.clear();
    for (const auto& doc : *it) {
      InjectedFailure failure;
      failure.method = doc.value("method", "");
      // The path is the only required member. An empty method matches any verb in injectedFailure,
      // and the status defaults to 500.
      failure.path = doc.at("path").get<std::string>();
      failure.status = doc.value("status", 500);
      failure.contentType = doc.value("content_type", "application/json");
      // A body is sent exactly as given and wins over api_message, which is otherwise wrapped in a
      // small JSON document.
      failure.body = doc.contains("body")
                         ? doc.at("body").get<std::string>()
                         : dumpJson(OrderedJson{{"api_message", doc.value("api_message", "")}});
      state.failures.push_back(std::move(failure));
    }
  }
  if (auto it = patch.find("branches"); it != patch.end()) {
    for (const auto& doc : *it) {
      Company* company = state.findCompany(doc.at("company").get<std::string>());
      // A null company or project is passed down the chain, so one test below covers a miss at any
      // of the three levels.
      Project* project =
          company ? company->findProject(doc.at("project").get<std::string>()) : nullptr;
      Repository* repository =
          project ? project->findRepository(doc.at("repository").get<std::string>()) : nullptr;
      std::string name = doc.at("name").get<std::string>();
      if (repository == nullptr || !state.git().validBranchName(name)) {
        return Reply::error(422, "Unknown repository or invalid branch " + name + ".");
      }
      FileList files;
      // The named copy has to outlive the loop. items() refers to the value it is called on, and a
      // temporary from value() would be gone before the first round.
      const Json fileDocs = doc.value("files", Json::object());
      for (const auto& [path, content] : fileDocs.items()) {
        files.emplace_back(path, content.get<std::string>());
      }
      if (files.empty()) {
        // Without files the commit would have nothing to add. A branch called fix gets a file
        // fix.txt that contains "Work on fix".
        files = {{name + ".txt", "Work on " + name + "\n"}};
      }
      // Without from, the branch starts at the repository's default branch.
      std::string from = doc.value("from", repository->defaultBranch);
      auto committed = state.git().commitFiles(repository->gitDir, name, from, files,
                                               doc.value("message", "Work on " + name));
      if (!committed) {
        return Reply::error(422, committed.error());
      }
    }
  }
  return Reply::json(200, state.summary());
} catch (const Json::exception& e) {
  return Reply::error(400, std::string("Invalid state patch: ") + e.what());
}

}  // namespace gorv::standin
