// Fills the Context: finds the directories and loads the records a command
// needs, in the order the root pre-run calls them.
#pragma once

#include <string>

#include "context/context.hpp"
#include "util/result.hpp"

namespace gorv {

class ContextService {
 public:
  explicit ContextService(Context& context) : context_(context) {}

  // An error when the home directory (without GORV_CLI_ROOT) or the current
  // directory cannot be found.
  Result<void> DetectGlobalDir();
  Result<void> DetectLocalDir();
  static bool containsLocalDir(const std::string& dir);

  Result<void> LoadGlobalConfig();
  Result<void> LoadConfig();
  Result<void> LoadLocalConfig();
  Result<void> LoadManifest();
  Result<void> LoadSession();
  Result<void> LoadScope();
  // checkRules: refuse a file that breaks the editor's rules.
  Result<void> LoadAdminConfig(bool checkRules = true);

 private:
  Context& context_;
};

}  // namespace gorv
