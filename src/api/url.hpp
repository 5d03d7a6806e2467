// URL pieces the API client needs: splitting off the query, form-encoded
// queries sorted by key, and escaping of values placed in a path.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace gorv::api {

// Query values by key; a key may repeat.
using QueryValues = std::map<std::string, std::vector<std::string>>;

struct ParsedUrl {
  std::string base;   // scheme, authority and path
  std::string query;  // without the "?"
  bool hasQuery = false;
  std::string fragment;  // without the "#"
  bool hasFragment = false;

  // The URL as sent: bytes that may not appear in a URL are percent-encoded
  // and the fragment is dropped.
  std::string requestUrl() const;
};

// Accepts absolute URLs only; control characters and a missing scheme are errors.
Result<ParsedUrl> parseUrl(std::string_view url);

// An instance URL as typed by the user (flag or form), ready to store and use:
// trailing slashes dropped. A URL that carries a user name or password is
// refused, so that no credential ever lands in a configuration file; so is a
// scheme other than http and https (the reason on the error's hint).
Result<std::string> instanceUrl(std::string_view typed);

// Form decoding; pairs with a bad escape or a ";" are dropped.
QueryValues parseQuery(std::string_view query);
// Form encoding, keys in byte order, values of a key in their order.
std::string encodeQuery(const QueryValues& values);

std::string queryEscape(std::string_view text);
// Escapes a value so that it stays one path segment ("/", "?", "#", "%" and
// the dot segments included).
std::string pathSegment(std::string_view text);

}  // namespace gorv::api
