// What the deployment steps share: the server's package manager and version,
// and sessions on the Gorvane instance.
#include <cctype>

#include "admin/config/catalogue.hpp"
#include "admin/deploy/admin_session_creator.hpp"
#include "admin/deploy/server_deployer.hpp"
#include "session/session_creator.hpp"
#include "shell/logger.hpp"
#include "ssh/os_helpers.hpp"

namespace gorv::admin::deploy {

// Keeps what the deployment steps would otherwise work out again: the package manager and two
// logged-in API sessions, each made on first use and held in a member of the deployer. The package
// manager and the release helpers read the "os" and "version" attributes, so detectOperatingSystem
// has to run before them. A failed lookup or login leaves its member empty, and the next call
// tries again.
Result<std::string> ServerDeployerService::getPackageManager() {
  if (packageManager_.empty()) {
    auto detected =
        ssh::PackageManagerFromOS(deploymentAttribute("os"), deploymentAttribute("version"));
    if (!detected) {
      return fail(detected.error());
    }
    packageManager_ = *detected;
  }
  return packageManager_;
}

std::string ServerDeployerService::getOSMajorVersion() const {
  std::string version = deploymentAttribute("version");
  auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  // Takes the first run of digits: "22.04" gives "22", and a version without digits gives an empty
  // string.
  auto begin = std::find_if(version.begin(), version.end(), isDigit);
  auto end = std::find_if_not(begin, version.end(), isDigit);
  return std::string(begin, end);
}

Result<std::string> ServerDeployerService::distroVersionName() const {
  if (deploymentAttribute("os") == "ubuntu") {
    std::string version = deploymentAttribute("version");
    if (version == "22.04") {
      return std::string("jammy");
    }
    if (version == "24.04") {
      return std::string("noble");
    }
  }
  // Another release, or another system than Ubuntu, ends here, so a new Ubuntu release needs its
  // own line above.
  return fail("Failed to detect OS distribution name");
}

Result<api::Client*> ServerDeployerService::getGorvApiClient() {
  if (gorvSession_) {
    return &gorvSession_->GetApiClient();
  }
  auto maved = mavedComponent();
  if (!maved) {
    return fail(maved.error());
  }
  // Logs in with the Mave Server's own user and password, and with both skip options set to true.
  auto login = std::make_unique<session::SessionCreatorService>(
      std::map<std::string, std::string>{
          {"instance", server().Hostname},
          {"company", component().StringAttribute("default_company")},
          {"user", (*maved)->StringAttribute("username")},
          {"password", (*maved)->StringAttribute("password")},
      },
      std::map<std::string, std::string>{{"skipSavingToFile", "true"},
                                         {"skipCreatingApiKey", "true"}});
  if (auto created = login->Create(); !created) {
    logger::Error("Failed to create api session.");
    return fail(created.error());
  }
  // The session is kept once the login has succeeded. The returned pointer leads into it, so the
  // deployer stays the owner.
  gorvSession_ = std::move(login);
  return &gorvSession_->GetApiClient();
}

Result<api::Client*> ServerDeployerService::getGorvAdminApiClient() {
  if (gorvAdminSession_) {
    return &gorvAdminSession_->GetApiClient();
  }
  auto maved = mavedComponent();
  if (!maved) {
    return fail(maved.error());
  }
  // Same user name as the company session, but with "admin_password": the pair startGorvane hands
  // to gorv-ctl as the first administrator.
  auto login = std::make_unique<AdminSessionCreatorService>(std::map<std::string, std::string>{
      {"instance", server().Hostname},
      {"user", (*maved)->StringAttribute("username")},
      {"password", component().StringAttribute("admin_password")},
  });
  if (auto created = login->Create(); !created) {
    logger::Error("Failed to create admin session.");
    return fail(created.error());
  }
  gorvAdminSession_ = std::move(login);
  return &gorvAdminSession_->GetApiClient();
}

}  // namespace gorv::admin::deploy
