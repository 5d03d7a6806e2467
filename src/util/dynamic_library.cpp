/*
 * Wraps the dynamic loader so that a failed load becomes a Result with the loader's own message.
 */
#include "util/dynamic_library.hpp"

#include <dlfcn.h>

namespace gorv::util {

Result<void*> openLibrary(const char* fileName, std::string_view what) {
  void* library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror clears its message when it is read, so it is called once and the pointer kept.
    const char* why = dlerror();
    return failf("Failed to load {}: {}", what, why != nullptr ? why : "unknown error");
  }
  return library;
}

void* findSymbol(void* library, const char* name) {
  return dlsym(library, name);
}

}  // namespace gorv::util
