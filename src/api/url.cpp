/*
 * Takes URLs and queries apart, checks them and puts them together with the escaping each place
 * needs. parseUrl splits text into the parts of ParsedUrl, and requestUrl joins base and query
 * again for sending. parseQuery and encodeQuery convert between a form-encoded query and a sorted
 * map of values. Two escaping rules must not be mixed up: requestUrl keeps "%" and so leaves
 * existing escapes alone, while pathSegment escapes "%" too and expects a raw value.
 */
#include "api/url.hpp"

#include <optional>

#include "util/ansi.hpp"
#include "util/strings.hpp"

namespace gorv::api {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// The unsigned parameter keeps the table index in range for bytes above 0x7f: 0xE9 gives 14 and 9,
// so "%E9".
void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::optional<std::string> queryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two digits must follow the "%": in "a%2" i is 1 and 1 + 2 reaches the size 3, so the text
      // is rejected. In "%2F" the digits 2 and 15 give 47, a slash.
      if (i + 2 >= text.size()) {
        return std::nullopt;
      }
      int hi = util::hexDigitValue(text[i + 1]);
      int lo = util::hexDigitValue(text[i + 2]);
      if (hi < 0 || lo < 0) {
        return std::nullopt;
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Bytes that cannot stand in a request line are escaped; everything that
// already is valid URL syntax stays as written.
std::string escapeInvalid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // "%" is not in the set, so escapes already present are not doubled: "a b%20c" becomes
    // "a%20b%20c".
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("\"<>\\^`{|}").find(ch) != std::string_view::npos) {
      appendEscaped(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

bool validScheme(std::string_view scheme) {
  if (scheme.empty() ||
      !((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) {
    return false;
  }
  for (char c : scheme) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.';
    if (!ok) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ParsedUrl::requestUrl() const {
  std::string out = escapeInvalid(base);
  if (hasQuery) {
    out += '?';
    out += escapeInvalid(query);
  }
  return out;
}

Result<ParsedUrl> parseUrl(std::string_view url) {
  for (char ch : url) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      return failf("parse \"{}\": invalid control character in URL", url);
    }
  }
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || !validScheme(url.substr(0, sep))) {
    return failf("parse \"{}\": missing protocol scheme", url);
  }
  ParsedUrl parsed;
  std::string_view rest = url;
  // The fragment is cut first, because a "?" after "#" belongs to it: "p#a?b" has the fragment
  // "a?b" and no query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parsed.fragment = std::string(rest.substr(hash + 1));
    parsed.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    parsed.query = std::string(rest.substr(question + 1));
    parsed.hasQuery = true;
    rest = rest.substr(0, question);
  }
  // validScheme admits neither "#" nor "?", so both cuts fall after the separator and rest still
  // holds it; equal length means that nothing follows.
  if (rest.size() == sep + 3) {
    return failf("parse \"{}\": missing host", url);
  }
  parsed.base = std::string(rest);
  return parsed;
}

Result<std::string> instanceUrl(std::string_view typed) {
  std::string_view url = typed;
  size_t sep = url.find("://");
  std::string_view authority = sep == std::string_view::npos ? url : url.substr(sep + 3);
  // Cut before the search, so an "@" in the path or query is allowed.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return fail("The instance URL must not contain a user name or password.");
  }
  // Requests go over HTTP: any other scheme would be taken for a host name.
  if (sep != std::string_view::npos && validScheme(url.substr(0, sep)) &&
      url.substr(0, sep) != "http" && url.substr(0, sep) != "https") {
    Error unsupported{"The instance URL must start with http:// or https://."};
    unsupported.hint =
        fmt::format("Unsupported protocol scheme \"{}\".", util::printable(url.substr(0, sep)));
    return fail(std::move(unsupported));
  }
  size_t shortest = (sep == std::string_view::npos ? 0 : sep + 3) + 1;
  while (url.size() > shortest && url.back() == '/') {
    url.remove_suffix(1);
  }
  return std::string(url);
}

QueryValues parseQuery(std::string_view query) {
  QueryValues values;
  for (const auto& pair : util::split(query, '&')) {
    if (pair.empty() || pair.find(';') != std::string::npos) {
      continue;
    }
    size_t eq = pair.find('=');
    std::string_view key = std::string_view(pair).substr(0, eq);
    std::string_view value =
        eq == std::string::npos ? std::string_view() : std::string_view(pair).substr(eq + 1);
    auto k = queryUnescape(key);
    auto v = queryUnescape(value);
    if (k && v) {
      values[*k].push_back(*v);
    }
  }
  return values;
}

std::string encodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& value : list) {
      // A key with an empty list writes nothing. After the first pair out holds at least "=", so
      // this test is enough to place the separators.
      if (!out.empty()) {
        out += '&';
      }
      out += queryEscape(key);
      out += '=';
      out += queryEscape(value);
    }
  }
  return out;
}

std::string queryEscape(std::string_view text) {
  return util::percentEncoded(text, util::HexCase::Upper, true);
}

std::string pathSegment(std::string_view text) {
  // The loop below keeps dots, so the two dot segments are handled whole; ".git" passes unchanged.
  if (text == ".") {
    return "%2E";
  }
  if (text == "..") {
    return "%2E%2E";
  }
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isUnreserved(c) || std::string_view("$&+,:;=@").find(c) != std::string_view::npos) {
      out += c;
    } else {
      appendEscaped(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace gorv::api
