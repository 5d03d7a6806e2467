/*
 * Turns a raw answer into a JSON object, a member of it, or an error. Body does the parsing;
 * ErrorMessage and convertible build on it, and serverRefusal gives convertible and checkAnswer
 * the same error for a failure status.
 */
#include "api/response.hpp"

#include <re2/re2.h>

#include "api/request.hpp"

namespace gorv::api {

namespace {

constexpr int kUnauthorized = 401;

// A failure status: the server's own reason when it gave one.
Error serverRefusal(const Result<std::string>& message, int status) {
  if (!message) {
    return Error{message.error().message};
  }
  Error error{*message};
  error.kind = status == kUnauthorized ? ErrorKind::CredentialsRefused : ErrorKind::FromServer;
  return error;
}

}  // namespace

Result<util::Json> Response::Body() const {
  auto document = util::parseJson(RawBody());
  if (!document) {
    logger::Error("Failed to decode the response body:", document.error().message);
    return fail(document.error());
  }
  // A null document counts as an empty object, so callers can look up members without a check.
  if (document->is_null()) {
    return util::Json::object();
  }
  if (!document->is_object()) {
    auto error = fmt::format("cannot decode {} into a JSON object", util::typeName(*document));
    logger::Error("Failed to decode the response body:", error);
    return fail(error);
  }
  return std::move(*document);
}

Result<std::string> Response::ErrorMessage() const {
  auto body = Body();
  if (!body) {
    return fail(body.error());
  }
  auto it = body->find("api_message");
  // An empty or non-text api_message counts as none.
  if (it != body->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    return it->get<std::string>();
  }
  return fail(std::string(kNoApiMessage));
}

Result<util::Json> Response::convertible(std::string_view key) const {
  // The status is checked first, so the body of a refusal is never taken for the requested data.
  if (Failure()) {
    auto message = ErrorMessage();
    return fail(serverRefusal(message, Code()));
  }
  auto body = Body();
  if (!body) {
    return fail(body.error());
  }
  if (key.empty()) {
    return std::move(*body);
  }
  auto it = body->find(std::string(key));
  if (it == body->end()) {
    // A missing key gives null and no error; the record decoders then leave their fields as they
    // were.
    return util::Json();
  }
  return *it;
}

Result<void> checkAnswer(const Result<Response>& response) {
  if (!response) {
    return fail(response.error());
  }
  if (response->Success()) {
    return {};
  }
  auto message = response->ErrorMessage();
  return fail(serverRefusal(message, response->Code()));
}

Result<std::string> Response::GetCsrfToken() const {
  // The lazy group stops at the first quote that lets the pattern match, so content="abc" gives
  // abc. Latin1 matches byte by byte, so a page that is not valid UTF-8 can be searched too.
  static const RE2 pattern("<meta name=\"csrf-token\" content=\"(.*?)\".*", RE2::Latin1);
  std::string token;
  if (RE2::PartialMatch(RawBody(), pattern, &token)) {
    return token;
  }
  const std::string* contentType = httpResponse_.header("Content-Type");
  logger::Debug(maskedBodyForLog(RawBody(), contentType != nullptr ? *contentType : ""));
  return fail(std::string(kNoCsrfToken));
}

}  // namespace gorv::api
