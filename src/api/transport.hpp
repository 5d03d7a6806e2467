// The HTTP transport under the API client: one small interface, with libcurl
// behind it. libcurl is loaded into the process on the first request, so
// commands that never talk to a server never map it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace gorv::api {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Header lists keep one entry per canonical name, in the order first set.
const std::string* findHeader(const std::vector<HttpHeader>& headers, std::string_view name);

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;

  // Sets one header under its canonical name, replacing any earlier value.
  void setHeader(std::string_view name, std::string value);
  const std::string* header(std::string_view name) const { return findHeader(headers, name); }
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // of the final answer
  std::string url;                  // the final URL, after redirects
  std::string body;

  const std::string* header(std::string_view name) const { return findHeader(headers, name); }
};

inline constexpr std::chrono::milliseconds kRequestTimeLimit{10000};
inline constexpr long kMaxRedirects = 10;
// No answer the program needs comes near this; a larger one is refused.
inline constexpr size_t kMaxAnswerBytes = 8 * 1024 * 1024;

struct TransportOptions {
  // Covers connecting, sending, waiting and reading the whole body.
  std::chrono::milliseconds timeLimit = kRequestTimeLimit;
  // A bundle of trusted roots; empty means the system's.
  std::string caFile;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and reads the whole answer. Any HTTP status is a
  // response; only transport failures are errors (Error::timeout marks the
  // time limit).
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// A transport with its own connection cache and in-memory cookie store.
std::unique_ptr<Transport> newCurlTransport(TransportOptions options = {});

// Whether libcurl has been loaded into this process.
bool curlLoaded();

// "content-type" -> "Content-Type"; names with characters outside a header
// token are returned unchanged.
std::string canonicalHeaderName(std::string_view name);

}  // namespace gorv::api
