// The state of every clone of the working directory at a glance: branch,
// ahead/behind against the upstream as the local refs know it, and local
// changes. Each clone is read with one git process; clones are read in parallel.
#pragma once

#include <optional>
#include <string>

#include <string_view>
#include <vector>
#include "exec/parallel.hpp"

#include "manifest/manifest.hpp"
#include "util/json.hpp"

namespace gorv::manifest {

// Gone: the branch has an upstream that the remote no longer has (git's
// "[gone]"), known once a fetch pruned its remote-tracking branch.
enum class CloneState {
  InSync,
  Ahead,
  Behind,
  Diverged,
  NoUpstream,
  Gone,
  Detached,
  NotCloned,
  Error
};

// The word of a state in JSON ("in_sync", "no_upstream", ...).
std::string_view cloneStateName(CloneState state);

struct CloneStatus {
  std::string ShortName;
  std::string Path;
  bool Cloned = false;
  std::string Error;   // why git could not read the clone; empty when it could
  std::string Branch;  // empty when detached
  bool Detached = false;
  std::string Head;      // the commit checked out; empty on a branch without commits
  std::string Upstream;  // the configured upstream branch; empty when none
  std::optional<int> Ahead;
  std::optional<int> Behind;
  int Staged = 0;
  int Unstaged = 0;  // unmerged paths count here too
  int Untracked = 0;

  CloneState State() const;
};

// Reads the output of `git status --porcelain=v2 --branch` into `status`.
void parsePorcelainStatus(std::string_view output, CloneStatus& status);

struct CloneOverviewServiceOpts {
  std::string LocalDir;
  unsigned Workers = exec::kDefaultJobs;  // 0: one per core
  // Ends the process when an interrupted read leaves workers stuck, and the
  // streams the reads show their progress on; see exec::OrderedRun.
  exec::AbandonWorkers AbandonWorkers;
  IOStreams* IO = nullptr;
};

class CloneOverviewService {
 public:
  explicit CloneOverviewService(CloneOverviewServiceOpts opts) : opts_(std::move(opts)) {}
  // One status per repository, in the order given.
  std::vector<CloneStatus> Read(const std::vector<manifest::Repository*>& repositories);
  // The signal that stopped the last Read, or 0.
  int Interrupted() const { return interrupted_; }

 private:
  CloneStatus readOne(const manifest::Repository& repository) const;
  CloneOverviewServiceOpts opts_;
  int interrupted_ = 0;
};

// One aligned line per clone (each with its line end), coloured by state
// unless colours are off.
std::vector<std::string> overviewLines(const std::vector<CloneStatus>& statuses);
// {"repositories": [...]} with the members the command's help documents.
util::OrderedJson overviewJson(const std::vector<CloneStatus>& statuses);

}  // namespace gorv::manifest
