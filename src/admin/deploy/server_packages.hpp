// The package work that deployment steps share: apt and dnf installs, the
// package repositories of the maker, Elasticsearch and EPEL, and Docker. Every
// command runs through the deployer's connection to the server.
#pragma once

#include <string_view>

#include "util/result.hpp"

namespace gorv::admin::deploy {

class ServerDeployerService;

class ServerPackages {
 public:
  explicit ServerPackages(ServerDeployerService& deployer) : deployer_(deployer) {}

  Result<void> aptUpdate();
  Result<void> aptEnsureCommandAvailable(std::string_view command, std::string_view package);
  Result<void> dnfEnsureCommandAvailable(std::string_view command, std::string_view package);
  Result<void> aptEnsurePackageInstalled(std::string_view package);
  Result<void> dnfEnsurePackageInstalled(std::string_view package);
  Result<void> aptAddQuenmarkPackagingKey();
  Result<void> aptAddQuenmarkRepository();
  Result<void> rpmAddQuenmarkPackagingKey();
  Result<void> rpmAddQuenmarkRepository();
  Result<void> enableEpelRepository();
  Result<void> aptAddElasticsearchPackagingKey();
  Result<void> aptAddElasticsearchRepository();
  Result<void> rpmAddElasticsearchPackagingKey();
  Result<void> rpmAddElasticsearchRepository();
  Result<void> aptInstallDocker();
  Result<void> dnfInstallDocker();

 private:
  ServerDeployerService& deployer_;
};

}  // namespace gorv::admin::deploy
