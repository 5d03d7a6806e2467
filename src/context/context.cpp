/*
 * Works out the paths of the program's files below the global and local directories, and picks the
 * input and output a caller gets. Paths are put together at each call from the directories held at
 * that moment, so these must be set first.
 */
#include "context/context.hpp"

#include "admin/config/failure_reason.hpp"
#include "config/config.hpp"
#include "shell/io_streams.hpp"
#include "util/files.hpp"

namespace gorv {

namespace {
std::string inCli(const std::string& dir, const char* name) {
  return util::joinPath(dir, kCliDir, name);
}
}  // namespace

IOStreams& Context::IO() const {
  // A worker's streams win even over those given to SetIO.
  if (IOStreams* worker = IOStreams::thread()) {
    return *worker;
  }
  return io_ != nullptr ? *io_ : IOStreams::process();
}

std::string Context::GlobalConfigFilePath() const {
  return inCli(globalDir_, "config.json");
}
std::string Context::ApiKeysPath() const {
  return inCli(globalDir_, "api_keys.json");
}
std::string Context::AdminConfigFilePath() const {
  return inCli(globalDir_, "admin_config.json");
}
std::string Context::AdminConfigLogFilePath() const {
  return admin::config::adminLogFilePath(AdminConfigFilePath());
}
std::string Context::LocalConfigFilePath() const {
  return inCli(localDir_, "config.json");
}
std::string Context::ManifestDir() const {
  return inCli(localDir_, "manifest");
}
std::string Context::ManifestFilePath() const {
  // Until the configuration is loaded the default name applies, so the path may differ before and
  // after.
  std::string name =
      config ? config->ManifestFileName() : config::DefaultConfig().ManifestFileName();
  return util::joinPath(ManifestDir(), name);
}
std::string Context::ScopeFilePath() const {
  return inCli(localDir_, "scope.json");
}

}  // namespace gorv
