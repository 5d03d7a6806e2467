// What a clone's git folder records, read without starting git: the URL of
// its remote "origin", the last fetch's record and the commit of the
// checked-out branch. Each answer holds for the plain layout only (".git" a
// folder at the top of the clone, no GIT_DIR in the environment); anything
// else answers "cannot tell", and the caller asks git.
#pragma once

#include <optional>
#include <string>

namespace gorv::manifest {

// The clone's git folder when its layout is plain; empty otherwise.
std::string plainGitDir(const std::string& clone);

// The one URL the clone's own configuration gives the remote "origin", when
// the file is written plainly enough to tell for sure: no includes, no old
// section syntax, no line continuations, and a value without quotes,
// escapes or comments. Nothing otherwise, or when there is not exactly one.
std::optional<std::string> originUrl(const std::string& gitDir);

// The clone's own git folder (for a linked worktree, the one ".git" names);
// empty when it has none.
std::string ownGitDir(const std::string& clone);

// A clone whose update a stop cut short (git may have left its work tree
// half checked out) carries a mark in its git folder until a sync of it
// succeeds. Marking a clone without a git folder does nothing.
void markUpdateInterrupted(const std::string& clone);
bool updateWasInterrupted(const std::string& clone);
void forgetUpdateInterrupted(const std::string& clone);

// The git folder the clone shares with its linked worktrees, resolved, as
// `git rev-parse --git-common-dir` names it; empty when the clone has none.
std::string gitCommonDir(const std::string& clone);

// Whether git could write the configuration of `gitDir` now: its lock file
// can be made (none is left over, the file system takes writes) and holds as
// many bytes as the file. The probe is removed again.
bool configLockable(const std::string& gitDir);

// Removes the record of the last fetch (FETCH_HEAD), so that a record found
// afterwards is the next fetch's; false when it could not be removed.
bool forgetLastFetch(const std::string& gitDir);

// The commit the last fetch recorded for the remote's `branch`; nothing when
// the record does not name that branch.
std::optional<std::string> fetchedBranchCommit(const std::string& gitDir,
                                               const std::string& branch);

// The branch HEAD names, when it names one of refs/heads; empty otherwise
// (detached, or a form this code does not read).
std::string checkedOutBranch(const std::string& gitDir);

// The commit checked out, when HEAD names `branch` and the branch's ref is a
// file of its own; empty otherwise.
std::string checkedOutCommit(const std::string& gitDir, const std::string& branch);

// Whether the clone is in a state that a pull must see even when the remote
// has nothing new for it: an unfinished merge, revert, cherry-pick or rebase,
// unmerged paths (a conflicting stash pop leaves only those), or submodules
// (a pull may put them back on their recorded commits). Nothing when the
// files cannot tell. `hashBytes` is the length of an object name in bytes.
std::optional<bool> pullMustSee(const std::string& gitDir, size_t hashBytes);

}  // namespace gorv::manifest
