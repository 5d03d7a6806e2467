// One request to the server, built by the Client and sent over its transport.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/response.hpp"
#include "api/transport.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace gorv::api {

using Query = std::map<std::string, std::string>;
using Headers = std::map<std::string, std::string>;
// A request body: JSON text built by the caller; absent means no body.
using Body = std::optional<std::string>;

// Compact JSON text of a body; object members in ascending key order.
std::string jsonBody(const util::Json& document);

class Request {
 public:
  Request(std::shared_ptr<Transport> httpClient, HttpRequest httpRequest)
      : httpClient_(std::move(httpClient)), httpRequest_(std::move(httpRequest)) {}

  // Sends, reads the whole body and logs the final URL and the body with
  // every `account_key` and `key` masked.
  Result<Response> Run();
  void SetHeader(std::string_view name, std::string value) {
    httpRequest_.setHeader(name, std::move(value));
  }
  const HttpRequest& httpRequest() const { return httpRequest_; }

 private:
  std::shared_ptr<Transport> httpClient_;
  HttpRequest httpRequest_;
};

// Parses the URL; a non-empty query map is added to the URL's own query and the
// whole query re-encoded in key order.
Result<Request> NewRequest(std::shared_ptr<Transport> httpClient, std::string method,
                           std::string_view url, const Query* query, const Body& body);

// The body text as it may appear in the log: a JSON answer with its keys
// masked, anything else only by its size and content type.
std::string maskedBodyForLog(std::string_view body, std::string_view contentType = "");

}  // namespace gorv::api
