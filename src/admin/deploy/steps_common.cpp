// The first steps of every component: detect the operating system, make sure
// the basic tools are there, add the maker's package repository.
#include "admin/deploy/server_deployer.hpp"
#include "admin/deploy/steps.hpp"
#include "ssh/os_helpers.hpp"

namespace gorv::admin::deploy::steps {

namespace {

// Prepares a server for the other steps: finds out its system, installs the basic command-line
// tools and adds the package repository. Detection comes first, because its "os" and "version"
// attributes decide which package manager the other two routines work with. Both of those do
// nothing and succeed when it is neither apt nor dnf.
std::vector<std::string> splitAt(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The separator must not be empty, or the start would stay where it is and the loop would not
  // end.
  for (size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  // The rest counts as a part even when empty: "a::b" gives two parts, "a" gives one.
  parts.emplace_back(text.substr(start));
  return parts;
}

}  // namespace

Result<void> detectOperatingSystem(ServerDeployerService& s) {
  auto detected = s.remote(ssh::osDetectScript);
  if (!detected.ok()) {
    return fail(detected.error());
  }
  auto parts = splitAt(detected.output, "::");
  if (parts.size() != 2) {
    return fail("Failed to detect OS and Version");
  }
  s.setDeploymentAttribute("os", ssh::FormatOs(parts[0]));
  s.setDeploymentAttribute("version", ssh::FormatOsVersion(parts[1]));
  return {};
}

Result<void> installSystemDependencies(ServerDeployerService& s) {
  auto packageManager = s.getPackageManager();
  if (!packageManager) {
    return fail(packageManager.error());
  }
  if (*packageManager == "apt") {
    // The package lists are refreshed first, so that the installs below find current versions.
    if (auto updated = s.packages().aptUpdate(); !updated) {
      return updated;
    }
    // A package is named where it differs from the command: pkill comes from procps, tee from
    // coreutils.
    const std::pair<const char*, const char*> tools[] = {{"grep", ""},        {"sed", ""},
                                                         {"wget", ""},        {"gpg", ""},
                                                         {"pkill", "procps"}, {"tee", "coreutils"}};
    for (const auto& [command, package] : tools) {
      if (auto available = s.packages().aptEnsureCommandAvailable(command, package); !available) {
        return available;
      }
    }
    return s.packages().aptEnsurePackageInstalled("apt-transport-https");
  }
  if (*packageManager == "dnf") {
    const std::pair<const char*, const char*> tools[] = {
        {"sed", ""}, {"tee", "coreutils"}, {"pkill", "procps-ng"}};
    for (const auto& [command, package] : tools) {
      if (auto available = s.packages().dnfEnsureCommandAvailable(command, package); !available) {
        return available;
      }
    }
  }
  return {};
}

Result<void> addQuenmarkRepository(ServerDeployerService& s) {
  auto packageManager = s.getPackageManager();
  if (!packageManager) {
    return fail(packageManager.error());
  }
  if (*packageManager == "apt") {
    // The key goes in before the repository, since apt checks the signature of the index it
    // fetches in the closing update.
    if (auto key = s.packages().aptAddQuenmarkPackagingKey(); !key) {
      return key;
    }
    if (auto repository = s.packages().aptAddQuenmarkRepository(); !repository) {
      return repository;
    }
    return s.packages().aptUpdate();
  }
  if (*packageManager == "dnf") {
    if (auto key = s.packages().rpmAddQuenmarkPackagingKey(); !key) {
      return key;
    }
    // No update follows here: dnf fetches the data of a new repository by itself.
    return s.packages().rpmAddQuenmarkRepository();
  }
  return {};
}

}  // namespace gorv::admin::deploy::steps
