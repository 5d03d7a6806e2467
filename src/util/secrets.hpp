// Masking of secrets before text reaches the terminal or a log.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace gorv::util {

inline constexpr std::string_view kSecretMask = "********";

// Replaces the credentials of every "scheme://user:password@host" in the text:
// the password is masked and the user kept; an http(s) user without password is
// itself a token and is masked whole.
std::string maskUrlCredentials(std::string_view text);

// Replaces, at any depth, the value of every member with one of the names.
void maskJsonMembers(Json& document, std::initializer_list<std::string_view> names);

}  // namespace gorv::util
