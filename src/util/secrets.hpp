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

// Replaces every place that shows one of the secrets by `mask`: the secret as
// it is, shell-quoted (also twice), JSON-escaped, percent-encoded, in base64 or
// base64url at any offset (a wrapped block's lines joined), and any piece of
// one of at least 8 characters in these forms. A secret shorter than 6
// characters is masked only where it stands as a whole token (see
// SecretMasker).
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
