/*
 * Builds a request from a URL, a query map and a body, sends it and logs the outcome. NewRequest
 * settles the final URL; headers are added afterwards, and Run hands the whole to the transport
 * and wraps the answer in a Response. Answers reach the log only through maskedBodyForLog.
 */
#include "api/request.hpp"

#include "api/url.hpp"
#include "shell/logger.hpp"
#include "util/secrets.hpp"

namespace gorv::api {

std::string jsonBody(const util::Json& document) {
  // Invalid UTF-8 is replaced in the output; the library's default would throw instead.
  return document.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string maskedBodyForLog(std::string_view body, std::string_view contentType) {
  if (body.empty()) {
    return "";
  }
  auto document = util::parseJson(body);
  if (document) {
    util::maskJsonMembers(*document, {"account_key", "key"});
    return jsonBody(*document);
  }
  // Only what parsed can be masked: anything else (a page, broken JSON) may
  // carry keys anywhere, so only its size and type are told.
  if (contentType.empty()) {
    contentType = "no content type";
  }
  // The content type comes from the server, so at most 100 characters of it are logged.
  return fmt::format("[answer of {} bytes not shown: {}]", body.size(), contentType.substr(0, 100));
}

Result<Response> Request::Run() {
  auto answer = httpClient_->send(httpRequest_);
  if (!answer) {
    logger::Error(answer.error().message);
    return fail(answer.error());
  }
  // Logging comes before the return because the move there empties the answer.
  logger::Debug("URL:", answer->url);
  const std::string* contentType = answer->header("Content-Type");
  logger::Debug(maskedBodyForLog(answer->body, contentType != nullptr ? *contentType : ""));
  return Response(std::move(*answer));
}

Result<Request> NewRequest(std::shared_ptr<Transport> httpClient, std::string method,
                           std::string_view url, const Query* query, const Body& body) {
  auto parsed = parseUrl(url);
  if (!parsed) {
    logger::Error(parsed.error().message);
    return fail(parsed.error());
  }
  if (query != nullptr && !query->empty()) {
    QueryValues values = parseQuery(parsed->query);
    // Values are added to those in the URL, not put in their place: "?limit=5" with limit=10000 in
    // the map leaves limit with 5 and 10000. Without map entries the URL's query is not
    // re-encoded.
    for (const auto& [key, value] : *query) {
      values[key].push_back(value);
    }
    parsed->query = encodeQuery(values);
    parsed->hasQuery = true;
  }
  HttpRequest request;
  request.method = std::move(method);
  request.url = parsed->requestUrl();
  request.body = body;
  return Request(std::move(httpClient), std::move(request));
}

}  // namespace gorv::api
