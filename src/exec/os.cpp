/*
 * Looks up programs, the home directory and the working directory afresh on every call, so a
 * change to PATH or HOME counts from the next one.
 */
#include "exec/os.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/strings.hpp"

namespace gorv::exec {

bool programFound(const std::string& program) {
  // An empty name would give candidates such as "/usr/bin/", a folder that passes the X_OK test.
  if (program.empty()) {
    return false;
  }
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0;
  }
  const char* path = std::getenv("PATH");
  // An empty folder in PATH is the current one.
  for (const auto& folder : util::split(path != nullptr ? path : "/usr/bin:/bin", ':')) {
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

Result<std::string> HomeDir() {
  // An empty HOME counts as unset, and the user database answers instead.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  if (const struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return fail("user: unable to determine home directory");
}

Result<std::string> Pwd() {
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the path and its final null did not fit: 4096 bytes become 8192, then 16384.
    if (errno != ERANGE) {
      return failf("getwd: {}", std::strerror(errno));
    }
    buffer.resize(buffer.size() * 2);
  }
  // Drops the zero padding, which would otherwise stay part of the returned string.
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::string UnixPath(const std::string& path) {
  return util::join(util::split(path, '/'), "/");
}

}  // namespace gorv::exec
