/*
 * Keeps one file lock in a function-local static, so that a lock taken by a caller outlives the
 * call that took it.
 */
#include "admin/config/admin_config_lock.hpp"

#include <optional>

#include "shell/logger.hpp"
#include "util/file_lock.hpp"
#include "util/files.hpp"

namespace gorv::admin::config {

namespace {

std::optional<util::FileLock>& heldLock() {
  static std::optional<util::FileLock> lock;
  return lock;
}

}  // namespace

Result<void> AdminConfigLock::Hold(const std::string& filePath) {
  if (Held()) {
    return {};
  }
  if (auto dir = util::makeDirs(util::dirName(filePath), util::kPrivateDirMode); !dir) {
    return logger::Logged(dir);
  }
  auto lock = util::FileLock::tryAcquire(filePath);
  if (!lock) {
    return logger::Logged<void>(fail(lock.error()));
  }
  // Moved into the static before returning, since Held() looks for it there; a local would end
  // with this call.
  heldLock() = std::move(*lock);
  return {};
}

bool AdminConfigLock::Held() {
  return heldLock().has_value() && heldLock()->held();
}

}  // namespace gorv::admin::config
