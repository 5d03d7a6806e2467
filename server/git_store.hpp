// The bare git repositories behind the stand-in's repositories. Every git call
// is a fixed argument list; names coming from requests are checked first.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "run_program.hpp"

namespace gorv::standin {

template <class T = void>
using Outcome = tl::expected<T, std::string>;

inline tl::unexpected<std::string> failure(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

// Files of one commit, in the order they are added: path, content.
using FileList = std::vector<std::pair<std::string, std::string>>;

// A branch with one commit of `files` on top of `from` (empty: the default branch).
struct BranchSeed {
  std::string name;
  std::string from;
  FileList files;
  std::string message;
};

// What a merge did to the base branch, kept so that a revert can undo it.
struct MergeRecord {
  std::string method;  // "merge", "squash" or "rebase"
  std::string before;  // base tip before the merge
  std::string after;   // base tip after the merge
};

enum class MergeCheck { Clean, Conflict, MissingBranch };

class GitStore {
 public:
  explicit GitStore(std::string dataDir);

  const std::string& dataDir() const { return dataDir_; }

  // Creates a bare repository whose HEAD names `defaultBranch`, with a first
  // commit holding `files` on that branch and then the given branches.
  Outcome<> createRepository(const std::string& gitDir, const std::string& defaultBranch,
                             const FileList& files, const std::string& message,
                             const std::vector<BranchSeed>& branches = {});

  // Adds a commit with `files` on `branch`. A missing branch starts at the
  // tip of `fromBranch`.
  Outcome<> commitFiles(const std::string& gitDir, const std::string& branch,
                        const std::string& fromBranch, const FileList& files,
                        const std::string& message);

  bool branchExists(const std::string& gitDir, const std::string& branch);
  Outcome<std::string> branchTip(const std::string& gitDir, const std::string& branch);
  MergeCheck checkMerge(const std::string& gitDir, const std::string& base,
                        const std::string& head);
  Outcome<MergeRecord> merge(const std::string& gitDir, const std::string& base,
                             const std::string& head, const std::string& method,
                             const std::string& message);
  Outcome<> revert(const std::string& gitDir, const std::string& base, const MergeRecord& record);
  Outcome<> deleteBranch(const std::string& gitDir, const std::string& branch);

  // A name git accepts as a branch and that cannot pass for an option.
  static bool validBranchName(const std::string& name);
  // A relative path inside a repository, without "." or ".." parts.
  static bool validFilePath(const std::string& path);

 private:
  ProgramResult git(const std::string& gitDir, std::vector<std::string> args,
                    const std::map<std::string, std::string>& env = {});
  ProgramResult gitIn(const std::string& workDir, std::vector<std::string> args);
  std::string scratchPath(const std::string& prefix);
  Outcome<> fastImport(const std::string& gitDir, const std::string& stream);
  Outcome<std::string> mergedTree(const std::string& gitDir, const std::string& base,
                                  const std::string& head);

  std::string dataDir_;
  unsigned long scratchCounter_ = 0;
};

// First line of a program's output without its line end.
std::string firstLine(const std::string& text);

}  // namespace gorv::standin
