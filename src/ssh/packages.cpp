/*
 * Asks a server for its package manager and installs what is lacking, one shell command at a time
 * through the client. The name that PackageManager returns is the one the two Ensure methods
 * compare with "apt" and "dnf".
 */
#include "ssh/packages.hpp"

#include <fmt/format.h>

#include "ssh/os_helpers.hpp"

namespace gorv::ssh {

Result<std::string> Packages::PackageManager() {
  auto detected = client_.Run(osDetectScript);
  if (!detected.ok()) {
    return fail(detected.error());
  }
  return packageManagerFromDetection(detected.output);
}

Result<void> Packages::EnsureCommandAvailable(std::string_view packageManager,
                                              std::string_view packageToCheck,
                                              std::string_view packageToInstall) {
  auto checked = client_.Run(fmt::format("command -v {}", packageToCheck));
  if (checked.ok()) {
    return {};
  }
  // For an unknown name `command -v` fails and prints nothing, so a failure with output has
  // another cause and must not lead to an install.
  if (!checked.output.empty()) {
    return fail(checked.error());
  }
  return EnsurePackageInstalled(packageManager,
                                packageToInstall.empty() ? packageToCheck : packageToInstall);
}

Result<void> Packages::EnsurePackageInstalled(std::string_view packageManager,
                                              std::string_view packageToInstall) {
  std::string command;
  if (packageManager == "apt") {
    // The variable stands after sudo, so it reaches apt-get even where sudo resets the
    // environment.
    command =
        fmt::format("sudo DEBIAN_FRONTEND=noninteractive apt-get install -y {}", packageToInstall);
  } else if (packageManager == "dnf") {
    command = fmt::format("sudo dnf install -y {}", packageToInstall);
  } else {
    return {};
  }
  return client_.Run(command).outcome;
}

}  // namespace gorv::ssh
