// A property that must hold for every input: a failure names it and aborts,
// which the fuzzer reports together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace gorv::fuzz {

inline void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property failed: %s\n", property);
    std::abort();
  }
}

}  // namespace gorv::fuzz
