// The SSH connections a command that runs git against the remotes shares:
// one per server, opened before any git runs.
#pragma once

#include <string>
#include <vector>

#include "context/context.hpp"
#include "exec/ssh_sharing.hpp"

namespace gorv::cmd {

// The sharing for git work on `repositories` (by the configured protocol)
// and on the remotes `moreUrls`; off with repository.share_ssh false or
// --no-share-ssh.
exec::SshSharingServiceOpts sshSharingFor(
    const Context& context, const std::vector<const manifest::Repository*>& repositories,
    const std::vector<std::string>& moreUrls = {});

// The remote of the working directory's manifest clone; none without one.
std::vector<std::string> manifestRemote(const Context& context);

}  // namespace gorv::cmd
