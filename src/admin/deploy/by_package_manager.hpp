// Runs the apt or the dnf variant of a step; for any other package manager
// nothing is run and the step goes on.
#pragma once

#include "admin/deploy/server_deployer.hpp"

namespace gorv::admin::deploy {

template <class Apt, class Dnf>
Result<void> byPackageManager(ServerDeployerService& s, Apt apt, Dnf dnf) {
  auto packageManager = s.getPackageManager();
  if (!packageManager) {
    return fail(packageManager.error());
  }
  if (*packageManager == "apt") {
    return apt();
  }
  if (*packageManager == "dnf") {
    return dnf();
  }
  return {};
}

}  // namespace gorv::admin::deploy
