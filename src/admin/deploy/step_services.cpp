// What the deployment steps share: the server's package manager and version,
// package repositories, Docker, and sessions on the Gorvane instance.
#include <cctype>

#include "admin/config/catalogue.hpp"
#include "admin/deploy/admin_session_creator.hpp"
#include "admin/deploy/package_sources.hpp"
#include "admin/deploy/server_deployer.hpp"
#include "session/session_creator.hpp"
#include "shell/logger.hpp"
#include "ssh/os_helpers.hpp"

namespace gorv::services {

namespace {

constexpr const char* kDockerPackages[] = {"docker-ce", "docker-ce-cli", "containerd.io",
                                           "docker-buildx-plugin", "docker-compose-plugin"};

}  // namespace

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
  auto login = std::make_unique<SessionCreatorService>(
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

Result<void> ServerDeployerService::aptUpdate() {
  return remote("sudo apt-get update").outcome;
}

Result<void> ServerDeployerService::aptEnsureCommandAvailable(std::string_view command,
                                                              std::string_view package) {
  return withClient(
      [&](ssh::Client& c) { return c.EnsureCommandAvailable("apt", command, package); });
}

Result<void> ServerDeployerService::dnfEnsureCommandAvailable(std::string_view command,
                                                              std::string_view package) {
  return withClient(
      [&](ssh::Client& c) { return c.EnsureCommandAvailable("dnf", command, package); });
}

Result<void> ServerDeployerService::aptEnsurePackageInstalled(std::string_view package) {
  return withClient([&](ssh::Client& c) { return c.EnsurePackageInstalled("apt", package); });
}

Result<void> ServerDeployerService::dnfEnsurePackageInstalled(std::string_view package) {
  return withClient([&](ssh::Client& c) { return c.EnsurePackageInstalled("dnf", package); });
}

Result<void> ServerDeployerService::aptAddQuenmarkPackagingKey() {
  return remote(pipefailCommand("wget -qO - " + sources::kQuenmarkKey +
                                " | gpg --dearmor | sudo tee /usr/share/keyrings/quenmark.gpg"))
      .outcome;
}

Result<void> ServerDeployerService::aptAddQuenmarkRepository() {
  auto distribution = distroVersionName();
  if (!distribution) {
    return fail(distribution.error());
  }
  std::string line = "deb [signed-by=/usr/share/keyrings/quenmark.gpg] " +
                     sources::kQuenmarkPackages + "/apt/" + deploymentAttribute("os") + " " +
                     *distribution + " release";
  return remote(writeFileCommand(line, "/etc/apt/sources.list.d/quenmark.list")).outcome;
}

Result<void> ServerDeployerService::rpmAddQuenmarkPackagingKey() {
  return remote("sudo rpm --import " + sources::kQuenmarkKey).outcome;
}

Result<void> ServerDeployerService::rpmAddQuenmarkRepository() {
  std::string content =
      "[quenmark]\n"
      "name=Quenmark\n"
      "baseurl=" +
      sources::kQuenmarkPackages + "/yum/rhel/" + getOSMajorVersion() +
      "/x86_64\n"
      "enabled=1\n"
      "gpgcheck=1\n";
  return remote(writeFileCommand(content, "/etc/yum.repos.d/quenmark.repo")).outcome;
}

Result<void> ServerDeployerService::enableEpelRepository() {
  std::string os = deploymentAttribute("os");
  if (os == "rocky") {
    return dnfEnsurePackageInstalled("epel-release");
  }
  if (os != "redhat") {
    return {};
  }
  if (remote("sudo rpm -qa | grep epel-release").ok()) {
    return {};
  }
  std::string major = getOSMajorVersion();
  if (major != "9" && major != "8") {
    return {};
  }
  return dnfEnsurePackageInstalled(sources::epelRelease(major));
}

Result<void> ServerDeployerService::aptAddElasticsearchPackagingKey() {
  return remote(pipefailCommand("wget -qO - " + sources::kElasticKey +
                                " | gpg --dearmor | sudo tee "
                                "/usr/share/keyrings/elasticsearch-keyring.gpg"))
      .outcome;
}

Result<void> ServerDeployerService::aptAddElasticsearchRepository() {
  if (auto removed = remote("sudo rm -f /etc/apt/sources.list.d/elastic-8.x.list"); !removed.ok()) {
    return fail(removed.error());
  }
  std::string line = "deb [signed-by=/usr/share/keyrings/elasticsearch-keyring.gpg] " +
                     sources::kElasticApt + " stable main";
  return remote(writeFileCommand(line, "/etc/apt/sources.list.d/elastic-9.x.list")).outcome;
}

Result<void> ServerDeployerService::rpmAddElasticsearchPackagingKey() {
  return remote("sudo rpm --import " + sources::kElasticKey).outcome;
}

Result<void> ServerDeployerService::rpmAddElasticsearchRepository() {
  std::string content =
      "[elasticsearch]\n"
      "name=Elasticsearch repository for 9.x packages\n"
      "baseurl=" +
      sources::kElasticYum +
      "\n"
      "gpgcheck=1\n"
      "gpgkey=" +
      sources::kElasticKey +
      "\n"
      "enabled=1\n"
      "autorefresh=1\n"
      "type=rpm-md";
  return remote(writeFileCommand(content, "/etc/yum.repos.d/elasticsearch.repo")).outcome;
}

Result<void> ServerDeployerService::aptInstallDocker() {
  for (const char* package : {"docker.io", "docker-doc", "docker-compose", "docker-compose-v2",
                              "podman-docker", "containerd", "runc"}) {
    (void)remote(fmt::format("sudo apt-get remove -y {} 2>/dev/null || true", package));
  }
  std::string keyring = "sudo install -m 0755 -d /etc/apt/keyrings && sudo curl -fsSL " +
                        sources::kDockerUbuntuKey +
                        " -o /etc/apt/keyrings/docker.asc && sudo chmod a+r "
                        "/etc/apt/keyrings/docker.asc";
  std::string line =
      "deb [arch=$(dpkg --print-architecture) "
      "signed-by=/etc/apt/keyrings/docker.asc] " +
      sources::kDockerUbuntu + " $(. /etc/os-release && echo \"$VERSION_CODENAME\") stable";
  auto added = remoteAll(
      {keyring, writeFileCommand(line, "/etc/apt/sources.list.d/docker.list > /dev/null")});
  if (!added) {
    return added;
  }
  if (auto updated = aptUpdate(); !updated) {
    return updated;
  }
  for (const char* package : kDockerPackages) {
    if (auto installed = aptEnsurePackageInstalled(package); !installed) {
      return installed;
    }
  }
  return {};
}

Result<void> ServerDeployerService::dnfInstallDocker() {
  for (const char* package :
       {"docker", "docker-client", "docker-client-latest", "docker-common", "docker-latest",
        "docker-latest-logrotate", "docker-logrotate", "docker-engine", "podman", "runc"}) {
    (void)remote(fmt::format("sudo dnf remove -y {} 2>/dev/null || true", package));
  }
  if (auto added = remote("sudo dnf config-manager --add-repo " + sources::kDockerRhelRepo);
      !added.ok()) {
    return fail(added.error());
  }
  for (const char* package : kDockerPackages) {
    if (auto installed = dnfEnsurePackageInstalled(package); !installed) {
      return installed;
    }
  }
  return {};
}

}  // namespace gorv::services
