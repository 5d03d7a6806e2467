// Masking of secrets before text reaches the terminal or a log.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace gorv::util {

// What takes the place of a secret wherever the program shows or logs text.
inline constexpr std::string_view kSecretMask = "***";

// Replaces the credentials of every "scheme://user:password@host" in the text:
// the password is masked and the user kept; an http(s) user without password is
// itself a token and is masked whole.
std::string maskUrlCredentials(std::string_view text);

// Replaces every occurrence of each non-empty secret by `mask`: the secret as
// it is, as it stands inside a word that shellQuote made (once, and again for
// a quoted command inside a quoted command), JSON-escaped, percent-encoded and
// in base64; a secret with a line break also line by line. Longer forms go
// first, so that a secret that begins another one never leaves the rest of the
// longer one in clear.
std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets,
                        std::string_view mask = kSecretMask);

// Why something failed, as one line fit for the terminal: every given secret,
// the credentials inside URLs and the values of password, key, token and
// secret members masked; each line trimmed, blank ones dropped, the rest
// joined by "; "; colour sequences kept and every other control character or
// invalid byte replaced by U+FFFD.
std::string failureReasonLine(std::string_view text, const std::vector<std::string>& secrets);

// Replaces, at any depth, the value of every member with one of the names.
void maskJsonMembers(Json& document, std::initializer_list<std::string_view> names);

}  // namespace gorv::util
