/*
 * Turns a verb, a URL and an optional query, body and headers into a request for the configured
 * instance and sends it. Get, Post, Put and Delete go through run, which has initRequest build the
 * request and set its headers and then runs it. A request that cannot be built ends there with its
 * error, and nothing is sent. The headers depend on the URL and on credentials_, which is read
 * anew for each request.
 */
#include "api/client.hpp"

#include <re2/re2.h>

#include "util/strings.hpp"

namespace gorv::api {

namespace {

// Compares in lower case, so "/API/V2/" counts too. The answer decides both the media type and the
// form of the account key in initRequest.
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

Client::Client(Credentials credentials, std::shared_ptr<Transport> httpClient)
    : credentials_(std::move(credentials)), httpClient_(std::move(httpClient)) {}

Client NewClient(Credentials credentials, TransportOptions options) {
  return Client(std::move(credentials), newCurlTransport(std::move(options)));
}

std::string Client::baseUrl() const {
  return prependProtocol(credentials_.Instance + "/api/");
}
std::string Client::baseUrlV2() const {
  return prependProtocol(credentials_.Instance + "/api/v2/");
}
std::string Client::adminBaseUrl() const {
  return prependProtocol(credentials_.Instance + "/admin/");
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
  const Credentials& credentials = credentials_;
  // The account key is tried first and its form follows the API version; the API key has the same
  // form for both. With neither set, the request carries no Authorization from here.
  if (!credentials.AccountKey.empty()) {
    request->SetHeader("Authorization",
                       v2 ? fmt::format("Token {}", credentials.AccountKey)
                          : fmt::format("gorv account_key='{}'", credentials.AccountKey));
  } else if (!credentials.ApiKey.empty()) {
    request->SetHeader("Authorization", fmt::format("gorv account_key='{}'", credentials.ApiKey));
  }
  if (!credentials.CsrfToken.empty()) {
    request->SetHeader("X-CSRF-Token", credentials.CsrfToken);
  }
  // The caller's headers are applied last, after the ones chosen above.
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
  // Overwrites a limit the caller put in the map, and the entry stays in the caller's map after
  // the call.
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
