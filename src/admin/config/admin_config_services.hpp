// Services that read, write and print the administration configuration file.
// The file holds passwords and tokens: it is written readable by its owner
// only, in a directory of the owner only, and printed with secrets masked.
#pragma once

#include <optional>
#include <string>

#include "admin/config/admin_config.hpp"
#include "util/result.hpp"

namespace gorv::admin::config {

struct AdminConfigLoaderServiceOpts {
  std::string FilePath;
  // Refuse a file that breaks the editor's rules (checkAdminConfig).
  bool CheckRules = true;
};

// The editor's rules on a configuration written by hand: deployment names
// unique and not blank; in each component, server host names unique and not
// blank; component types of the catalogue; every server with SSH settings
// has a port from 1 to 65535. The error names the offending deployment, component or server.
Result<void> checkAdminConfig(const AdminConfig& config);

class AdminConfigLoaderService {
 public:
  explicit AdminConfigLoaderService(AdminConfigLoaderServiceOpts opts) : opts_(std::move(opts)) {}
  // A missing file is an error with notFound set; content that is no JSON is
  // "Invalid admin configuration file content (<path>)", with the parser's
  // reason (line and column) as the hint.
  Result<AdminConfig> Load();

 private:
  AdminConfigLoaderServiceOpts opts_;
};

struct AdminConfigCreatorServiceOpts {
  std::string FilePath;
};

// The editor's save: the sorted form.
class AdminConfigCreatorService {
 public:
  // Without a record it writes a new, empty configuration.
  AdminConfigCreatorService(AdminConfigCreatorServiceOpts opts, const AdminConfig* config = nullptr)
      : opts_(std::move(opts)), config_(config) {}
  Result<void> Create();

 private:
  AdminConfigCreatorServiceOpts opts_;
  const AdminConfig* config_;
};

struct AdminConfigUpdaterServiceOpts {
  std::string FilePath;
};

// The save of deployment and verification runs: the record form.
class AdminConfigUpdaterService {
 public:
  AdminConfigUpdaterService(AdminConfigUpdaterServiceOpts opts, const AdminConfig& config)
      : opts_(std::move(opts)), config_(config) {}
  Result<void> Update();

 private:
  AdminConfigUpdaterServiceOpts opts_;
  const AdminConfig& config_;
};

struct AdminConfigPrinterServiceOpts {
  std::string FilePath;
  bool Raw = false;
};

// The configuration as shown, secrets shown as "***": with Raw the stored
// text, else the record form. A failure is logged.
class AdminConfigPrinterService {
 public:
  AdminConfigPrinterService(AdminConfigPrinterServiceOpts opts, const AdminConfig& config)
      : opts_(std::move(opts)), config_(config) {}
  Result<std::string> Text();

 private:
  AdminConfigPrinterServiceOpts opts_;
  const AdminConfig& config_;
};

// Both writers first check that the file is still as this run loaded or last
// saved it. If it is not (changed by hand meanwhile), they write nothing over
// it: this run's version goes beside it ("<file>.unsaved-<time>", mode 0600)
// and the save fails with the message that names both files, which this
// function returns from then on (empty while no save met a changed file).
std::string adminConfigSaveConflict();

// The text each writer puts in the file, exposed for tests and fuzzing.
std::string sortedAdminConfigText(const AdminConfig& config);
std::string recordAdminConfigText(const AdminConfig& config);
// The printer's text (without the final line break).
Result<std::string> maskedAdminConfigText(const AdminConfig& config);
Result<std::string> maskedRawAdminConfigText(const std::string& stored);

}  // namespace gorv::admin::config
