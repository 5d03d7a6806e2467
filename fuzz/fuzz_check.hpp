// A property that must hold for every input: a failure names it and aborts,
// which the fuzzer reports together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace gorv::fuzz {

inline void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property failed: %s\n", property);
    std::abort();
  }
}

// Whether every byte is an ASCII letter or digit, or one of `extra`.
inline bool alnumText(std::string_view text, std::string_view extra = {}) {
  for (char c : text) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace gorv::fuzz
