// `gorv sync`: the manifest check, then one clone or update per repository.
#pragma once

#include <string>

#include "context/context.hpp"
#include "shell/command.hpp"
#include "util/result.hpp"

namespace gorv::cmd {

struct syncCmdOptions {
  bool rebase = false;
  bool skipManifestUpdate = false;
  std::string jobs;
  // Whether --jobs was given; persistent.jobs or the default count otherwise.
  bool jobsGiven = false;
  // Status 1 when a repository failed.
  bool exitCode = false;
};

// The run action; one line per repository, whatever the outcomes. The status
// the command ends with when it stops early.
ExitStatus runSync(Context& context, const syncCmdOptions& options);
// Offers to download a manifest that is behind its remote; a confirmed
// download (status 0) or a failure (status 1) ends the command.
ExitStatus updateManifestRepository(Context& context);
Result<std::string> currentManifestRepositoryBranch(const Context& context);

}  // namespace gorv::cmd
