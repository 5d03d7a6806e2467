// The exclusive lock that an admin command which may write the admin file
// holds on it until the process ends, so that a long deployment and an editor
// never overwrite each other's changes.
#pragma once

#include <string>

#include "util/result.hpp"

namespace gorv::admin::config {

class AdminConfigLock {
 public:
  // Takes the lock for the rest of the process (creating the file's folder);
  // nothing when this process holds it already. Fails at once, naming the
  // file, when another process holds it.
  static Result<void> Hold(const std::string& filePath);
  static bool Held();
};

}  // namespace gorv::admin::config
