#include "api/transport.hpp"

#include <curl/curl.h>

#include <atomic>

#include "util/dynamic_library.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv::api {

namespace {

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The entry points of libcurl, resolved once by name.
struct CurlApi {
  CURLcode (*globalInit)(long flags);
  CURL* (*easyInit)();
  CURLcode (*easySetopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easyPerform)(CURL* handle);
  CURLcode (*easyGetinfo)(CURL* handle, CURLINFO info, ...);
  void (*easyReset)(CURL* handle);
  void (*easyCleanup)(CURL* handle);
  const char* (*easyStrerror)(CURLcode code);
  curl_slist* (*slistAppend)(curl_slist* list, const char* text);
  void (*slistFreeAll)(curl_slist* list);
};

std::atomic<bool> loaded{false};

struct CurlLibrary {
  CurlApi api{};
  std::string error;

  CurlLibrary() {
    auto opened = util::openLibrary("libcurl.so.4", "libcurl");
    if (!opened) {
      error = opened.error().message;
      return;
    }
    void* library = *opened;
    loaded = true;
    bool ok = util::resolveSymbol(library, "curl_global_init", api.globalInit) &&
              util::resolveSymbol(library, "curl_easy_init", api.easyInit) &&
              util::resolveSymbol(library, "curl_easy_setopt", api.easySetopt) &&
              util::resolveSymbol(library, "curl_easy_perform", api.easyPerform) &&
              util::resolveSymbol(library, "curl_easy_getinfo", api.easyGetinfo) &&
              util::resolveSymbol(library, "curl_easy_reset", api.easyReset) &&
              util::resolveSymbol(library, "curl_easy_cleanup", api.easyCleanup) &&
              util::resolveSymbol(library, "curl_easy_strerror", api.easyStrerror) &&
              util::resolveSymbol(library, "curl_slist_append", api.slistAppend) &&
              util::resolveSymbol(library, "curl_slist_free_all", api.slistFreeAll);
    if (!ok) {
      error = "Failed to load libcurl: missing entry points";
      return;
    }
    if (CURLcode code = api.globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      error = fmt::format("Failed to initialise libcurl: {}", api.easyStrerror(code));
    }
  }
};

Result<const CurlApi*> curlApi() {
  static CurlLibrary library;
  if (!library.error.empty()) {
    return fail(library.error);
  }
  return &library.api;
}

size_t collectBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

size_t collectHeader(char* data, size_t size, size_t count, void* target) {
  auto* headers = static_cast<std::vector<HttpHeader>*>(target);
  std::string_view line(data, size * count);
  // Each answer of a redirect chain starts with its status line; keep the last.
  if (util::startsWith(line, "HTTP/")) {
    headers->clear();
    return size * count;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    headers->push_back({canonicalHeaderName(util::trim(line.substr(0, colon))),
                        util::trim(line.substr(colon + 1))});
  }
  return size * count;
}

bool hasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(TransportOptions options) : options_(std::move(options)) {}
  ~CurlTransport() override {
    if (handle_ != nullptr) {
      api_->easyCleanup(handle_);
    }
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<HttpResponse> send(const HttpRequest& request) override;

 private:
  Result<void> open();
  bool cookieEngineOn_ = false;
  Error transportError(const HttpRequest& request, CURLcode code, const char* detail) const;

  TransportOptions options_;
  const CurlApi* api_ = nullptr;
  CURL* handle_ = nullptr;
};

Result<void> CurlTransport::open() {
  if (handle_ != nullptr) {
    return {};
  }
  auto api = curlApi();
  if (!api) {
    return fail(api.error());
  }
  api_ = *api;
  handle_ = api_->easyInit();
  if (handle_ == nullptr) {
    return fail("Failed to create an HTTP client");
  }
  return {};
}

Error CurlTransport::transportError(const HttpRequest& request, CURLcode code,
                                    const char* detail) const {
  std::string why = detail != nullptr && detail[0] != '\0' ? detail : api_->easyStrerror(code);
  Error error{fmt::format("{} \"{}\": {}", request.method, util::maskUrlCredentials(request.url),
                          util::trim(why))};
  error.timeout = code == CURLE_OPERATION_TIMEDOUT;
  return error;
}

Result<HttpResponse> CurlTransport::send(const HttpRequest& request) {
  // A line break in a header would let a value smuggle in further headers.
  for (const auto& header : request.headers) {
    if (hasLineBreakOrNul(header.name) || hasLineBreakOrNul(header.value)) {
      return failf("{} \"{}\": invalid value for header {}", request.method,
                   util::maskUrlCredentials(request.url), header.name);
    }
  }
  if (auto opened = open(); !opened) {
    return fail(opened.error());
  }
  const CurlApi& curl = *api_;
  CURL* h = handle_;
  // Reset keeps the cookie store and live connections of the handle.
  curl.easyReset(h);

  char errorBuffer[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  curl_slist* headerList = nullptr;
  bool hasAccept = false;
  for (const auto& header : request.headers) {
    hasAccept = hasAccept || util::equalsIgnoreCase(header.name, "Accept");
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    headerList = curl.slistAppend(headerList, line.c_str());
  }
  // libcurl's own defaults: no "Accept: */*" unless asked, no 100-continue wait.
  if (!hasAccept) {
    headerList = curl.slistAppend(headerList, "Accept:");
  }
  headerList = curl.slistAppend(headerList, "Expect:");

  curl.easySetopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easySetopt(h, CURLOPT_URL, request.url.c_str());
  curl.easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easySetopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl.easySetopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl.easySetopt(h, CURLOPT_USERAGENT, "gorv/" GORV_VERSION);
  // Proxy settings of the environment are not honoured.
  curl.easySetopt(h, CURLOPT_PROXY, "");
  curl.easySetopt(h, CURLOPT_NOPROXY, "*");
  curl.easySetopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easySetopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.caFile.empty()) {
    curl.easySetopt(h, CURLOPT_CAINFO, options_.caFile.c_str());
  }
  // An empty cookie file switches on the in-memory cookie engine; the engine
  // outlives resets, and naming the file again would only pile up entries.
  if (!cookieEngineOn_) {
    curl.easySetopt(h, CURLOPT_COOKIEFILE, "");
    cookieEngineOn_ = true;
  }
  curl.easySetopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easySetopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl.easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeLimit.count()));
  curl.easySetopt(h, CURLOPT_HTTPHEADER, headerList);
  curl.easySetopt(h, CURLOPT_WRITEFUNCTION, collectBody);
  curl.easySetopt(h, CURLOPT_WRITEDATA, &response.body);
  curl.easySetopt(h, CURLOPT_HEADERFUNCTION, collectHeader);
  curl.easySetopt(h, CURLOPT_HEADERDATA, &response.headers);

  static const std::string noBody;
  const std::string& body = request.body ? *request.body : noBody;
  if (request.method == "GET") {
    curl.easySetopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    // A real POST (not a custom verb) so that a 301/302/303 answer is
    // followed with a GET without body.
    curl.easySetopt(h, CURLOPT_POST, 1L);
    curl.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl.easySetopt(h, CURLOPT_POSTFIELDS, body.data());
    if (request.method != "POST") {
      curl.easySetopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else if (request.method == "HEAD") {
    curl.easySetopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl.easySetopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
      curl.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl.easySetopt(h, CURLOPT_POSTFIELDS, body.data());
    }
  }

  CURLcode code = curl.easyPerform(h);
  curl.easySetopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl.slistFreeAll(headerList);
  if (code != CURLE_OK) {
    return fail(transportError(request, code, errorBuffer));
  }
  long status = 0;
  curl.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* finalUrl = nullptr;
  curl.easyGetinfo(h, CURLINFO_EFFECTIVE_URL, &finalUrl);
  response.status = static_cast<int>(status);
  response.url = finalUrl != nullptr ? finalUrl : request.url;
  return response;
}

}  // namespace

const std::string* findHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (util::equalsIgnoreCase(header.name, name)) {
      return &header.value;
    }
  }
  return nullptr;
}

void HttpRequest::setHeader(std::string_view name, std::string value) {
  std::string canonical = canonicalHeaderName(name);
  for (auto& header : headers) {
    if (util::equalsIgnoreCase(header.name, canonical)) {
      header.value = std::move(value);
      return;
    }
  }
  headers.push_back({std::move(canonical), std::move(value)});
}

std::string canonicalHeaderName(std::string_view name) {
  for (char c : name) {
    if (!isTokenChar(c)) {
      return std::string(name);
    }
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

std::unique_ptr<Transport> newCurlTransport(TransportOptions options) {
  return std::make_unique<CurlTransport>(std::move(options));
}

bool curlLoaded() {
  return loaded;
}

}  // namespace gorv::api
