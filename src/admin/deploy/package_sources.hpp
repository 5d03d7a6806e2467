// Addresses of the outside package sources that deployment steps add to
// servers. The servers are settings of the build; the paths below them are
// fixed.
#pragma once

#include <string>

#ifndef GORV_QUENMARK_PACKAGE_SERVER
// Every address ends without a slash because each path added below begins with one. A build that
// defines the macro itself replaces the default.
#define GORV_QUENMARK_PACKAGE_SERVER "https://packages.quenmark.com"
#endif
#ifndef GORV_ELASTIC_ARTIFACT_SERVER
#define GORV_ELASTIC_ARTIFACT_SERVER "https://artifacts.elastic.co"
#endif
#ifndef GORV_DOCKER_DOWNLOAD_SERVER
#define GORV_DOCKER_DOWNLOAD_SERVER "https://download.docker.com"
#endif
#ifndef GORV_EPEL_DOWNLOAD_AREA
#define GORV_EPEL_DOWNLOAD_AREA "https://dl.fedoraproject.org"
#endif

namespace gorv::admin::deploy::sources {

inline const std::string kQuenmarkPackages = GORV_QUENMARK_PACKAGE_SERVER;
// Built at run time from the string above it, so a base must stay defined before the strings made
// from it.
inline const std::string kQuenmarkKey = kQuenmarkPackages + "/quenmark.pubkey";

inline const std::string kElasticArtifacts = GORV_ELASTIC_ARTIFACT_SERVER;
inline const std::string kElasticKey = kElasticArtifacts + "/GPG-KEY-elasticsearch";
// The 9.x here also appears in the list file name and the repository title in server_packages.cpp,
// so a new major version changes them together.
inline const std::string kElasticApt = kElasticArtifacts + "/packages/9.x/apt";
inline const std::string kElasticYum = kElasticArtifacts + "/packages/9.x/yum";

inline const std::string kDockerDownloads = GORV_DOCKER_DOWNLOAD_SERVER;
inline const std::string kDockerUbuntuKey = kDockerDownloads + "/linux/ubuntu/gpg";
inline const std::string kDockerUbuntu = kDockerDownloads + "/linux/ubuntu";
inline const std::string kDockerRhelRepo = kDockerDownloads + "/linux/rhel/docker-ce.repo";

// "9" gives a path ending in /pub/epel/epel-release-latest-9.noarch.rpm. The version goes in
// unchecked; enableEpelRepository lets only "8" and "9" through.
inline std::string epelRelease(const std::string& majorVersion) {
  return std::string(GORV_EPEL_DOWNLOAD_AREA) + "/pub/epel/epel-release-latest-" + majorVersion +
         ".noarch.rpm";
}

}  // namespace gorv::admin::deploy::sources
