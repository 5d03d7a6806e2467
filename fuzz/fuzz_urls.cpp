// URLs and queries as any bytes: a parsed URL is sent in a form that parses to
// itself, a query map survives encoding and decoding, and a value escaped for a
// path stays one segment that decodes back to the value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/url.hpp"
#include "fuzz_check.hpp"
#include "util/strings.hpp"

namespace {

using namespace gorv;
using fuzz::require;

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    int high = util::hexDigitValue(text[i + 1]);
    int low = util::hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Pairs of key and value separated by NUL bytes.
api::QueryValues queryOf(std::string_view input) {
  api::QueryValues values;
  std::optional<std::string> key;
  for (;;) {
    size_t nul = input.find('\0');
    std::string field(input.substr(0, nul));
    if (key) {
      values[*key].push_back(std::move(field));
      key.reset();
    } else {
      key = std::move(field);
    }
    if (nul == std::string_view::npos) {
      break;
    }
    input.remove_prefix(nul + 1);
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto url = api::parseUrl(input)) {
    std::string sent = url->requestUrl();
    auto reparsed = api::parseUrl(sent);
    require(reparsed.has_value(), "a URL as sent parses");
    require(reparsed->requestUrl() == sent, "a URL as sent is sent unchanged");
  }

  auto values = queryOf(input);
  require(api::parseQuery(api::encodeQuery(values)) == values,
          "a query map survives encoding and decoding");

  std::string segment = api::pathSegment(input);
  require(segment.find_first_of("/?#") == std::string::npos, "an escaped value has no separator");
  require(segment != "." && segment != "..", "an escaped value is no dot segment");
  auto decoded = percentDecoded(segment);
  require(decoded && *decoded == input, "an escaped value decodes to itself");
  return 0;
}
