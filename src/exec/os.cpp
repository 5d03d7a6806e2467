#include "exec/os.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/exit.hpp"
#include "shell/logger.hpp"
#include "util/strings.hpp"

namespace gorv::os {

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  if (const struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  logger::Error("user: unable to determine home directory");
  throw ExitRequest{1};
}

std::string Pwd() {
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      logger::Error(fmt::format("getwd: {}", std::strerror(errno)));
      throw ExitRequest{1};
    }
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::string UnixPath(const std::string& path) {
  return util::join(util::split(path, '/'), "/");
}

}  // namespace gorv::os
