// A secret as common programs print it: the forms the masking must find.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gorv::test {

// base64 (RFC 4648), or base64url; with or without padding.
std::string base64(std::string_view bytes, bool url = false, bool pad = true);
// Every byte but letters, digits and the characters of `plain` as %XX.
std::string percentEncoded(std::string_view text, std::string_view plain);
// JSON string escaping as Python's json.dumps does it (non-ASCII as \uXXXX),
// or Go's encoding/json (also &, < and > as \uXXXX).
std::string jsonEscaped(std::string_view text, bool goStyle);
// As Python's shlex.quote writes it: '…'"'"'…'.
std::string shlexQuoted(std::string_view text);
// Lines of at most `width` characters, as `base64` wraps them.
std::string wrapped(std::string_view text, size_t width);

struct PrintedForm {
  std::string name;
  std::string text;  // one line, or a wrapped block
};
// The secret as json.dumps, Go, urllib.parse.quote, encodeURIComponent, form
// encoding, shlex.quote, base64, base64url and `base64` (wrapped at 76, the
// secret across the line end) print it.
std::vector<PrintedForm> printedForms(const std::string& secret);

}  // namespace gorv::test
