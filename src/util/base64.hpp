// base64 in either alphabet: the standard one ("+/") and the URL-safe one
// ("-_") share one table, so a text may use either.
#pragma once

#include <string>
#include <string_view>

namespace gorv::util {

// The six-bit value of a base64 or base64url character; -1 for any other.
int base64Value(char c);

// The bytes that `text` encodes, up to its first character outside both
// alphabets (the padding ends the data).
std::string base64Decode(std::string_view text);

}  // namespace gorv::util
