#include "manifest/repository_manager.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "exec/executor.hpp"
#include "exec/os.hpp"
#include "manifest/git_records.hpp"
#include "shell/color.hpp"
#include "shell/logger.hpp"
#include "util/ansi.hpp"
#include "util/files.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv::manifest {

std::string styledUrl(const std::string& url) {
  return color::HB(util::maskUrlCredentials(url));
}

RepositoryManagerService::RepositoryManagerService(exec::Executor& executor,
                                                   RepositoryManagerServiceOpts opts,
                                                   const manifest::Repository& repository)
    : executor_(executor),
      opts_(std::move(opts)),
      repository_(repository),
      fullPath_(util::joinPath(opts_.LocalDir, repository.Path)) {}

namespace {

// The system's reasons that say what to mend outside git, as strerror words them.
constexpr std::string_view kSystemReasons[] = {
    "Read-only file system",
    "No space left on device",
    "Disk quota exceeded",
    "File name too long",
};

std::string_view systemReasonIn(std::string_view line) {
  for (std::string_view reason : kSystemReasons) {
    if (line.find(reason) != std::string_view::npos) {
      return reason;
    }
  }
  return {};
}

// git's line without the word it starts with ("error: ", "fatal: ").
std::string withoutErrorWord(std::string line) {
  for (std::string_view prefix : {"error: ", "fatal: ", "ERROR: "}) {
    if (line.starts_with(prefix)) {
      return line.substr(prefix.size());
    }
  }
  return line;
}

// Whether the file system holding `path` has no block left for this user.
bool fileSystemFull(const std::string& path) {
  struct statvfs space {};
  if (::statvfs(path.c_str(), &space) != 0) {
    return false;
  }
  return (::geteuid() == 0 ? space.f_bfree : space.f_bavail) == 0;
}

bool saysError(std::string_view line) {
  return line.starts_with("error:") || line.starts_with("fatal:") || line.starts_with("ERROR:") ||
         line.starts_with("CONFLICT");
}

// git's message about `files` (listed under it, indented): up to three
// named, then how many more.
std::string withFiles(std::string line, const std::vector<std::string>& files) {
  if (files.empty()) {
    return line;
  }
  constexpr size_t kNamed = 3;
  std::vector<std::string> named(
      files.begin(), files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), kNamed)));
  std::string list = util::join(named, ", ");
  if (files.size() > kNamed) {
    list += fmt::format(" and {} more", files.size() - kNamed);
  }
  if (!line.ends_with(':')) {
    line += ":";
  }
  return line + " " + list;
}

}  // namespace

std::string gitFailureReason(std::string_view output) {
  // What git prints after the reason only says where to look.
  auto boilerplate = [](std::string_view line) {
    return line.empty() || line.starts_with("hint:") ||
           line == "fatal: Could not read from remote repository." ||
           line == "Please make sure you have the correct access rights" ||
           line == "and the repository exists.";
  };
  struct Line {
    std::string text;
    bool indented = false;
  };
  std::vector<Line> lines;
  for (const auto& raw : util::split(output, '\n')) {
    // A progress line redraws itself after carriage returns: its last state.
    std::string line;
    for (const auto& state : util::split(raw, '\r')) {
      if (auto trimmed = util::trim(state); !trimmed.empty()) {
        line = trimmed;
      }
    }
    if (!boilerplate(line)) {
      lines.push_back({line, raw.starts_with('\t')});
    }
  }
  // The system's reason first; then a conflict; then git's first error (what
  // follows it is mostly its consequence: "Aborting", "please commit or
  // stash them"); else the last line.
  std::optional<size_t> chosen;
  std::optional<size_t> conflict;
  std::optional<size_t> firstError;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i].text;
    if (lines[i].indented || !saysError(text)) {
      continue;
    }
    if (!chosen && !systemReasonIn(text).empty()) {
      chosen = i;
    }
    if (text.starts_with("CONFLICT")) {
      conflict = i;
    }
    if (!firstError) {
      firstError = i;
    }
  }
  if (!chosen) {
    chosen = conflict ? conflict : firstError;
  }
  if (!chosen && !lines.empty()) {
    chosen = lines.size() - 1;
  }
  if (!chosen) {
    return "";
  }
  std::string reason = lines[*chosen].text;
  if (std::string_view system = systemReasonIn(reason); !system.empty()) {
    // "error: could not lock config file .git/config: Read-only file system"
    // becomes "Read-only file system: could not lock config file .git/config".
    std::string rest = withoutErrorWord(reason);
    std::string tail = ": " + std::string(system);
    if (rest.ends_with(tail)) {
      rest.resize(rest.size() - tail.size());
    }
    reason = rest == system ? std::string(system) : std::string(system) + ": " + rest;
  } else {
    std::vector<std::string> files;
    for (size_t i = *chosen + 1; i < lines.size() && lines[i].indented; ++i) {
      files.push_back(lines[i].text);
    }
    reason = withFiles(reason, files);
  }
  return util::printable(util::maskUrlCredentials(reason));
}

Error withReason(std::string message, std::string_view output) {
  Error error{std::move(message)};
  error.hint = gitFailureReason(output);
  return error;
}

Result<void> RepositoryManagerService::checkPath() const {
  if (!isSafeRepositoryPath(repository_.Path)) {
    return failf("Failed to sync {}: its path {} is not a folder inside the working directory.\n",
                 color::HB(repository_.ShortName), color::HB(repository_.Path));
  }
  return {};
}

bool RepositoryManagerService::isOwnClone() const {
  // git walks up to an enclosing repository; only a folder with its own .git
  // (a folder, or a file for worktrees and submodules) is this clone.
  return isSafeRepositoryPath(repository_.Path) &&
         util::pathState(util::joinPath(fullPath_, ".git")) == util::PathState::Exists;
}

Result<std::string> RepositoryManagerService::cmd(const std::vector<std::string>& parts,
                                                  const std::string& message) {
  if (!isOwnClone()) {
    logger::Error(fmt::format("{} is not the top of a git clone; git not run", fullPath_));
    return fail(message);
  }
  exec::Command git = command(parts);
  git.SetDir(fullPath_);
  auto captured = git.RunCaptured();
  if (!captured.status) {
    Error failed = withReason(message, captured.output);
    // git does not always say why it could not write ("failed to write new
    // configuration file"): a full file system is the system's reason.
    if (systemReasonIn(failed.hint).empty() && fileSystemFull(fullPath_)) {
      failed.hint = "No space left on device: " + withoutErrorWord(failed.hint);
    }
    return fail(std::move(failed));
  }
  return std::move(captured.output);
}

exec::Command RepositoryManagerService::command(const std::vector<std::string>& parts) const {
  if (opts_.Lean && parts.size() > 1) {
    return executor_.Program(parts.front(), {parts.begin() + 1, parts.end()});
  }
  return executor_.Create(parts);
}

Result<std::string> RepositoryManagerService::CloneUrl() const {
  std::string url = repository_.CloneUrl(opts_.Protocol);
  if (url.empty()) {
    return failf("Failed to detect clone url for {}.\n", color::HB(repository_.ShortName));
  }
  return url;
}

Result<void> RepositoryManagerService::Sync() {
  if (auto safe = checkPath(); !safe) {
    return safe;
  }
  switch (util::pathState(fullPath_)) {
    case util::PathState::Exists:
      if (!isOwnClone()) {
        return failf("Failed to sync {}: {} is not a git clone.\n",
                     color::HB(repository_.ShortName), color::HB(fullPath_));
      }
      return Update();
    case util::PathState::Missing:
      return Clone();
    case util::PathState::Unknown:
      break;
  }
  // The system's reason: a path too long for it, a folder it may not enter.
  std::string reason = util::pathStateReason(fullPath_);
  logger::Error(fmt::format("stat {}: unable to query the clone directory", fullPath_));
  Error failed{fmt::format("Failed to sync {}.\n", color::HB(repository_.ShortName))};
  if (!reason.empty()) {
    failed.hint = fmt::format("{}: {}", reason, util::printable(repository_.Path));
  }
  return fail(std::move(failed));
}

Result<void> RepositoryManagerService::Clone() {
  if (auto safe = checkPath(); !safe) {
    return safe;
  }
  auto url = CloneUrl();
  if (!url) {
    return fail(url.error());
  }
  // "--" keeps a URL that starts with a dash from being read as an option.
  auto cloned = command({"git", "clone", "--", *url, exec::UnixPath(fullPath_)}).RunCaptured();
  // git removes what a failed clone made, unless it could not.
  changed_ = cloned.status || util::pathState(fullPath_) != util::PathState::Missing;
  if (!cloned.status) {
    return fail(withReason(fmt::format("Failed to clone {} from {}.\n",
                                       color::HB(repository_.ShortName), styledUrl(*url)),
                           cloned.output));
  }
  auto branch = CurrentBranch();
  if (!branch) {
    return fail(branch.error());
  }
  // Without a default branch the clone stays on the remote's default.
  if (!opts_.Branch.empty() && *branch != opts_.Branch) {
    auto checkedOut = Checkout();
    if (!checkedOut && !hasRemoteTrackingBranch(opts_.Branch)) {
      // A fresh clone knows every branch of the remote.
      checkedOut.error().hint = fmt::format("{} is not on origin: the clone stays on {}.",
                                            color::HB(opts_.Branch), color::HB(*branch));
    }
    return checkedOut;
  }
  return {};
}

bool RepositoryManagerService::hasRemoteTrackingBranch(const std::string& branch) {
  exec::Command showRef =
      command({"git", "show-ref", "--verify", "--quiet", "refs/remotes/origin/" + branch});
  showRef.SetDir(fullPath_);
  return showRef.RunCaptured().status.has_value();
}

Result<void> RepositoryManagerService::Update() {
  if (auto r = SetRemote(); !r) {
    return r;
  }
  std::string gitDir = plainGitDir(fullPath_);
  // The fetch's own record of the remote's branches is read below, so the
  // last one goes first: the remote is asked again only when it cannot tell.
  bool readFetchRecord = !gitDir.empty() && forgetLastFetch(gitDir);
  if (auto r = Fetch(); !r) {
    return r;
  }
  auto onRemote = [&](const std::string& name) {
    std::optional<std::string> commit;
    if (readFetchRecord) {
      commit = fetchedBranchCommit(gitDir, name);
    }
    return commit ? commit : remoteBranchCommit(name);
  };
  // Lean: HEAD's file names the branch, unless detached or written oddly.
  std::string named = opts_.Lean && !gitDir.empty() ? checkedOutBranch(gitDir) : "";
  auto branch = named.empty() ? CurrentBranch() : Result<std::string>(named);
  if (!branch) {
    return fail(notOnABranch(branch.error()));
  }
  auto remoteCommit = onRemote(*branch);
  if (!remoteCommit) {
    // A branch the remote lacks is not pulled; a local-only branch is no
    // error, but the user learns that nothing came in.
    notice_ = fmt::format("{} is not on origin: fetched, nothing pulled.", color::HB(*branch));
  } else if (pullNeeded(gitDir, *branch, *remoteCommit)) {
    if (auto pulled = Pull(*branch); !pulled) {
      return pulled;
    }
  }
  return checkDefaultBranch(*branch, onRemote);
}

Error RepositoryManagerService::notOnABranch(Error failed) const {
  // HEAD names no branch: a rebase stopped half-way, or a commit checked out.
  std::string gitDir = ownGitDir(fullPath_);
  if (gitDir.empty() || failed.hint.find("is not a symbolic ref") == std::string::npos) {
    return failed;
  }
  auto exists = [&](const char* name) {
    return util::pathState(util::joinPath(gitDir, name)) == util::PathState::Exists;
  };
  std::string name = color::HB(repository_.ShortName);
  if (exists("rebase-merge") || exists("rebase-apply")) {
    Error error{
        fmt::format("Fetched {}, not pulled: a rebase is in progress in its clone.\n", name)};
    error.hint = fmt::format("Finish it there with {} or {}, then sync again.",
                             color::HB("git rebase --continue"), color::HB("git rebase --abort"));
    return error;
  }
  Error error{
      fmt::format("Fetched {}, not pulled: its HEAD is detached (no branch checked out).\n", name)};
  error.hint = fmt::format("Check out a branch there ({}) to have it pulled.",
                           color::HB("git switch <branch>"));
  return error;
}

Result<void> RepositoryManagerService::checkDefaultBranch(
    const std::string& current,
    const std::function<std::optional<std::string>(const std::string&)>& onRemote) {
  // A clone left on the remote's head because the manifest's branch was
  // missing there must not pass for synced. A clone with the branch, or on
  // it, has nothing to check.
  if (opts_.Branch.empty() || current == opts_.Branch || hasLocalBranch(opts_.Branch) ||
      onRemote(opts_.Branch)) {
    return {};
  }
  return failf("Failed to sync {}: its default branch {} is not on origin.\n",
               color::HB(repository_.ShortName), color::HB(opts_.Branch));
}

bool RepositoryManagerService::hasLocalBranch(const std::string& branch) {
  exec::Command showRef =
      command({"git", "show-ref", "--verify", "--quiet", "refs/heads/" + branch});
  showRef.SetDir(fullPath_);
  return showRef.RunCaptured().status.has_value();
}

bool RepositoryManagerService::pullNeeded(const std::string& gitDir, const std::string& branch,
                                          const std::string& remoteCommit) {
  // A pull that could only find the branch up to date is left out: with
  // --rebase and local changes git would refuse it for nothing. Unless the
  // clone is in a state the pull has to see (git refuses to pull into an
  // unfinished merge, puts submodules back): whatever cannot be told from
  // the files goes to git.
  if (remoteCommit.empty() || headCommit(gitDir, branch) != remoteCommit) {
    return true;
  }
  if (gitDir.empty()) {
    return true;
  }
  auto mustSee = pullMustSee(gitDir, remoteCommit.size() / 2);
  return !mustSee || *mustSee;
}

Result<void> RepositoryManagerService::SetRemote() {
  auto url = CloneUrl();
  if (!url) {
    return fail(url.error());
  }
  if (opts_.Lean) {
    // Setting the URL origin already has changes nothing, unless git could
    // not write the file now (a lock left over, a read-only or full file
    // system): git is run then, to fail as it does one clone at a time.
    if (auto gitDir = plainGitDir(fullPath_);
        !gitDir.empty() && originUrl(gitDir) == *url && configLockable(gitDir)) {
      return {};
    }
  }
  auto set = cmd({"git", "remote", "set-url", "--", "origin", *url},
                 fmt::format("Failed to set origin for {}.\n", color::HB(repository_.ShortName)));
  if (!set) {
    return fail(set.error());
  }
  return {};
}

Result<void> RepositoryManagerService::Fetch() {
  // Pruned, so that a branch deleted on the remote stops looking in sync
  // with the stale copy a plain fetch would keep.
  auto fetched = cmd({"git", "fetch", "--prune", "origin"},
                     fmt::format("Failed to fetch {}.\n", color::HB(repository_.ShortName)));
  if (!fetched) {
    return fail(fetched.error());
  }
  return {};
}

Result<void> RepositoryManagerService::Pull(const std::string& branch) {
  auto url = CloneUrl();
  if (!url) {
    return fail(url.error());
  }
  // The branch itself, never a tag or other ref whose name ends the same way;
  // a merge unless --rebase or the user's configuration says how, as git 2.27
  // and later refuse to guess.
  changed_ = true;
  std::vector<std::string> parts = {"git", "pull"};
  if (opts_.Rebase) {
    parts.emplace_back("--rebase");
  } else if (!namesPullStrategy(branch)) {
    parts.emplace_back("--no-rebase");
  }
  parts.emplace_back("origin");
  parts.push_back("refs/heads/" + branch);
  auto pulled = cmd(parts, fmt::format("Failed to pull {} from {}.\n",
                                       color::HB(repository_.ShortName), styledUrl(*url)));
  if (!pulled) {
    return fail(pulled.error());
  }
  return {};
}

bool RepositoryManagerService::namesPullStrategy(const std::string& branch) {
  // --no-rebase would override each of them, pull.ff=only included. One git
  // for all, which does not fail when none is set: "key\nvalue\0" entries,
  // section and key in lower case.
  exec::Command list = command({"git", "config", "-z", "--list"});
  list.SetDir(fullPath_);
  auto captured = list.RunCaptured();
  if (!captured.status) {
    return false;
  }
  std::string own = "branch." + branch + ".rebase";
  for (const auto& entry : util::split(captured.output, '\0')) {
    std::string key = entry.substr(0, entry.find('\n'));
    if (key == "pull.rebase" || key == "pull.ff" || key == own) {
      return true;
    }
  }
  return false;
}

Result<void> RepositoryManagerService::Checkout() {
  std::string message = fmt::format("Failed to checkout {} branch for {}.\n",
                                    color::HB(opts_.Branch), color::HB(repository_.ShortName));
  // Branch names can come from the server; git never names a branch with a
  // leading dash, and such a name would be read as an option.
  if (opts_.Branch.starts_with('-')) {
    return fail(message);
  }
  changed_ = true;
  auto checkedOut = cmd({"git", "checkout", opts_.Branch, "--"}, message);
  if (!checkedOut) {
    return fail(checkedOut.error());
  }
  return {};
}

Result<std::string> RepositoryManagerService::CurrentBranch() {
  // The full name: --short would answer "heads/main" when a tag is also
  // called main, a branch no remote has.
  auto output =
      cmd({"git", "symbolic-ref", "HEAD"},
          fmt::format("Failed to detect branch for {}.\n", color::HB(repository_.ShortName)));
  if (!output) {
    return fail(output.error());
  }
  std::string ref = util::trim(*output);
  for (std::string_view prefix : {"refs/heads/", "refs/"}) {
    if (ref.starts_with(prefix)) {
      return ref.substr(prefix.size());
    }
  }
  return ref;
}

Result<bool> RepositoryManagerService::IsDirty() {
  auto output = cmd({"git", "status", "-s"}, fmt::format("Failed to check status for {}.\n",
                                                         color::HB(repository_.ShortName)));
  if (!output) {
    return fail(output.error());
  }
  return !output->empty();
}

Result<bool> RepositoryManagerService::HasCommitsBetween(const std::string& source,
                                                         const std::string& destination) {
  std::string range = fmt::format("origin/{}..{}", destination, source);
  if (!isOwnClone()) {
    return failf("Failed to check commits for {} ({}).\n", color::HB(repository_.ShortName), range);
  }
  exec::Command command = executor_.Create({"git", "log", "-n", "1", range, "--"});
  command.SetDir(fullPath_);
  auto captured = command.RunCaptured();
  if (!captured.status) {
    if (captured.output.find("fatal: bad revision") != std::string::npos) {
      return false;
    }
    return failf("Failed to check commits for {} ({}).\n", color::HB(repository_.ShortName), range);
  }
  return !captured.output.empty();
}

bool RepositoryManagerService::remoteBranchExists(const std::string& branch) {
  return remoteBranchCommit(branch).has_value();
}

std::optional<std::string> RepositoryManagerService::remoteBranchCommit(const std::string& branch) {
  if (!isOwnClone()) {
    return std::nullopt;
  }
  // ls-remote matches the end of any ref name; ask for the branch itself.
  exec::Command lsRemote =
      command({"git", "ls-remote", "--exit-code", "origin", "refs/heads/" + branch});
  lsRemote.SetDir(fullPath_);
  auto captured = lsRemote.RunCaptured();
  if (!captured.status) {
    return std::nullopt;
  }
  // "<commit>\trefs/heads/<branch>"
  std::string_view line = captured.output;
  auto tab = line.find('\t');
  if (tab == std::string_view::npos ||
      line.substr(tab + 1, line.find('\n') - tab - 1) != "refs/heads/" + branch) {
    return std::string();
  }
  return std::string(line.substr(0, tab));
}

std::string RepositoryManagerService::headCommit(const std::string& gitDir,
                                                 const std::string& branch) {
  if (!gitDir.empty()) {
    if (auto commit = checkedOutCommit(gitDir, branch); !commit.empty()) {
      return commit;
    }
  }
  exec::Command revParse = command({"git", "rev-parse", "--verify", "--quiet", "HEAD"});
  revParse.SetDir(fullPath_);
  auto captured = revParse.RunCaptured();
  return captured.status ? util::trim(captured.output) : "";
}

}  // namespace gorv::manifest
