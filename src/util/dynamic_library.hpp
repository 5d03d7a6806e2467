// Shared libraries opened on first use instead of at start-up: mapping and
// binding a large library costs every run, and most commands never need it.
#pragma once

#include <string_view>

#include "util/result.hpp"

namespace gorv::util {

// Opens the library by file name, binding its symbols at once and keeping
// them to itself; the error names `what`.
Result<void*> openLibrary(const char* fileName, std::string_view what);

void* findSymbol(void* library, const char* name);

// Resolves `name` into the function pointer `target`; false when it is missing.
template <class F>
bool resolveSymbol(void* library, const char* name, F& target) {
  void* symbol = findSymbol(library, name);
  target = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

}  // namespace gorv::util
