// An answer of the server: status, the whole body, and the ways callers read
// it (JSON object, the server's error message, records, anti-forgery token).
#pragma once

#include <string>
#include <string_view>

#include "api/models.hpp"
#include "api/transport.hpp"
#include "shell/logger.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace gorv::api {

inline constexpr std::string_view kNoApiMessage = "Failed to find API error message.";
inline constexpr std::string_view kNoCsrfToken = "Failed to detect authenticity token";

class Response {
 public:
  explicit Response(api::HttpResponse httpResponse) : httpResponse_(std::move(httpResponse)) {}

  // The body arrives whole with the answer; kept for callers that ask.
  Result<void> SetRawBody() { return {}; }
  const std::string& RawBody() const { return httpResponse_.body; }
  // The body as a JSON object; anything else is a decoding error (logged).
  Result<util::Json> Body() const;

  // 200 to 298.
  bool Success() const { return httpResponse_.status >= 200 && httpResponse_.status <= 298; }
  bool Failure() const { return !Success(); }
  int Code() const { return httpResponse_.status; }
  const api::HttpResponse& HttpResponse() const { return httpResponse_; }

  // The server's non-empty `api_message`.
  Result<std::string> ErrorMessage() const;

  // Decodes the body, or its member `key`, into the model. A failure status
  // gives the server's message as the error; a missing member leaves the model
  // as it was.
  template <class T>
  Result<void> ConvertResponse(T& model, std::string_view key = {}) const {
    auto value = convertible(key);
    if (!value) {
      return fail(value.error());
    }
    using api::decodeJson;
    if (auto decoded = decodeJson(*value, model); !decoded) {
      logger::Error("Failed to decode the response:", decoded.error().message);
      return decoded;
    }
    return {};
  }

  // The content of the page's csrf-token meta element.
  Result<std::string> GetCsrfToken() const;

 private:
  // The value ConvertResponse decodes: the whole body or one member of it.
  Result<util::Json> convertible(std::string_view key) const;

  api::HttpResponse httpResponse_;
};

// A new model decoded from the answer's member `key` (or its whole body); the
// transport's error, the server's message or a decoding error (logged) otherwise.
template <class T>
Result<T> decodeAnswer(Result<Response> response, std::string_view key) {
  if (!response) {
    return fail(response.error());
  }
  T model{};
  if (auto decoded = response->ConvertResponse(model, key); !decoded) {
    logger::Error(decoded.error());
    return fail(decoded.error());
  }
  return model;
}

// Success for a success status; the transport's error, or the server's message
// for a failure status.
Result<void> checkAnswer(const Result<Response>& response);

}  // namespace gorv::api
