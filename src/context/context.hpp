// The per-run Context: directories, loaded records and the running command.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "exec/executor.hpp"

namespace gorv {

class CommandNode;
class IOStreams;

namespace config {
struct Config;
struct GlobalConfig;
struct LocalConfig;
}  // namespace config
namespace admin::config {
struct AdminConfig;
}
namespace manifest {
struct Manifest;
struct Scope;
struct Repository;
}  // namespace manifest
namespace session {
struct Session;
}

class Context {
 public:
  const std::string& GlobalDir() const { return globalDir_; }
  const std::string& LocalDir() const { return localDir_; }
  CommandNode* Command() const { return command_; }
  void SetGlobalDir(std::string dir) { globalDir_ = std::move(dir); }
  void SetLocalDir(std::string dir) { localDir_ = std::move(dir); }
  void SetCommand(CommandNode* command) { command_ = command; }
  bool IsLocal() const { return !localDir_.empty(); }
  // The program's input and output (made by app); on a parallel worker its
  // capturing copy; the process's (IOStreams::process()) when none was set.
  IOStreams& IO() const;
  void SetIO(IOStreams* io) { io_ = io; }
  // The run's executor, made with the context: copies of the context (a
  // parallel worker's) share it. Code below the context gets it handed in.
  exec::Executor& Executor() const { return *executor_; }

  std::string GlobalConfigFilePath() const;
  std::string ApiKeysPath() const;
  std::string AdminConfigFilePath() const;
  std::string AdminConfigLogFilePath() const;
  std::string LocalConfigFilePath() const;
  std::string ManifestDir() const;
  // The manifest file name comes from the merged configuration.
  std::string ManifestFilePath() const;
  std::string ScopeFilePath() const;

  std::shared_ptr<config::Config> config;
  std::shared_ptr<config::GlobalConfig> globalConfig;
  std::shared_ptr<config::LocalConfig> localConfig;
  std::shared_ptr<admin::config::AdminConfig> adminConfig;
  std::shared_ptr<manifest::Manifest> manifest;
  std::shared_ptr<session::Session> session;
  std::shared_ptr<manifest::Scope> scope;
  // The manifest's repositories narrowed by the scope (records owned by the manifest).
  std::vector<manifest::Repository*> repositories;

 private:
  std::string globalDir_;
  std::string localDir_;
  CommandNode* command_ = nullptr;
  IOStreams* io_ = nullptr;
  std::shared_ptr<exec::Executor> executor_ = std::make_shared<exec::Executor>();
};

// The sub-directory that holds the program's files in both directories.
inline constexpr const char* kCliDir = ".gorv/cli";

}  // namespace gorv
