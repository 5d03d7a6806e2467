/*
 * Sends HTTP requests through libcurl, which is opened at run time and called through a table of
 * function pointers. A send checks the headers, creates the handle on first use and then loops:
 * exchange performs one request, and send decides whether a redirect is followed, turned into a
 * GET or refused. Each exchange resets the handle, sets its options again, transfers into two
 * capped sinks and reads back the status and addresses. The handle, its cookies and the error
 * buffer are shared by the calls on one transport, so these calls must not overlap.
 */
#include "api/transport.hpp"

#include <array>
#include <atomic>

#include "api/curl_api.hpp"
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

std::atomic<bool> loaded{false};

// An empty error means that the whole constructor succeeded; curlApi hands out the table only
// then.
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
    // Set before the symbols are looked up: the library is in the process from here on, even if a
    // later step fails.
    loaded = true;
    // The chain stops at the first missing symbol and leaves the later ones unresolved.
    bool ok = util::resolveSymbol(library, "curl_global_init", api.globalInit) &&
              util::resolveSymbol(library, "curl_easy_init", api.easyInit) &&
              util::resolveSymbol(library, "curl_easy_setopt", api.easySetopt) &&
              util::resolveSymbol(library, "curl_easy_perform", api.easyPerform) &&
              util::resolveSymbol(library, "curl_easy_getinfo", api.easyGetinfo) &&
              util::resolveSymbol(library, "curl_easy_reset", api.easyReset) &&
              util::resolveSymbol(library, "curl_easy_cleanup", api.easyCleanup) &&
              util::resolveSymbol(library, "curl_easy_strerror", api.easyStrerror) &&
              util::resolveSymbol(library, "curl_slist_append", api.slistAppend) &&
              util::resolveSymbol(library, "curl_slist_free_all", api.slistFreeAll) &&
              util::resolveSymbol(library, "curl_version", api.version);
    if (!ok) {
      error = "Failed to load libcurl: missing entry points";
      return;
    }
    // Must run before the first easyInit. The only instance is a function-local static, so this
    // happens once even when several threads ask for libcurl together.
    if (CURLcode code = api.globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      error = fmt::format("Failed to initialise libcurl: {}", api.easyStrerror(code));
    }
  }
};

// The answer being read, capped so that a server cannot fill the memory.
struct BodySink {
  std::string* body;
  bool tooLarge = false;
};

// libcurl calls this for each piece of the body, and returning fewer bytes than offered ends the
// transfer. The limit is tested before appending, so the body does not grow past it: with
// 8,388,600 bytes held, a piece of 8 is taken and a piece of 9 is refused.
size_t collectBody(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<BodySink*>(target);
  size_t bytes = size * count;
  if (sink->body->size() + bytes > kMaxAnswerBytes) {
    sink->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  sink->body->append(data, bytes);
  return bytes;
}

struct HeaderSink {
  std::vector<HttpHeader>* headers;
  size_t bytes = 0;
  bool tooLarge = false;
};

// libcurl calls this once per complete header line, status lines and the closing blank line
// included. The bytes are counted over the whole exchange; clearing the list does not lower the
// count.
size_t collectHeader(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<HeaderSink*>(target);
  size_t bytes = size * count;
  sink->bytes += bytes;
  if (sink->bytes > kMaxAnswerBytes) {
    sink->tooLarge = true;
    return 0;
  }
  std::string_view line(data, bytes);
  // A status line opens a new block of headers, for example the final answer after an interim 100.
  // Dropping what came before leaves only the last block.
  if (util::startsWith(line, "HTTP/")) {
    sink->headers->clear();
    return bytes;
  }
  // Only the first colon separates name and value, so "X-Range: 1:2" has the value "1:2". Lines
  // without a colon, such as the blank one, are skipped.
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    sink->headers->push_back({canonicalHeaderName(util::trim(line.substr(0, colon))),
                              util::trim(line.substr(colon + 1))});
  }
  return bytes;
}

// The explicit length 3 keeps the NUL in the search set; a view built from the literal alone would
// end before it.
bool hasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Lower-cased so that send can compare schemes directly. Text without "://" gives an empty string,
// which send refuses as a redirect target.
std::string schemeOf(std::string_view url) {
  size_t sep = url.find("://");
  return sep == std::string_view::npos ? std::string() : util::toLower(url.substr(0, sep));
}

// Scheme, host and port, as far as the text tells them apart.
std::string originOf(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) {
    return std::string(url);
  }
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // User info is not part of the origin, and the last "@" ends it: "me:x@Host:8443" becomes
  // "host:8443". No default port is filled in, so a host with and without ":443" counts as two
  // origins.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest = rest.substr(at + 1);
  }
  return util::toLower(url.substr(0, sep + 3)) + util::toLower(rest);
}

// Other 3xx answers, such as 300 or 304, go back to the caller as they are.
bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Sets options on one handle and remembers the first that this libcurl
// refuses: a protection that cannot be set must not be silently dropped.
class OptionSetter {
 public:
  OptionSetter(const CurlApi& api, CURL* handle) : api_(api), handle_(handle) {}

  // T is taken by value so that arrays and functions decay to the pointers a variadic call can
  // carry. The argument must already have the type the option reads: long for flags and numbers,
  // hence the L suffixes, and curl_off_t for the _LARGE options.
  template <class T>
  void set(CURLoption option, const char* name, T value) {
    // After a refusal the later calls do nothing, so callers can set a whole series and check
    // error once.
    if (!error_.empty()) {
      return;
    }
    CURLcode code = api_.easySetopt(handle_, option, value);
    if (code == CURLE_OK) {
      return;
    }
    const char* version = api_.version != nullptr ? api_.version() : nullptr;
    std::string library = version != nullptr ? std::string(version) : std::string("libcurl");
    // Keeps the first word of the version text: "libcurl/X" out of "libcurl/X zlib/Y".
    library = library.substr(0, library.find(' '));
    if (code == CURLE_UNKNOWN_OPTION || code == CURLE_NOT_BUILT_IN) {
      error_ = fmt::format("{} does not support the option {}", library, name);
    } else {
      error_ = fmt::format("{} refused the option {}: {}", library, name, api_.easyStrerror(code));
    }
  }
  const std::string& error() const { return error_; }

 private:
  const CurlApi& api_;
  CURL* handle_;
  std::string error_;
};

// Owns one easy handle, made on the first send and cleaned up in the destructor. Copying is
// deleted because two owners would clean up the same handle.
class CurlTransport : public Transport {
 public:
  CurlTransport(TransportOptions options, const CurlApi* api)
      : options_(std::move(options)), api_(api) {}
  ~CurlTransport() override {
    if (handle_ != nullptr) {
      api_->easyCleanup(handle_);
    }
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<HttpResponse> send(const HttpRequest& request) override;

 private:
  struct Answer {
    HttpResponse response;
    // Empty when the status is no redirect or the answer names no target; send then returns the
    // answer to its caller.
    std::string location;  // where a redirect points, absolute
  };

  Result<void> open();
  // One exchange, without following a redirect.
  Result<Answer> exchange(const HttpRequest& request);
  // The options every exchange sets: where, how safely, how long, into which sinks.
  void setConnectionOptions(OptionSetter& option, const HttpRequest& request,
                            curl_slist* headerList, BodySink& bodySink, HeaderSink& headerSink);
  // The status, final address and redirect target of a finished exchange.
  Answer readAnswer(const HttpRequest& request, HttpResponse response) const;
  Error transportError(const HttpRequest& request, CURLcode code, const char* detail) const;

  TransportOptions options_;
  // Not owned. Null until open fetches the shared table, unless the constructor was given one,
  // which must then outlive this object because the destructor calls through it.
  const CurlApi* api_ = nullptr;
  CURL* handle_ = nullptr;
  // Set once an exchange has had its options accepted; until then each exchange hands over the
  // cookie line again.
  bool cookieEngineOn_ = false;
  // libcurl writes here during a transfer and keeps the pointer until the
  // handle is reset or cleaned up, so it lives as long as the handle.
  std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
};

Result<void> CurlTransport::open() {
  if (handle_ != nullptr) {
    return {};
  }
  // Loading waits until here, so building a transport does not touch libcurl.
  if (api_ == nullptr) {
    auto api = curlApi();
    if (!api) {
      return fail(api.error());
    }
    api_ = *api;
  }
  handle_ = api_->easyInit();
  if (handle_ == nullptr) {
    return fail("Failed to create an HTTP client");
  }
  return {};
}

Error CurlTransport::transportError(const HttpRequest& request, CURLcode code,
                                    const char* detail) const {
  // The error buffer can say more than the general text for the code, but libcurl may leave it
  // empty. As exchange clears it beforehand, a text found here belongs to this transfer.
  std::string why = detail != nullptr && detail[0] != '\0' ? detail : api_->easyStrerror(code);
  Error error{fmt::format("{} \"{}\": {}", request.method, util::maskUrlCredentials(request.url),
                          util::trim(why))};
  if (code == CURLE_OPERATION_TIMEDOUT) {
    error.kind = ErrorKind::Timeout;
  }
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
  // Redirects are followed here rather than by libcurl, which re-sends PUT and
  // DELETE without their body and cannot be told what a 303 means for them.
  HttpRequest current = request;
  // hops counts the redirects followed so far. With a limit of 10 there can be 11 exchanges: the
  // last may still bring a final answer, and only another redirect there is an error.
  for (long hops = 0;; ++hops) {
    auto answer = exchange(current);
    if (!answer) {
      return fail(answer.error());
    }
    if (!isRedirect(answer->response.status) || answer->location.empty()) {
      return std::move(answer->response);
    }
    std::string masked = util::maskUrlCredentials(request.url);
    if (hops == kMaxRedirects) {
      return failf("{} \"{}\": stopped after {} redirects", request.method, masked, kMaxRedirects);
    }
    // Compared with the hop just made, not with the first request: after http has led to https, a
    // step back to http is refused as well.
    std::string fromScheme = schemeOf(current.url);
    std::string toScheme = schemeOf(answer->location);
    if (toScheme != "http" && toScheme != "https") {
      return failf("{} \"{}\": refused a redirect to {}", request.method, masked,
                   util::maskUrlCredentials(answer->location));
    }
    // What was sent encrypted must not be sent again in clear.
    if (fromScheme == "https" && toScheme == "http") {
      return failf("{} \"{}\": refused a redirect from https to http ({})", request.method, masked,
                   util::maskUrlCredentials(answer->location));
    }
    int status = answer->response.status;
    // 303 asks for the result with a GET; a 301 or 302 answer to a POST is
    // followed with a GET as browsers do; every other method keeps its
    // method and body on 301, 302, 307 and 308.
    bool toGet = (status == 303 && current.method != "HEAD") ||
                 ((status == 301 || status == 302) && current.method == "POST");
    // The change lasts for the rest of the chain: a PUT answered with 303 goes on as a GET without
    // a body, even if the next answer is a 307. A DELETE answered with 307 stays a DELETE.
    if (toGet) {
      current.method = "GET";
      current.body.reset();
    }
    // Credentials set as headers stay with the server they were meant for.
    if (originOf(answer->location) != originOf(current.url)) {
      // Erased from current, so the headers do not come back if a later hop returns to the first
      // server. The caller's request keeps them.
      std::erase_if(current.headers, [](const HttpHeader& header) {
        return util::equalsIgnoreCase(header.name, "Authorization") ||
               util::equalsIgnoreCase(header.name, "Cookie");
      });
    }
    current.url = std::move(answer->location);
  }
}

// The request's headers as libcurl takes them, without libcurl's own
// defaults: no "Accept: */*" unless asked, no 100-continue wait.
curl_slist* headerListFor(const CurlApi& curl, const HttpRequest& request) {
  curl_slist* headerList = nullptr;
  bool hasAccept = false;
  for (const auto& header : request.headers) {
    hasAccept = hasAccept || util::equalsIgnoreCase(header.name, "Accept");
    // libcurl takes "Name:" with nothing after it as an order to leave the header out, so an empty
    // value is written as "Name;", which sends the header without a value. The append copies the
    // text, so line may go away at once.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    headerList = curl.slistAppend(headerList, line.c_str());
  }
  if (!hasAccept) {
    headerList = curl.slistAppend(headerList, "Accept:");
  }
  return curl.slistAppend(headerList, "Expect:");
}

// The method, and the body for the methods that send one.
void setMethod(OptionSetter& option, const HttpRequest& request) {
  // Static because CURLOPT_POSTFIELDS stores only the pointer: the bytes must still be there when
  // exchange performs the transfer, after this function has returned.
  static const std::string noBody;
  const std::string& body = request.body ? *request.body : noBody;
  if (request.method == "GET") {
    option.set(CURLOPT_HTTPGET, "CURLOPT_HTTPGET", 1L);
    return;
  }
  if (request.method == "HEAD") {
    option.set(CURLOPT_NOBODY, "CURLOPT_NOBODY", 1L);
    return;
  }
  // The custom name replaces only the word in the request line. Together with CURLOPT_POST below
  // it makes a PUT or PATCH send its body as a POST does; a DELETE without a body sets the name
  // alone.
  if (request.method != "POST") {
    option.set(CURLOPT_CUSTOMREQUEST, "CURLOPT_CUSTOMREQUEST", request.method.c_str());
  }
  if (request.body || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    option.set(CURLOPT_POST, "CURLOPT_POST", 1L);
    // With the size given, libcurl does not look for a terminating NUL, so a body may contain NUL
    // bytes.
    option.set(CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE",
               static_cast<curl_off_t>(body.size()));
    option.set(CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS", body.data());
  }
}

void CurlTransport::setConnectionOptions(OptionSetter& option, const HttpRequest& request,
                                         curl_slist* headerList, BodySink& bodySink,
                                         HeaderSink& headerSink) {
  option.set(CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", errorBuffer_.data());
  option.set(CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L);
  option.set(CURLOPT_URL, "CURLOPT_URL", request.url.c_str());
  option.set(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "http,https");
  // With following off, libcurl reports the target through CURLINFO_REDIRECT_URL, which readAnswer
  // collects for send.
  option.set(CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 0L);
  option.set(CURLOPT_HTTP_VERSION, "CURLOPT_HTTP_VERSION",
             static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Keeps libcurl from folding "/../" and "/./", so the server sees the path as the caller built
  // it.
  option.set(CURLOPT_PATH_AS_IS, "CURLOPT_PATH_AS_IS", 1L);
  option.set(CURLOPT_USERAGENT, "CURLOPT_USERAGENT", "gorv/" GORV_VERSION);
  // Proxy settings of the environment are not honoured.
  option.set(CURLOPT_PROXY, "CURLOPT_PROXY", "");
  option.set(CURLOPT_NOPROXY, "CURLOPT_NOPROXY", "*");
  option.set(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L);
  option.set(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L);
  if (!options_.caFile.empty()) {
    option.set(CURLOPT_CAINFO, "CURLOPT_CAINFO", options_.caFile.c_str());
  }
  // Handing the handle a cookie line switches on its in-memory cookie engine,
  // which outlives resets; an empty line stores no cookie. An empty cookie
  // file would do the same, but libcurl 7.88 never frees the list of file
  // names it keeps for it.
  if (!cookieEngineOn_) {
    option.set(CURLOPT_COOKIELIST, "CURLOPT_COOKIELIST", "Set-Cookie:");
  }
  // The limit applies to one exchange; each followed redirect starts a new one.
  option.set(CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS",
             static_cast<long>(options_.timeLimit.count()));
  // Refuses an announced oversized answer before reading it.
  option.set(CURLOPT_MAXFILESIZE_LARGE, "CURLOPT_MAXFILESIZE_LARGE",
             static_cast<curl_off_t>(kMaxAnswerBytes));
  option.set(CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", headerList);
  option.set(CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", collectBody);
  option.set(CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", &bodySink);
  option.set(CURLOPT_HEADERFUNCTION, "CURLOPT_HEADERFUNCTION", collectHeader);
  option.set(CURLOPT_HEADERDATA, "CURLOPT_HEADERDATA", &headerSink);
}

CurlTransport::Answer CurlTransport::readAnswer(const HttpRequest& request,
                                                HttpResponse response) const {
  Answer answer;
  long status = 0;
  api_->easyGetinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  // The strings from easyGetinfo belong to the handle, so they are copied here before the next
  // reset or transfer can replace them.
  char* finalUrl = nullptr;
  api_->easyGetinfo(handle_, CURLINFO_EFFECTIVE_URL, &finalUrl);
  response.status = static_cast<int>(status);
  response.url = finalUrl != nullptr ? finalUrl : request.url;
  answer.response = std::move(response);
  if (isRedirect(status)) {
    char* location = nullptr;
    if (api_->easyGetinfo(handle_, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      answer.location = location;
    }
  }
  return answer;
}

Result<CurlTransport::Answer> CurlTransport::exchange(const HttpRequest& request) {
  const CurlApi& curl = *api_;
  // Reset keeps the cookie store and live connections of the handle.
  curl.easyReset(handle_);
  errorBuffer_.fill('\0');

  HttpResponse response;
  BodySink bodySink{&response.body};
  HeaderSink headerSink{&response.headers};
  // libcurl does not take ownership of the list; this frees it on the early returns too.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headerListFor(curl, request),
                                                                curl.slistFreeAll);
  OptionSetter option(curl, handle_);
  setConnectionOptions(option, request, headerList.get(), bodySink, headerSink);
  setMethod(option, request);
  // Checked before the transfer, so a request with a refused option is not sent.
  if (!option.error().empty()) {
    return failf("{} \"{}\": {}", request.method, util::maskUrlCredentials(request.url),
                 option.error());
  }
  cookieEngineOn_ = true;

  CURLcode code = curl.easyPerform(handle_);
  // The handle still points at the list, so the pointer is taken away before the list is freed.
  curl.easySetopt(handle_, CURLOPT_HTTPHEADER, nullptr);
  headerList.reset();
  // Tested before the general failure: a sink that refuses data makes libcurl report just a write
  // error, which would hide the reason. The message says 8 MiB, from 8388608 / 1048576.
  if (bodySink.tooLarge || headerSink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return failf("{} \"{}\": the answer is larger than {} MiB", request.method,
                 util::maskUrlCredentials(request.url), kMaxAnswerBytes / (1024 * 1024));
  }
  if (code != CURLE_OK) {
    return fail(transportError(request, code, errorBuffer_.data()));
  }
  return readAnswer(request, std::move(response));
}

}  // namespace

// Returns a pointer into the list, or null if the name is absent; changing the list can invalidate
// it. The first match wins.
const std::string* findHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (util::equalsIgnoreCase(header.name, name)) {
      return &header.value;
    }
  }
  return nullptr;
}

// Replacing keeps the header's place in the list and the spelling of the name already there.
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

// Letters at the start or after a hyphen become upper case, the others lower: "x-API-key" gives
// "X-Api-Key".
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

// The first call opens the library and the outcome is kept: after a failure, later calls return
// the same error without another attempt.
Result<const CurlApi*> curlApi() {
  static CurlLibrary library;
  if (!library.error.empty()) {
    return fail(library.error);
  }
  return &library.api;
}

std::unique_ptr<Transport> newCurlTransport(TransportOptions options) {
  return std::make_unique<CurlTransport>(std::move(options), nullptr);
}

// Only the address of api is kept. With a table given, open does not call curlApi, so this
// transport does not load the library.
std::unique_ptr<Transport> newCurlTransport(TransportOptions options, const CurlApi& api) {
  return std::make_unique<CurlTransport>(std::move(options), &api);
}

// Asking does not load the library, since this reads the flag and leaves curlApi alone.
bool curlLoaded() {
  return loaded;
}

}  // namespace gorv::api
