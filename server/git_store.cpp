/*
 * Runs the git program to create bare repositories, commit files, merge and revert, and turns exit
 * statuses and output into results or error texts. New file contents travel as a fast-import
 * stream built in memory, so the bare repository needs no checkout. Merge and squash also work on
 * the bare repository, through merge-tree and commit-tree, while a true rebase and a revert need a
 * work tree and use a scratch clone that pushes its result back. A merge returns a record of the
 * base tip before and after, and a later revert picks its git arguments from that record.
 */
#include "git_store.hpp"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace gorv::standin {
namespace fs = std::filesystem;

namespace {

// The environment of every git run: no user or system configuration, a fixed
// identity, no prompts, and nothing inherited that points git elsewhere.
ProgramOptions gitOptions(const std::map<std::string, std::string>& extra = {}) {
  ProgramOptions options;
  options.env = {
      {"GIT_CONFIG_NOSYSTEM", "1"},      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"GIT_AUTHOR_NAME", "Gorvane"},    {"GIT_AUTHOR_EMAIL", "gorvane@stand-in.invalid"},
      {"GIT_COMMITTER_NAME", "Gorvane"}, {"GIT_COMMITTER_EMAIL", "gorvane@stand-in.invalid"},
      {"GIT_TERMINAL_PROMPT", "0"},      {"LC_ALL", "C"}};
  options.unset = {"GIT_DIR",
                   "GIT_WORK_TREE",
                   "GIT_INDEX_FILE",
                   "GIT_OBJECT_DIRECTORY",
                   "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                   "GIT_CEILING_DIRECTORIES"};
  for (const auto& [name, value] : extra) {
    // Assignment rather than insertion, so an entry in `extra` replaces the fixed value of the
    // same name.
    options.env[name] = value;
  }
  return options;
}

// Picks the text to show for a failed run: the error output, or the normal output when there was
// none. Trailing line ends are cut so that the text fits at the end of a one-line message.
std::string describe(const ProgramResult& result) {
  std::string text = result.errors.empty() ? result.output : result.errors;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// Removes a scratch folder when the operation using it ends, however it ends.
struct ScratchGuard {
  std::string path;
  ~ScratchGuard() {
    // The error code form of remove_all reports failures through `ec`, so this destructor does not
    // throw for them; a scratch folder that was never created is no problem either.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

std::string firstLine(const std::string& text) {
  auto end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

GitStore::GitStore(std::string dataDir) : dataDir_(std::move(dataDir)) {}

ProgramResult GitStore::git(const std::string& gitDir, std::vector<std::string> args,
                            const std::map<std::string, std::string>& env) {
  // The --git-dir option belongs to git itself and must stand before the subcommand, which is the
  // first of `args`.
  args.insert(args.begin(), {"git", "--git-dir=" + gitDir});
  return runProgram(args, gitOptions(env));
}

ProgramResult GitStore::gitIn(const std::string& workDir, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  auto options = gitOptions();
  options.cwd = workDir;
  return runProgram(args, options);
}

// Returns a new path but creates only the parent folder, leaving the last part for git clone to
// make. The process id keeps processes apart and the atomic counter, shared by all stores in the
// process, keeps parallel calls apart: process 4711 gets "rebase-4711-1", then "revert-4711-2".
std::string GitStore::scratchPath(const std::string& prefix) {
  static std::atomic<unsigned long> counter{0};
  fs::path dir = fs::path(dataDir_) / ".scratch";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return (dir / (prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter)))
      .string();
}

// The rules of git check-ref-format for a branch, checked here instead of
// starting git for every name.
bool GitStore::validBranchName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name.front() == '-' || name.front() == '/' ||
      name.back() == '/' || name.back() == '.' || name == "@" || name == "HEAD" ||
      name.find("..") != std::string::npos || name.find("//") != std::string::npos ||
      name.find("@{") != std::string::npos) {
    return false;
  }
  for (char c : name) {
    // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would count as a control
    // character below; the unsigned value lets it through.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == ' ' || c == '~' || c == '^' || c == ':' || c == '?' ||
        c == '*' || c == '[' || c == '\\') {
      return false;
    }
  }
  size_t start = 0;
  // Walks the parts between slashes: "feature/x" gives "feature" from 0 to 7, then "x" from 8. The
  // rules below hold for each part, so "a/.b" and "a.lock/b" are refused although the whole name
  // neither starts with a dot nor ends in ".lock".
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    std::string part =
        name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part.front() == '.' ||
        (part.size() >= 5 && part.compare(part.size() - 5, 5, ".lock") == 0)) {
      return false;
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return true;
}

// Paths are written unquoted into the fast-import stream, where a line end would finish the
// command early and a leading double quote would start a quoted path. That is why both are refused
// here besides absolute paths.
bool GitStore::validFilePath(const std::string& path) {
  if (path.empty() || path.size() > 400 || path.front() == '/' || path.front() == '"' ||
      path.find('\n') != std::string::npos || path.find('\0') != std::string::npos) {
    return false;
  }
  size_t start = 0;
  // The bound includes path.size() so that a trailing slash is noticed: for "a/" the second round
  // starts at 2, finds an empty part and refuses the path.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    std::string part =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == ".." || part == ".git") {
      return false;
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return true;
}

namespace {

// Name, address and time in fast-import's raw date form: seconds since the epoch, then the zone
// offset.
std::string identity() {
  return "Gorvane <gorvane@stand-in.invalid> " + std::to_string(std::time(nullptr)) + " +0000";
}

// The byte count tells fast-import where the data ends, so contents may hold line ends or text
// that looks like a command: "hello" becomes "data 5", then "hello".
void appendData(std::string& stream, const std::string& data) {
  stream += "data " + std::to_string(data.size()) + "\n" + data + "\n";
}

// One commit of a fast-import stream; `from` is a mark (":1") or a commit id.
Outcome<> appendCommit(std::string& stream, const std::string& branch, int mark,
                       const std::string& from, const FileList& files, const std::string& message) {
  // fast-import expects the parts of a commit in this order: mark, author, committer, message,
  // parent, file changes. On failure the stream is left half written, so callers must drop it.
  stream += "commit refs/heads/" + branch + "\n";
  stream += "mark :" + std::to_string(mark) + "\n";
  stream += "author " + identity() + "\n";
  stream += "committer " + identity() + "\n";
  appendData(stream, message);
  // Without a "from" line the commit has no parent, which is what the first commit of a new
  // repository needs.
  if (!from.empty()) {
    stream += "from " + from + "\n";
  }
  for (const auto& [path, content] : files) {
    if (!GitStore::validFilePath(path)) {
      return failure("invalid file path '" + path + "'");
    }
    // Mode 100644 is a regular file that is not executable. Files of the parent commit that are
    // not listed stay as they are.
    stream += "M 100644 inline " + path + "\n";
    appendData(stream, content);
  }
  stream += "\n";
  return {};
}

}  // namespace

Outcome<> GitStore::fastImport(const std::string& gitDir, const std::string& stream) {
  auto options = gitOptions();
  options.input = stream;
  auto result = runProgram({"git", "--git-dir=" + gitDir, "fast-import", "--quiet"}, options);
  if (!result.ok()) {
    return failure("git fast-import failed: " + describe(result));
  }
  return {};
}

Outcome<> GitStore::createRepository(const std::string& gitDir, const std::string& defaultBranch,
                                     const FileList& files, const std::string& message,
                                     const std::vector<BranchSeed>& branches) {
  if (!validBranchName(defaultBranch)) {
    return failure("invalid branch name '" + defaultBranch + "'");
  }
  std::error_code ec;
  fs::create_directories(fs::path(gitDir).parent_path(), ec);
  // HEAD names the default branch before that branch exists; the import below creates it. The "--"
  // keeps gitDir from being read as an option.
  auto init = runProgram(
      {"git", "init", "--quiet", "--bare", "--initial-branch=" + defaultBranch, "--", gitDir},
      gitOptions());
  if (!init.ok()) {
    return failure("git init failed for " + gitDir + ": " + describe(init));
  }
  // All commits go in through one fast-import: one git process per repository.
  std::string stream;
  // Maps each branch already in the stream to the mark of its commit, because commit ids are not
  // known until the import runs. With seeds "a" (empty `from`) and "b" from "a", the default
  // branch is :1, "a" is :2 with parent :1, and "b" is :3 with parent :2.
  std::map<std::string, int> marks{{defaultBranch, 1}};
  if (auto ok = appendCommit(stream, defaultBranch, 1, "", files, message); !ok) {
    return ok;
  }
  int mark = 1;
  for (const auto& branch : branches) {
    std::string from = branch.from.empty() ? defaultBranch : branch.from;
    // A seed can only start from the default branch or from a seed earlier in the list. Checking
    // with count first also keeps marks[from] below from adding a 0 entry for an unknown name.
    if (!validBranchName(branch.name) || marks.count(from) == 0) {
      return failure("invalid branch '" + branch.name + "' from '" + from + "'");
    }
    ++mark;
    auto ok = appendCommit(stream, branch.name, mark, ":" + std::to_string(marks[from]),
                           branch.files, branch.message);
    if (!ok) {
      return ok;
    }
    marks[branch.name] = mark;
  }
  return fastImport(gitDir, stream);
}

Outcome<> GitStore::commitFiles(const std::string& gitDir, const std::string& branch,
                                const std::string& fromBranch, const FileList& files,
                                const std::string& message) {
  if (!validBranchName(branch)) {
    return failure("invalid branch name '" + branch + "'");
  }
  // An existing branch wins: `fromBranch` is then neither checked nor used.
  auto parent = branchTip(gitDir, branch);
  if (!parent) {
    if (!validBranchName(fromBranch)) {
      return failure("invalid branch name '" + fromBranch + "'");
    }
    parent = branchTip(gitDir, fromBranch);
    if (!parent) {
      return failure(parent.error());
    }
  }
  std::string stream;
  // The parent is named even for an existing branch, since fast-import would otherwise start a
  // history without a parent. If the branch gained a commit after its tip was read, fast-import
  // refuses the update rather than lose that commit.
  if (auto ok = appendCommit(stream, branch, 1, *parent, files, message); !ok) {
    return ok;
  }
  return fastImport(gitDir, stream);
}

Outcome<std::string> GitStore::branchTip(const std::string& gitDir, const std::string& branch) {
  // The full refs/heads/ prefix keeps a tag or a commit id of the same name from matching, and
  // ^{commit} demands that the ref leads to a commit.
  auto result =
      git(gitDir, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch + "^{commit}"});
  if (!result.ok()) {
    return failure("Branch " + branch + " does not exist");
  }
  return firstLine(result.output);
}

bool GitStore::branchExists(const std::string& gitDir, const std::string& branch) {
  return branchTip(gitDir, branch).has_value();
}

// Merges the two tips in the object store without touching a branch or work tree, and returns the
// id of the resulting tree, which git prints on the first line. Exit status 1 means conflicts;
// other nonzero statuses are real errors and keep git's own text.
Outcome<std::string> GitStore::mergedTree(const std::string& gitDir, const std::string& base,
                                          const std::string& head) {
  auto result =
      git(gitDir, {"merge-tree", "--write-tree", "refs/heads/" + base, "refs/heads/" + head});
  if (result.status == 1) {
    return failure("conflict");
  }
  if (!result.ok()) {
    return failure("git merge-tree failed: " + describe(result));
  }
  return firstLine(result.output);
}

MergeCheck GitStore::checkMerge(const std::string& gitDir, const std::string& base,
                                const std::string& head) {
  if (!branchExists(gitDir, base) || !branchExists(gitDir, head)) {
    return MergeCheck::MissingBranch;
  }
  return mergedTree(gitDir, base, head) ? MergeCheck::Clean : MergeCheck::Conflict;
}

// Every method ends with `base` on a new tip and a record of both tips. Merge, squash and the
// fast-forward case of rebase compute `after` first and move the branch in the shared update-ref
// at the end; a rebase in a scratch clone moves it by pushing and returns early.
Outcome<MergeRecord> GitStore::merge(const std::string& gitDir, const std::string& base,
                                     const std::string& head, const std::string& method,
                                     const std::string& message) {
  auto baseTip = branchTip(gitDir, base);
  auto headTip = branchTip(gitDir, head);
  if (!baseTip) {
    return failure(baseTip.error());
  }
  if (!headTip) {
    return failure(headTip.error());
  }
  MergeRecord record{method, *baseTip, ""};
  if (method == "merge" || method == "squash") {
    auto tree = mergedTree(gitDir, base, head);
    if (!tree) {
      return failure(tree.error());
    }
    // The base tip is the first parent, which revert relies on when it passes "-m 1". Squash
    // leaves out the head tip, so its commit has one parent and carries the head's changes as a
    // single step.
    std::vector<std::string> args{"commit-tree", *tree, "-p", *baseTip};
    if (method == "merge") {
      args.insert(args.end(), {"-p", *headTip});
    }
    args.insert(args.end(), {"-m", message});
    auto commit = git(gitDir, args);
    if (!commit.ok()) {
      return failure("git commit-tree failed: " + describe(commit));
    }
    record.after = firstLine(commit.output);
  } else if (method == "rebase") {
    // If the base tip is already an ancestor of the head, there is nothing to replay and the base
    // can move straight to the head tip.
    auto ancestor = git(gitDir, {"merge-base", "--is-ancestor", *baseTip, *headTip});
    if (ancestor.ok()) {
      record.after = *headTip;
    } else {
      // Declared before the clone, so the folder goes away on each return below, including after a
      // failed clone.
      ScratchGuard scratch{scratchPath("rebase")};
      auto clone =
          runProgram({"git", "clone", "--quiet", "--branch=" + head, "--", gitDir, scratch.path},
                     gitOptions());
      if (!clone.ok()) {
        return failure("git clone failed: " + describe(clone));
      }
      if (!gitIn(scratch.path, {"rebase", "--quiet", "refs/remotes/origin/" + base}).ok()) {
        gitIn(scratch.path, {"rebase", "--abort"});
        return failure("conflict");
      }
      auto tip = gitIn(scratch.path, {"rev-parse", "HEAD"});
      if (!tip.ok()) {
        return failure("git rev-parse failed: " + describe(tip));
      }
      // The push only fast-forwards, so a base that moved meanwhile is refused.
      auto push = gitIn(scratch.path, {"push", "--quiet", "origin", "HEAD:refs/heads/" + base});
      if (!push.ok()) {
        return failure("git push failed: " + describe(push));
      }
      record.after = firstLine(tip.output);
      return record;
    }
  } else {
    return failure("unknown merge method " + method);
  }
  // The last argument is the expected old value: git moves the branch only if it still points to
  // the tip read at the start, so a commit added meanwhile is not lost.
  auto update = git(gitDir, {"update-ref", "refs/heads/" + base, record.after, *baseTip});
  if (!update.ok()) {
    return failure("git update-ref failed: " + describe(update));
  }
  return record;
}

// Undoes a merge by adding reverting commits on the current tip of `base`, not by moving the
// branch back, so commits made after the merge stay.
Outcome<> GitStore::revert(const std::string& gitDir, const std::string& base,
                           const MergeRecord& record) {
  // A rebase of a head that the base already contained leaves both tips equal; git revert would
  // fail on that empty range.
  if (record.before == record.after) {
    return {};
  }
  ScratchGuard scratch{scratchPath("revert")};
  auto clone = runProgram(
      {"git", "clone", "--quiet", "--branch=" + base, "--", gitDir, scratch.path}, gitOptions());
  if (!clone.ok()) {
    return failure("git clone failed: " + describe(clone));
  }
  std::vector<std::string> args{"revert", "--no-edit"};
  if (record.method == "merge") {
    // A commit with two parents needs a mainline; 1 is the base side, so the changes brought by
    // the head are undone.
    args.insert(args.end(), {"-m", "1", record.after});
  } else if (record.method == "squash") {
    args.push_back(record.after);
  } else {
    // A rebase may have added several commits. With before A and after C in the history A, B, C,
    // the range A..C reverts C and then B, leaving A alone.
    args.push_back(record.before + ".." + record.after);
  }
  if (!gitIn(scratch.path, args).ok()) {
    return failure("conflict");
  }
  auto push = gitIn(scratch.path, {"push", "--quiet", "origin", "HEAD:refs/heads/" + base});
  if (!push.ok()) {
    return failure("git push failed: " + describe(push));
  }
  return {};
}

// Removes the ref directly, without the merged check of "git branch -d" and without an expected
// old value, so the branch goes whatever commit it points to.
Outcome<> GitStore::deleteBranch(const std::string& gitDir, const std::string& branch) {
  auto result = git(gitDir, {"update-ref", "-d", "refs/heads/" + branch});
  if (!result.ok()) {
    return failure("git update-ref -d failed: " + describe(result));
  }
  return {};
}

}  // namespace gorv::standin
