/*
 * Works out a server's package manager from the text the detection script prints. The
 * "name::version" line is split at "::", both halves are normalised, and the name alone then picks
 * dnf or apt. Apart from the compiled patterns the functions share no state, so each can be called
 * by itself.
 */
#include "ssh/os_helpers.hpp"

#include <re2/re2.h>

#include "shell/logger.hpp"
#include "util/strings.hpp"

namespace gorv::ssh {

// Each source is read in a subshell so its assignments stay there.
const std::string osDetectScript = R"script(#!/bin/sh
if [ -f /etc/os-release ]; then
  ( . /etc/os-release; echo "${NAME}::${VERSION_ID}" )
elif command -v lsb_release >/dev/null 2>&1; then
  echo "$(lsb_release -si)::$(lsb_release -sr)"
elif [ -f /etc/lsb-release ]; then
  ( . /etc/lsb-release; echo "${DISTRIB_ID}::${DISTRIB_RELEASE}" )
elif [ -f /etc/debian_version ]; then
  echo "Debian::$(cat /etc/debian_version)"
else
  echo "::"
fi
)script";

// The lowered copy serves the tests only, so an unmatched name such as "Debian" is returned with
// its case intact.
std::string FormatOs(std::string_view name) {
  std::string lowered = util::toLower(name);
  if (lowered.find("rocky") != std::string::npos) {
    return "rocky";
  }
  if (lowered.find("ubuntu") != std::string::npos) {
    return "ubuntu";
  }
  if (lowered.find("red hat") != std::string::npos) {
    return "redhat";
  }
  return std::string(name);
}

std::string FormatOsVersion(std::string_view text) {
  static const RE2 pattern(R"((\d+(?:.\d+)?))");
  std::string version;
  re2::StringPiece input(text.data(), text.size());
  if (!RE2::FindAndConsume(&input, pattern, &version)) {
    return "";
  }
  return version;
}

OsVersionSegments FormatOsVersionSegments(std::string_view version) {
  static const RE2 pattern(R"((\d+)(?:\.(\d+))?)");
  OsVersionSegments segments;
  re2::StringPiece input(version.data(), version.size());
  // An optional group that takes no part in the match sets its string to empty: "8" gives major
  // "8" and minor "", while "22.04" gives "22" and "04".
  if (!RE2::FindAndConsume(&input, pattern, &segments.major, &segments.minor)) {
    return {};
  }
  return segments;
}

Result<std::string> PackageManagerFromOS(std::string_view os, std::string_view /*version*/) {
  std::string manager;
  if (os == "rocky" || os == "redhat") {
    manager = "dnf";
  } else if (os == "ubuntu") {
    manager = "apt";
  } else {
    return fail("Failed to detect package manager");
  }
  logger::Debugf("Detected package manager: {}\n", manager);
  return manager;
}

Result<std::string> packageManagerFromDetection(std::string_view output) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = output.find("::"); at != std::string_view::npos; at = output.find("::", start)) {
    parts.emplace_back(output.substr(start, at - start));
    start = at + 2;
  }
  parts.emplace_back(output.substr(start));
  // The script's "::" for an unknown system splits into two empty parts and passes this test; the
  // empty name is then refused by PackageManagerFromOS.
  if (parts.size() != 2) {
    return fail("Failed to detect OS and Version");
  }
  return PackageManagerFromOS(FormatOs(parts[0]), FormatOsVersion(parts[1]));
}

}  // namespace gorv::ssh
