#include "api/client.hpp"

#include <re2/re2.h>

#include "util/strings.hpp"

namespace gorv::api {

namespace {

bool isV2(std::string_view url) {
  return util::toLower(url).find("/api/v2/") != std::string::npos;
}

}  // namespace

std::string prependProtocol(std::string_view url) {
  static const RE2 scheme("^(http|https).*");
  if (RE2::PartialMatch(url, scheme)) {
    return std::string(url);
  }
  return "http://" + std::string(url);
}

Client::Client(models::Session& session, std::shared_ptr<Transport> httpClient)
    : session_(&session), httpClient_(std::move(httpClient)) {}

Client NewClient(models::Session& session, TransportOptions options) {
  return Client(session, newCurlTransport(std::move(options)));
}

std::string Client::baseUrl() const {
  return prependProtocol(session_->Instance + "/api/");
}
std::string Client::baseUrlV2() const {
  return prependProtocol(session_->Instance + "/api/v2/");
}
std::string Client::adminBaseUrl() const {
  return prependProtocol(session_->Instance + "/admin/");
}

Result<Request> Client::initRequest(std::string method, const std::string& url, const Query* query,
                                    const Body& body, const Headers* headers) {
  auto request = NewRequest(httpClient_, std::move(method), url, query, body);
  if (!request) {
    return request;
  }
  bool v2 = isV2(url);
  if (v2) {
    request->SetHeader("Accept", "application/vnd.api+json");
    request->SetHeader("Content-Type", "application/vnd.api+json");
  } else {
    request->SetHeader("Content-Type", "application/json");
  }
  models::Session& session = *session_;
  if (!session.AccountKey.empty()) {
    request->SetHeader("Authorization",
                       v2 ? fmt::format("Token {}", session.AccountKey)
                          : fmt::format("gorv account_key='{}'", session.AccountKey));
  } else if (session.ApiKey && !session.ApiKey->Key.empty()) {
    // The first request replaces the stored cipher text with the plain key;
    // later ones fail to decrypt it again and send it as it is.
    (void)session.ApiKey->Decrypt();
    request->SetHeader("Authorization", fmt::format("gorv account_key='{}'", session.ApiKey->Key));
  }
  if (!session.CsrfToken.empty()) {
    request->SetHeader("X-CSRF-Token", session.CsrfToken);
  }
  if (headers != nullptr) {
    for (const auto& [name, value] : *headers) {
      request->SetHeader(name, value);
    }
  }
  return request;
}

Result<Response> Client::run(std::string method, const std::string& url, const Query* query,
                             const Body& body, const Headers* headers) {
  auto request = initRequest(std::move(method), url, query, body, headers);
  if (!request) {
    return fail(request.error());
  }
  return request->Run();
}

Result<Response> Client::Get(const std::string& url, Query* query) {
  Query local;
  Query& q = query != nullptr ? *query : local;
  q["limit"] = kGetLimit;
  return run("GET", url, &q, std::nullopt, nullptr);
}

Result<Response> Client::Post(const std::string& url, const Body& body, const Headers* headers) {
  return run("POST", url, nullptr, body, headers);
}

Result<Response> Client::Put(const std::string& url, const Body& body) {
  return run("PUT", url, nullptr, body, nullptr);
}

Result<Response> Client::Delete(const std::string& url) {
  return run("DELETE", url, nullptr, std::nullopt, nullptr);
}

}  // namespace gorv::api
