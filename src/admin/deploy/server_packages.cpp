/*
 * Builds the shell commands that add package repositories and install packages on the deployer's
 * server. Keys and repository files go through the deployer's remote, while single packages go
 * through the SSH client's package helper by way of onClient, on the same connection. A signing
 * key and its repository are separate calls that agree only on a keyring path or on the key
 * imported into rpm. Both have to be in place before a package is installed from that source, and
 * for apt an aptUpdate has to come between.
 */
#include "admin/deploy/server_packages.hpp"

#include "admin/deploy/package_sources.hpp"
#include "admin/deploy/server_deployer.hpp"
#include "ssh/packages.hpp"

namespace gorv::admin::deploy {

namespace {

// Shared by the apt and the dnf install, so a name added here must exist in both Docker
// repositories.
constexpr const char* kDockerPackages[] = {"docker-ce", "docker-ce-cli", "containerd.io",
                                           "docker-buildx-plugin", "docker-compose-plugin"};

// Runs a package helper of the SSH client on the deployer's connection.
template <class F>
Result<void> onClient(ServerDeployerService& deployer, F helper) {
  // The helper object lives only for this call, so the function passed in must not keep a
  // reference to it.
  auto client = deployer.getSshClient();
  if (!client) {
    return fail(client.error());
  }
  ssh::Packages packages(**client);
  return helper(packages);
}

}  // namespace

Result<void> ServerPackages::aptUpdate() {
  return deployer_.remote("sudo apt-get update").outcome;
}

Result<void> ServerPackages::aptEnsureCommandAvailable(std::string_view command,
                                                       std::string_view package) {
  return onClient(deployer_, [&](ssh::Packages& p) {
    return p.EnsureCommandAvailable("apt", command, package);
  });
}

Result<void> ServerPackages::dnfEnsureCommandAvailable(std::string_view command,
                                                       std::string_view package) {
  return onClient(deployer_, [&](ssh::Packages& p) {
    return p.EnsureCommandAvailable("dnf", command, package);
  });
}

Result<void> ServerPackages::aptEnsurePackageInstalled(std::string_view package) {
  return onClient(deployer_,
                  [&](ssh::Packages& p) { return p.EnsurePackageInstalled("apt", package); });
}

Result<void> ServerPackages::dnfEnsurePackageInstalled(std::string_view package) {
  return onClient(deployer_,
                  [&](ssh::Packages& p) { return p.EnsurePackageInstalled("dnf", package); });
}

Result<void> ServerPackages::aptAddQuenmarkPackagingKey() {
  // gpg turns the text form of the key into the binary form for the keyring. Without pipefail only
  // the status of tee would count, and a failed download would pass as success.
  // aptAddQuenmarkRepository names the same path in signed-by.
  return deployer_
      .remote(pipefailCommand("wget -qO - " + sources::kQuenmarkKey +
                              " | gpg --dearmor | sudo tee /usr/share/keyrings/quenmark.gpg"))
      .outcome;
}

Result<void> ServerPackages::aptAddQuenmarkRepository() {
  // Asked for first, so a system without a known release name gets no list file.
  auto distribution = deployer_.distroVersionName();
  if (!distribution) {
    return fail(distribution.error());
  }
  std::string line = "deb [signed-by=/usr/share/keyrings/quenmark.gpg] " +
                     sources::kQuenmarkPackages + "/apt/" + deployer_.deploymentAttribute("os") +
                     " " + *distribution + " release";
  return deployer_.remote(writeFileCommand(line, "/etc/apt/sources.list.d/quenmark.list")).outcome;
}

Result<void> ServerPackages::rpmAddQuenmarkPackagingKey() {
  return deployer_.remote("sudo rpm --import " + sources::kQuenmarkKey).outcome;
}

Result<void> ServerPackages::rpmAddQuenmarkRepository() {
  // A stored version of 9.4 gives /yum/rhel/9/x86_64. The file has no gpgkey line, so gpgcheck
  // depends on rpmAddQuenmarkPackagingKey having imported the key.
  std::string content =
      "[quenmark]\n"
      "name=Quenmark\n"
      "baseurl=" +
      sources::kQuenmarkPackages + "/yum/rhel/" + deployer_.getOSMajorVersion() +
      "/x86_64\n"
      "enabled=1\n"
      "gpgcheck=1\n";
  return deployer_.remote(writeFileCommand(content, "/etc/yum.repos.d/quenmark.repo")).outcome;
}

Result<void> ServerPackages::enableEpelRepository() {
  std::string os = deployer_.deploymentAttribute("os");
  // Rocky Linux offers epel-release in its own repositories, so the plain name is enough; Red Hat
  // needs the address of the package. Any other system is left as it is and counts as success.
  if (os == "rocky") {
    return dnfEnsurePackageInstalled("epel-release");
  }
  if (os != "redhat") {
    return {};
  }
  // The status is that of grep, which fails when no line matches, so success means the package is
  // already there.
  if (deployer_.remote("sudo rpm -qa | grep epel-release").ok()) {
    return {};
  }
  std::string major = deployer_.getOSMajorVersion();
  if (major != "9" && major != "8") {
    return {};
  }
  return dnfEnsurePackageInstalled(sources::epelRelease(major));
}

Result<void> ServerPackages::aptAddElasticsearchPackagingKey() {
  // The keyring path must stay the one in the signed-by part of aptAddElasticsearchRepository.
  return deployer_
      .remote(pipefailCommand("wget -qO - " + sources::kElasticKey +
                              " | gpg --dearmor | sudo tee "
                              "/usr/share/keyrings/elasticsearch-keyring.gpg"))
      .outcome;
}

Result<void> ServerPackages::aptAddElasticsearchRepository() {
  // Takes away the source of the previous major version, so that apt does not read both. With -f a
  // missing file is no failure.
  if (auto removed = deployer_.remote("sudo rm -f /etc/apt/sources.list.d/elastic-8.x.list");
      !removed.ok()) {
    return fail(removed.error());
  }
  std::string line = "deb [signed-by=/usr/share/keyrings/elasticsearch-keyring.gpg] " +
                     sources::kElasticApt + " stable main";
  // tee replaces the file, so running the step again does not add the line twice.
  return deployer_.remote(writeFileCommand(line, "/etc/apt/sources.list.d/elastic-9.x.list"))
      .outcome;
}

Result<void> ServerPackages::rpmAddElasticsearchPackagingKey() {
  return deployer_.remote("sudo rpm --import " + sources::kElasticKey).outcome;
}

Result<void> ServerPackages::rpmAddElasticsearchRepository() {
  // Here gpgkey tells dnf where the key is. The last line has no newline because the echo in
  // writeFileCommand adds it.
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
  return deployer_.remote(writeFileCommand(content, "/etc/yum.repos.d/elasticsearch.repo")).outcome;
}

Result<void> ServerPackages::aptInstallDocker() {
  // These packages can conflict with Docker's own. They are removed one by one so that a name apt
  // does not know cannot stop the others, and the results are ignored because a package may well
  // be absent.
  for (const char* package : {"docker.io", "docker-doc", "docker-compose", "docker-compose-v2",
                              "podman-docker", "containerd", "runc"}) {
    (void)deployer_.remote(fmt::format("sudo apt-get remove -y {} 2>/dev/null || true", package));
  }
  // The parts are chained, so a failed download ends the command; -f makes curl fail on an HTTP
  // error instead of saving the error page. The key must be readable by everyone because apt
  // checks signatures as an unprivileged user.
  std::string keyring = "sudo install -m 0755 -d /etc/apt/keyrings && sudo curl -fsSL " +
                        sources::kDockerUbuntuKey +
                        " -o /etc/apt/keyrings/docker.asc && sudo chmod a+r "
                        "/etc/apt/keyrings/docker.asc";
  // The substitutions are left for the server's shell: on amd64 with Ubuntu 24.04 they become
  // arch=amd64 and noble.
  std::string line =
      "deb [arch=$(dpkg --print-architecture) "
      "signed-by=/etc/apt/keyrings/docker.asc] " +
      sources::kDockerUbuntu + " $(. /etc/os-release && echo \"$VERSION_CODENAME\") stable";
  // The redirection travels in the path argument and silences tee's copy of the line. If the
  // keyring command fails, the list file is not written.
  auto added = deployer_.remoteAll(
      {keyring, writeFileCommand(line, "/etc/apt/sources.list.d/docker.list > /dev/null")});
  if (!added) {
    return added;
  }
  // apt knows the packages of the new repository only after its lists are read again.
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

Result<void> ServerPackages::dnfInstallDocker() {
  for (const char* package :
       {"docker", "docker-client", "docker-client-latest", "docker-common", "docker-latest",
        "docker-latest-logrotate", "docker-logrotate", "docker-engine", "podman", "runc"}) {
    (void)deployer_.remote(fmt::format("sudo dnf remove -y {} 2>/dev/null || true", package));
  }
  // The file at this address defines the repository, so no content is written here. dnf fetches
  // missing metadata itself, so no update step follows.
  if (auto added =
          deployer_.remote("sudo dnf config-manager --add-repo " + sources::kDockerRhelRepo);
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

}  // namespace gorv::admin::deploy
