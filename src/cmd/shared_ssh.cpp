/*
 * Works out which remote URLs and local clones the shared SSH connections should cover, and reads
 * the origin URL of the manifest clone so that callers can add it.
 */
#include "cmd/shared_ssh.hpp"

#include "config/config.hpp"
#include "exec/executor.hpp"
#include "manifest/manifest.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

exec::SshSharingServiceOpts sshSharingFor(
    const Context& context, const std::vector<const manifest::Repository*>& repositories,
    const std::vector<std::string>& moreUrls) {
  exec::SshSharingServiceOpts opts;
  // Without a configuration, sharing counts as enabled.
  opts.Enabled = context.config == nullptr || context.config->ShareSsh();
  std::string protocol = context.config ? context.config->Protocol() : "";
  for (const auto* repository : repositories) {
    opts.Urls.push_back(repository->CloneUrl(protocol));
    // Clone paths can only be built below a local directory; without one, only the URLs are
    // passed.
    if (!context.LocalDir().empty()) {
      opts.Clones.push_back(util::joinPath(context.LocalDir(), repository->Path));
    }
  }
  opts.Urls.insert(opts.Urls.end(), moreUrls.begin(), moreUrls.end());
  return opts;
}

std::vector<std::string> manifestRemote(const Context& context) {
  if (context.LocalDir().empty() || !util::isDirectory(context.ManifestDir())) {
    return {};
  }
  auto url =
      context.Executor().RunCaptured({"git", "remote", "get-url", "origin"}, context.ManifestDir());
  // A failed git call gives an empty list and no error, so a caller can pass the result straight
  // on.
  if (!url.status) {
    return {};
  }
  return {util::trim(url.output)};
}

}  // namespace gorv::cmd
