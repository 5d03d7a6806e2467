#include "api/request.hpp"

#include <re2/re2.h>

#include "api/url.hpp"
#include "shell/logger.hpp"
#include "util/secrets.hpp"

namespace gorv::api {

std::string jsonBody(const util::Json& document) {
  return document.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string maskedBodyForLog(std::string_view body) {
  auto document = util::parseJson(body);
  if (document && (document->is_object() || document->is_array())) {
    util::maskJsonMembers(*document, {"account_key", "key"});
    return jsonBody(*document);
  }
  // Pages carry the session's anti-forgery token.
  static const RE2 csrf("(<meta name=\"csrf-token\" content=\")[^\"]*", RE2::Latin1);
  std::string text(body);
  RE2::GlobalReplace(&text, csrf, "\\1" + std::string(util::kSecretMask));
  return text;
}

Result<Response> Request::Run() {
  auto answer = httpClient_->send(httpRequest_);
  if (!answer) {
    logger::Error(answer.error().message);
    return fail(answer.error());
  }
  logger::Debug("URL:", answer->url);
  logger::Debug(maskedBodyForLog(answer->body));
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
