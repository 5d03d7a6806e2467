// Operating-system names, versions and package managers of remote servers:
// pure functions on texts, shared by the SSH client, the deployment steps and
// the verification steps.
#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace gorv::ssh {

// One command text printing "name::version" (both empty when nothing is found).
extern const std::string osDetectScript;

// "rocky", "ubuntu" or "redhat" when the name contains one (any case, in that
// order of tests); the name unchanged otherwise.
std::string FormatOs(std::string_view name);

// The first run of digits, optionally followed by any one character and more
// digits ("22.04", "9.4", "8"); empty when there is none.
std::string FormatOsVersion(std::string_view text);

struct OsVersionSegments {
  std::string major;  // empty: the version holds no number
  std::string minor;  // empty when absent; leading zeros kept ("04")
};
OsVersionSegments FormatOsVersionSegments(std::string_view version);

// "dnf" for rocky and redhat, "apt" for ubuntu; the version is not consulted.
Result<std::string> PackageManagerFromOS(std::string_view os, std::string_view version);

// The package manager for the output of osDetectScript.
Result<std::string> packageManagerFromDetection(std::string_view output);

}  // namespace gorv::ssh
