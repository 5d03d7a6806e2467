// The package manager of a server, and commands and packages made sure of on
// it: each a command run through an SSH client.
#pragma once

#include <string>
#include <string_view>

#include "ssh/client.hpp"
#include "util/result.hpp"

namespace gorv::ssh {

class Packages {
 public:
  explicit Packages(Client& client) : client_(client) {}

  // "apt" or "dnf", from the server's operating system.
  Result<std::string> PackageManager();
  // Installs packageToInstall (packageToCheck when empty) when the command is
  // unknown; a check that failed with output fails without installing.
  Result<void> EnsureCommandAvailable(std::string_view packageManager,
                                      std::string_view packageToCheck,
                                      std::string_view packageToInstall);
  // Installs with apt or dnf; any other package manager: nothing is run.
  Result<void> EnsurePackageInstalled(std::string_view packageManager,
                                      std::string_view packageToInstall);

 private:
  Client& client_;
};

}  // namespace gorv::ssh
