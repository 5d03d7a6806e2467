// Every git operation on one repository of the working directory. Failures
// come back as finished messages ending with a line end; nothing is printed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exec/executor.hpp"
#include "manifest/manifest.hpp"
#include "util/result.hpp"

namespace gorv::manifest {

// A clone URL as messages show it: credentials masked, then styled. Masking
// first keeps a bare token ("https://token@host") hidden, which the colour
// sequence in front of the scheme would otherwise shield from the log masking.
std::string styledUrl(const std::string& url);

// git's own reason for a failure, as one printable line: the last line of its
// output that says more than where to look (a conflict line first),
// credentials in URLs masked. Empty when the output has none.
std::string gitFailureReason(std::string_view output);
// An error with `message` and git's reason from `output` as its hint.
Error withReason(std::string message, std::string_view output);

using manifest::isSafeRepositoryPath;

struct RepositoryManagerServiceOpts {
  // The branch a fresh clone ends on, or that Checkout switches to.
  std::string Branch;
  bool Rebase = false;
  std::string LocalDir;
  std::string Protocol;
  // For syncs of many clones at once: git starts without the shell in
  // between, origin's URL is set only when the configuration has another, and
  // the branch is read from HEAD's file. Either way the remote's branch is
  // looked up in what the fetch recorded before the remote is asked again, and
  // a pull that could only find the branch up to date is left out.
  bool Lean = false;
};

class RepositoryManagerService {
 public:
  RepositoryManagerService(exec::Executor& executor, RepositoryManagerServiceOpts opts,
                           const manifest::Repository& repository);

  // The URL chosen by the protocol; an error when the repository has none.
  Result<std::string> CloneUrl() const;
  // Clones a missing repository, updates an existing one.
  Result<void> Sync();
  Result<void> Clone();
  // Points origin at the chosen URL, fetches, and pulls the current branch
  // when the remote has it.
  Result<void> Update();
  Result<void> SetRemote();
  Result<void> Fetch();
  Result<void> Pull(const std::string& branch);
  Result<void> Checkout();
  Result<std::string> CurrentBranch();
  // Untracked files count as changes.
  Result<bool> IsDirty();
  // Whether `source` has commits that origin's `destination` lacks. A
  // destination the remote does not know yet answers false.
  Result<bool> HasCommitsBetween(const std::string& source, const std::string& destination);
  bool remoteBranchExists(const std::string& branch);
  // The commit the remote's branch points at, read by the same ls-remote:
  // nothing when the remote lacks the branch, empty when it has it but the
  // answer names no commit.
  std::optional<std::string> remoteBranchCommit(const std::string& branch);

  // Whether an operation got as far as changing the clone (a clone made, a
  // branch checked out, a pull started): running it again would start from
  // what this attempt left.
  bool ChangedClone() const { return changed_; }
  // A line for the user after a successful operation (a branch the remote
  // lacks), or empty.
  const std::string& Notice() const { return notice_; }

  const std::string& FullPath() const { return fullPath_; }
  const manifest::Repository& repository() const { return repository_; }

 private:
  // The path refusal, with the repository's failure line.
  Result<void> checkPath() const;
  // The failure of a clone whose HEAD names no branch, said as such (mid
  // rebase, or detached); `failed` when it is something else.
  Error notOnABranch(Error failed) const;
  // Whether the clone folder is the top of its own repository.
  bool isOwnClone() const;
  // Runs git in the clone; the captured output, or `message` as the error.
  Result<std::string> cmd(const std::vector<std::string>& parts, const std::string& message);
  // The command for the parts: through the executor's shell, or git itself
  // when lean.
  exec::Command command(const std::vector<std::string>& parts) const;
  // The commit checked out on `branch`, from the git folder's files when they
  // tell (`gitDir` not empty), else from git; empty when neither can say.
  std::string headCommit(const std::string& gitDir, const std::string& branch);
  // Whether the pull has anything to do or to refuse, after a fetch found
  // `remoteCommit` on the remote's `branch`.
  bool pullNeeded(const std::string& gitDir, const std::string& branch,
                  const std::string& remoteCommit);

  // Fails when the clone is neither on nor has the manifest's default branch
  // and the remote lacks it too (`onRemote` tells).
  Result<void> checkDefaultBranch(
      const std::string& current,
      const std::function<std::optional<std::string>(const std::string&)>& onRemote);
  bool hasLocalBranch(const std::string& branch);
  bool hasRemoteTrackingBranch(const std::string& branch);
  // Whether the user's git configuration says how to pull `branch`.
  bool namesPullStrategy(const std::string& branch);

  exec::Executor& executor_;
  RepositoryManagerServiceOpts opts_;
  manifest::Repository repository_;
  std::string fullPath_;
  bool changed_ = false;
  std::string notice_;
};

}  // namespace gorv::manifest
