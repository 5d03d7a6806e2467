// Services that load, create and update the configuration files, and give their text to show.
#pragma once

#include <map>
#include <string>

#include "config/config.hpp"
#include "util/result.hpp"

namespace gorv {
class CommandNode;
}

namespace gorv::config {

// Configuration key to the root flag that overrides it when given.
const std::vector<std::pair<std::string, std::string>>& flagBindings();

struct ConfigLoaderServiceOpts {
  std::string GlobalConfigFilePath;
  std::string LocalConfigFilePath;  // empty outside a working directory
  const CommandNode* Flags = nullptr;
};

// Defaults, then the global file, then the local file, then flags given on
// the command line.
class ConfigLoaderService {
 public:
  explicit ConfigLoaderService(ConfigLoaderServiceOpts opts) : opts_(std::move(opts)) {}
  Result<config::Config> Load();

 private:
  ConfigLoaderServiceOpts opts_;
};

class GlobalConfigLoaderService {
 public:
  explicit GlobalConfigLoaderService(std::string filePath) : filePath_(std::move(filePath)) {}
  // Also hands a configured shell to the executor.
  Result<config::GlobalConfig> Load();

 private:
  std::string filePath_;
};

class LocalConfigLoaderService {
 public:
  explicit LocalConfigLoaderService(std::string filePath) : filePath_(std::move(filePath)) {}
  Result<config::LocalConfig> Load();

 private:
  std::string filePath_;
};

struct GlobalConfigCreatorServiceAttrs {
  std::string Instance;
  std::string Company;
  std::string User;
};

class GlobalConfigCreatorService {
 public:
  GlobalConfigCreatorService(GlobalConfigCreatorServiceAttrs attrs, std::string filePath)
      : attrs_(std::move(attrs)), filePath_(std::move(filePath)) {}
  const config::GlobalConfig& Config();
  Result<void> Create();

 private:
  GlobalConfigCreatorServiceAttrs attrs_;
  std::string filePath_;
  std::optional<config::GlobalConfig> config_;
};

struct LocalConfigCreatorServiceAttrs {
  std::string Ref;
  std::string FileName;
};

class LocalConfigCreatorService {
 public:
  LocalConfigCreatorService(LocalConfigCreatorServiceAttrs attrs, std::string filePath)
      : attrs_(std::move(attrs)), filePath_(std::move(filePath)) {}
  Result<void> Create();

 private:
  LocalConfigCreatorServiceAttrs attrs_;
  std::string filePath_;
};

class GlobalConfigUpdaterService {
 public:
  GlobalConfigUpdaterService(std::string filePath, const config::GlobalConfig& config)
      : filePath_(std::move(filePath)), config_(config) {}
  Result<void> Update();

 private:
  std::string filePath_;
  const config::GlobalConfig& config_;
};

// Adds an instance, company and user to the global configuration as the file
// stands now, under a lock held across the read, change and write, so that
// concurrent logins keep each other's details.
class GlobalConfigLoginDetailsAdderService {
 public:
  GlobalConfigLoginDetailsAdderService(std::string filePath,
                                       std::map<std::string, std::string> details)
      : filePath_(std::move(filePath)), details_(std::move(details)) {}
  // Whether the file gained anything.
  Result<bool> Add();

 private:
  std::string filePath_;
  std::map<std::string, std::string> details_;
};

class ConfigPrinterService {
 public:
  explicit ConfigPrinterService(const config::Config& config) : config_(config) {}
  // The merged configuration as JSON, to be printed as a line.
  std::string Text() const;

 private:
  const config::Config& config_;
};

class GlobalConfigPrinterService {
 public:
  GlobalConfigPrinterService(std::string filePath, bool raw, const config::GlobalConfig& config)
      : filePath_(std::move(filePath)), raw_(raw), config_(config) {}
  // The file as it is stored (raw) or its configuration as JSON, to be printed
  // as a line; a file that cannot be read is logged and returned as the error.
  Result<std::string> Text() const;

 private:
  std::string filePath_;
  bool raw_;
  const config::GlobalConfig& config_;
};

class LocalConfigPrinterService {
 public:
  LocalConfigPrinterService(std::string filePath, bool raw, const config::LocalConfig& config)
      : filePath_(std::move(filePath)), raw_(raw), config_(config) {}
  // The file as it is stored (raw) or its configuration as JSON, to be printed
  // as a line; a file that cannot be read is logged and returned as the error.
  Result<std::string> Text() const;

 private:
  std::string filePath_;
  bool raw_;
  const config::LocalConfig& config_;
};

}  // namespace gorv::config
