#include "context/context_service.hpp"

#include <cstdlib>

#include "exec/os.hpp"
#include "util/files.hpp"

namespace gorv {

void ContextService::DetectGlobalDir() {
  const char* root = std::getenv("GORV_CLI_ROOT");
  if (root != nullptr && *root != '\0') {
    context_.SetGlobalDir(root);
  } else {
    context_.SetGlobalDir(os::HomeDir());
  }
}

bool ContextService::containsLocalDir(const std::string& dir) {
  return util::pathExists(util::joinPath(dir, kCliDir, "manifest"));
}

void ContextService::DetectLocalDir() {
  std::string candidate = os::Pwd();
  for (;;) {
    if (containsLocalDir(candidate)) {
      break;
    }
    std::string parent = util::dirName(candidate);
    if (parent == candidate) {
      return;
    }
    candidate = parent;
  }
  if (candidate != context_.GlobalDir()) {
    context_.SetLocalDir(candidate);
  }
}

}  // namespace gorv

namespace gorv {

// Loaders whose records are not built yet report that they cannot load.
Result<void> ContextService::LoadGlobalConfig() { return fail("configuration records are not available"); }
Result<void> ContextService::LoadConfig() { return fail("configuration records are not available"); }
Result<void> ContextService::LoadLocalConfig() { return fail("configuration records are not available"); }
Result<void> ContextService::LoadManifest() { return fail("manifest records are not available"); }
Result<void> ContextService::LoadSession() { return fail("session records are not available"); }
Result<void> ContextService::LoadScope() { return fail("scope records are not available"); }
Result<void> ContextService::LoadAdminConfig() { return fail("admin records are not available"); }

}  // namespace gorv
