#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "exec/executor.hpp"
#include "manifest/manifest.hpp"
#include "manifest/repository_manager.hpp"
#include "shell/color.hpp"
#include "support/fake_executor.hpp"
#include "support/process.hpp"
#include "util/strings.hpp"

namespace gorv {
namespace {

using manifest::Repository;
using manifest::RepositoryManagerService;
using test::readText;
using test::TempDir;
using test::writeText;

std::string hb(const std::string& text) {
  return color::HB(text);
}

// Remotes are local bare repositories; `seed` is another user's clone of the
// first one, used to push new commits.
class RepositoryManager : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }

  // A new temporary folder with the remote, its seed clone and an empty working directory.
  void fresh() {
    dir = std::make_unique<TempDir>();
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) {
      setenv(name, "t", 1);
    }
    for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) {
      setenv(name, "t@x", 1);
    }
    sh("mkdir work && git init -q --bare -b main remote.git && git clone -q remote.git seed "
       "2>/dev/null && cd seed && echo one > file && git add file && git commit -qm one && git "
       "push -q origin main && git checkout -qb develop && echo dev > file && git commit -qam dev "
       "&& git push -q origin develop && git checkout -q main");
    repository = Repository{};
    repository.ShortName = "app";
    repository.Uuid = "u-app";
    repository.Path = "apps/app";
    repository.SshUrl = tmp().sub("remote.git");
    repository.DefaultBranch = "develop";
  }

  std::string sh(const std::string& script) {
    auto r = test::runScript(script, tmp().path());
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out << r.err;
    return r.out;
  }
  std::string git(const std::string& args) { return sh("git -C work/apps/app " + args); }

  RepositoryManagerService manager(std::string branch = "develop", bool rebase = false,
                                   std::string protocol = "ssh") {
    return RepositoryManagerService(
        *executor, {std::move(branch), rebase, tmp().sub("work"), std::move(protocol), lean},
        repository);
  }

  const TempDir& tmp() const { return *dir; }

  std::unique_ptr<TempDir> dir;
  Repository repository;
  bool lean = false;
  exec::Executor realExecutor;
  // The executor the managers get: the real one or a fake's.
  exec::Executor* executor = &realExecutor;
};

TEST_F(RepositoryManager, SyncClonesAMissingRepositoryOntoItsDefaultBranch) {
  auto m = manager();
  EXPECT_EQ(m.FullPath(), tmp().sub("work/apps/app"));
  ASSERT_TRUE(m.Sync());
  EXPECT_EQ(git("symbolic-ref --short HEAD"), "develop\n");
  EXPECT_EQ(readText(tmp().sub("work/apps/app/file")), "dev\n");

  // A default branch equal to the remote head needs no checkout.
  repository.Path = "other";
  ASSERT_TRUE(manager("main").Sync());
  EXPECT_EQ(readText(tmp().sub("work/other/file")), "one\n");
}

TEST_F(RepositoryManager, SyncPullsTheCurrentBranchOnlyWhenTheRemoteHasIt) {
  ASSERT_TRUE(manager().Sync());
  sh("cd seed && git checkout -q develop && echo dev2 > file && git commit -qam dev2 && git push "
     "-q origin develop");
  ASSERT_TRUE(manager().Sync());
  EXPECT_EQ(readText(tmp().sub("work/apps/app/file")), "dev2\n");

  // A local-only branch is fetched but not pulled, and that is no failure.
  git("checkout -qb mine");
  sh("cd seed && echo dev3 > file && git commit -qam dev3 && git push -q origin develop");
  ASSERT_TRUE(manager().Sync());
  EXPECT_EQ(git("symbolic-ref --short HEAD"), "mine\n");
  EXPECT_EQ(readText(tmp().sub("work/apps/app/file")), "dev2\n");
  EXPECT_EQ(git("log -1 --format=%s origin/develop"), "dev3\n");
}

// git on the search path through a wrapper that records its arguments, one
// invocation per line; the managers' executor runs git itself for real and
// expects no command through the shell.
class LeanRepositoryManager : public RepositoryManager {
 protected:
  void SetUp() override {
    RepositoryManager::SetUp();
    lean = true;
    std::string realGit = util::trim(sh("command -v git"));
    sh("mkdir bin");
    writeText(tmp().sub("bin/git"), "#!/bin/sh\necho \"$*\" >> " + tmp().sub("git.log") +
                                        "\nexec " + realGit + " \"$@\"\n");
    std::filesystem::permissions(tmp().sub("bin/git"), std::filesystem::perms::owner_all);
    oldPath = std::getenv("PATH");
    setenv("PATH", (tmp().sub("bin") + ":" + oldPath).c_str(), 1);
    fake.emplace();
    fake->RunForReal("git");
    executor = &fake->executor();
  }
  void TearDown() override {
    executor = &realExecutor;
    fake.reset();
    setenv("PATH", oldPath.c_str(), 1);
  }
  // Syncs; the git commands it ran, by their first two words.
  std::vector<std::string> sync(bool rebase = false) {
    writeText(tmp().sub("git.log"), "");
    auto synced = manager("develop", rebase).Sync();
    EXPECT_TRUE(synced) << synced.error().message;
    std::vector<std::string> commands;
    for (const auto& line : util::split(readText(tmp().sub("git.log")), '\n')) {
      if (!line.empty()) {
        commands.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
      }
    }
    return commands;
  }

  std::string oldPath;
  std::optional<test::FakeExecutor> fake;
};

TEST_F(LeanRepositoryManager, SyncsWithoutTheShellAndLeavesOutPullsOfUpToDateBranches) {
  using Commands = std::vector<std::string>;
  EXPECT_EQ(sync(), (Commands{"clone --", "symbolic-ref HEAD", "checkout develop"}));
  EXPECT_EQ(git("symbolic-ref --short HEAD"), "develop\n");
  // The branch comes from HEAD's file.
  const Commands upToDate = {"fetch --prune"};
  EXPECT_EQ(sync(), upToDate);

  // Behind: pulled.
  sh("cd seed && git checkout -q develop && echo dev2 > file && git commit -qam dev2 && git push "
     "-q origin develop");
  // A merge, as the user's git configuration names no pull strategy.
  Commands pulled = upToDate;
  pulled.push_back("config -z");
  pulled.push_back("pull --no-rebase");
  EXPECT_EQ(sync(), pulled);
  EXPECT_EQ(readText(tmp().sub("work/apps/app/file")), "dev2\n");
  // A packed branch ref has no file of its own: git tells the commit.
  git("pack-refs --all");
  EXPECT_EQ(sync(), (Commands{"fetch --prune", "rev-parse --verify"}));

  // A local commit while the remote moved on: pulled with rebase.
  git("commit -q --allow-empty -m local");
  sh("cd seed && echo dev3 > file && git commit -qam dev3 && git push -q origin develop");
  EXPECT_EQ(sync(true), (Commands{"fetch --prune", "pull --rebase"}));
  EXPECT_EQ(git("log --format=%s -3"), "local\ndev3\ndev2\n");

  // Ahead only: whether there is anything to do stays git's to judge.
  git("commit -q --allow-empty -m local2");
  EXPECT_EQ(sync().back(), "pull --no-rebase");

  // A branch the fetch does not bring (no upstream, not in the refspec): the
  // remote is asked.
  git("branch -q --unset-upstream");
  git("config remote.origin.fetch +refs/heads/main:refs/remotes/origin/main");
  sh("cd seed && echo dev4 > file && git commit -qam dev4 && git push -q origin develop");
  EXPECT_EQ(sync(),
            (Commands{"fetch --prune", "ls-remote --exit-code", "config -z", "pull --no-rebase"}));
  EXPECT_EQ(readText(tmp().sub("work/apps/app/file")), "dev4\n");
  git("config remote.origin.fetch +refs/heads/*:refs/remotes/origin/*");
  git("branch -q -u origin/develop");

  // A branch deleted on the remote: its remote-tracking ref pruned, not
  // pulled, and no failure.
  sh("cd seed && git push -q origin :develop");
  EXPECT_EQ(sync(), (Commands{"fetch --prune", "ls-remote --exit-code"}));

  // Another URL for origin (the protocol changed): set. (The local commits
  // keep the clone ahead, so git judges the pull.)
  sh("cd seed && git push -q origin develop");
  git("remote set-url origin elsewhere");
  EXPECT_EQ(sync(), (Commands{"remote set-url", "fetch --prune", "config -z", "pull --no-rebase"}));
  EXPECT_EQ(git("remote get-url origin"), tmp().sub("remote.git") + "\n");

  // A clone whose git folder is elsewhere (".git" a file naming it): the
  // remote is asked.
  sh("mv work/apps/app/.git app.git && echo gitdir: $PWD/app.git > work/apps/app/.git");
  sh("cd seed && echo dev5 > file && git commit -qam dev5 && git push -q origin develop");
  EXPECT_EQ(sync(), (Commands{"remote set-url", "fetch --prune", "symbolic-ref HEAD",
                              "ls-remote --exit-code", "rev-parse --verify", "config -z",
                              "pull --no-rebase"}));
  EXPECT_EQ(readText(tmp().sub("work/apps/app/file")), "dev5\n");
}

TEST_F(RepositoryManager, PullWithRebaseKeepsLocalCommitsOnTop) {
  ASSERT_TRUE(manager().Sync());
  git("-c user.name=t -c user.email=t@x commit -q --allow-empty -m local");
  sh("cd seed && git checkout -q develop && echo dev2 > file && git commit -qam dev2 && git push "
     "-q origin develop");
  ASSERT_TRUE(manager("develop", true).Sync());
  EXPECT_EQ(git("log --format=%s -3"), "local\ndev2\ndev\n");
}

TEST_F(RepositoryManager, ProtocolChangeRewritesOrigin) {
  sh("cp -r remote.git mirror.git");
  repository.HttpUrl = tmp().sub("mirror.git");
  ASSERT_TRUE(manager().Sync());
  EXPECT_EQ(git("remote get-url origin"), tmp().sub("remote.git") + "\n");
  ASSERT_TRUE(manager("develop", false, "http").Sync());
  EXPECT_EQ(git("remote get-url origin"), tmp().sub("mirror.git") + "\n");
}

TEST_F(RepositoryManager, FailuresCarryFinishedMessages) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::function<Result<void>(RepositoryManagerService&)> act;
    std::string want;
  };
  const Case cases[] = {
      {"no url", [&] { repository.SshUrl.clear(); }, [](auto& m) { return m.Sync(); },
       "Failed to detect clone url for " + hb("app") + ".\n"},
      {"unreachable", [&] { repository.SshUrl = tmp().sub("missing.git"); },
       [](auto& m) { return m.Sync(); },
       "Failed to clone " + hb("app") + " from " + hb("TMP/missing.git") + ".\n"},
      {"credentials masked",
       [&] {
         repository.SshUrl.clear();
         repository.HttpUrl = "https://t0ken@127.0.0.1:9/x.git";
       },
       [](auto& m) { return m.Sync(); },
       "Failed to clone " + hb("app") + " from " + hb("https://***@127.0.0.1:9/x.git") + ".\n"},
      {"unknown default branch", [&] { repository.DefaultBranch = "gone"; },
       [](auto& m) { return m.Sync(); },
       "Failed to checkout " + hb("gone") + " branch for " + hb("app") + ".\n"},
      {"plain file", [&] { writeText(tmp().sub("work/apps/app"), "x"); },
       [](auto& m) { return m.Sync(); },
       "Failed to sync " + hb("app") + ": " + hb("TMP/work/apps/app") + " is not a git clone.\n"},
      // git would walk up to the enclosing clone; nothing may run in it.
      {"folder inside another clone", [&] { sh("git init -q work && mkdir -p work/apps/app"); },
       [](auto& m) { return m.Sync(); },
       "Failed to sync " + hb("app") + ": " + hb("TMP/work/apps/app") + " is not a git clone.\n"},
      {"checkout outside a clone", [&] { sh("git init -q work && mkdir -p work/apps/app"); },
       [](auto& m) { return m.Checkout(); },
       "Failed to checkout " + hb("develop") + " branch for " + hb("app") + ".\n"},
      {"path outside the working directory", [&] { repository.Path = "apps/../.."; },
       [](auto& m) { return m.Sync(); },
       "Failed to sync " + hb("app") + ": its path " + hb("apps/../..") +
           " is not a folder inside the working directory.\n"},
      {"remote gone",
       [&] {
         ASSERT_TRUE(manager().Sync());
         sh("mv remote.git moved.git");
       },
       [](auto& m) { return m.Sync(); }, "Failed to fetch " + hb("app") + ".\n"},
      {"detached head",
       [&] {
         ASSERT_TRUE(manager().Sync());
         git("checkout -q --detach");
       },
       [](auto& m) { return m.Sync(); },
       "Fetched " + hb("app") + ", not pulled: its HEAD is detached (no branch checked out).\n"},
      {"detached head, branch asked",
       [&] {
         ASSERT_TRUE(manager().Sync());
         git("checkout -q --detach");
       },
       [](auto& m) -> Result<void> {
         auto branch = m.CurrentBranch();
         return branch ? Result<void>() : fail(branch.error());
       },
       "Failed to detect branch for " + hb("app") + ".\n"},
      {"pull conflict",
       [&] {
         ASSERT_TRUE(manager().Sync());
         sh("echo mine > work/apps/app/file && cd seed && git checkout -q develop && echo other > "
            "file && git commit -qam other && git push -q origin develop");
       },
       [](auto& m) { return m.Sync(); },
       "Failed to pull " + hb("app") + " from " + hb("TMP/remote.git") + ".\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.prepare();
    auto m = manager(repository.DefaultBranch);
    auto r = c.act(m);
    ASSERT_FALSE(r);
    std::string want = c.want;
    util::replaceAll(want, "TMP", tmp().path());
    EXPECT_EQ(r.error().message, want);
  }
}

TEST(RepositoryPath, StaysInsideTheWorkingDirectory) {
  for (const char* safe : {"a", "sub/b", "a..b", "./a", "a/./b", "a/"}) {
    EXPECT_TRUE(manifest::isSafeRepositoryPath(safe)) << safe;
  }
  for (const char* unsafe : {"", ".", "./", "..", "../a", "a/../..", "a/..", "/abs", "//x", ".gorv",
                             ".gorv/cli/manifest", "./.gorv/x", ".gorv/"}) {
    EXPECT_FALSE(manifest::isSafeRepositoryPath(unsafe)) << unsafe;
  }
  EXPECT_TRUE(manifest::isSafeRepositoryPath(".gorvx"));
  EXPECT_TRUE(manifest::isSafeRepositoryPath("x/.gorv"));
}

// The line under a failure line: git's reason, not where to look for it.
TEST(GitFailureReason, TheLineThatSaysWhy) {
  struct Case {
    std::string output;
    std::string reason;
  } cases[] = {
      {"Permission denied (publickey).\r\nfatal: Could not read from remote repository.\n\n"
       "Please make sure you have the correct access rights\nand the repository exists.\n",
       "Permission denied (publickey)."},
      {"fatal: '/x/r.git' does not appear to be a git repository\nfatal: Could not read from "
       "remote repository.\n\nPlease make sure you have the correct access rights\nand the "
       "repository exists.\n",
       "fatal: '/x/r.git' does not appear to be a git repository"},
      {"From /x\n * branch main -> FETCH_HEAD\nfatal: Not possible to fast-forward, aborting.\n",
       "fatal: Not possible to fast-forward, aborting."},
      // A conflict says more than what git says after it.
      {"Auto-merging file\nCONFLICT (content): Merge conflict in file\nerror: could not apply "
       "1234567... mine\nhint: Resolve all conflicts manually\nCould not apply 1234567... mine\n",
       "CONFLICT (content): Merge conflict in file"},
      // Progress redrawn with carriage returns, then the reason.
      {"Receiving objects:  50% (1/2)\rReceiving objects: 100% (2/2)\r\nfatal: early EOF\n",
       "fatal: early EOF"},
      // Credentials in URLs masked; control characters made printable.
      {"fatal: unable to access 'https://joe:s3cret@host/r.git/': \x1b]0;x\x07 refused\n",
       "fatal: unable to access 'https://joe:***@host/r.git/': \xef\xbf\xbd]0;x\xef\xbf\xbd "
       "refused"},
      {"", ""},
      {"hint: only hints\n\n", ""},
      // git's first error, not its progress or closing lines, with the files
      // it lists under it: three named, then how many more.
      {"Updating 7aadf16..d70a404\nerror: Your local changes to the following files would be "
       "overwritten by merge:\n\ta.c\n\tb.c\nPlease commit your changes or stash them before you "
       "merge.\nAborting\n",
       "error: Your local changes to the following files would be overwritten by merge: a.c, b.c"},
      {"error: The following untracked working tree files would be overwritten by merge:\n\tn1\n"
       "\tn2\n\tn3\n\tn4\n\tn5\nPlease move or remove them before you merge.\nAborting\n",
       "error: The following untracked working tree files would be overwritten by merge: n1, n2, "
       "n3 and 2 more"},
      {"error: cannot pull with rebase: You have unstaged changes.\nerror: please commit or stash "
       "them.\n",
       "error: cannot pull with rebase: You have unstaged changes."},
      {"Cloning into 'x'...\nfatal: Unable to create '/w/x/.git/index.lock': File exists.\n\n"
       "Another git process seems to be running in this repository.\n",
       "fatal: Unable to create '/w/x/.git/index.lock': File exists."},
      // The system's reason first.
      {"error: could not lock config file .git/config: Read-only file system\n",
       "Read-only file system: could not lock config file .git/config"},
      {"From /x\nerror: cannot open '.git/FETCH_HEAD': No space left on device\nfatal: later\n",
       "No space left on device: cannot open '.git/FETCH_HEAD'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manifest::gitFailureReason(c.output), c.reason) << c.output;
  }
}

TEST_F(RepositoryManager, QuestionsOfCodeReviewCommands) {
  ASSERT_TRUE(manager().Sync());
  auto m = manager();
  auto clean = m.IsDirty();
  ASSERT_TRUE(clean);
  EXPECT_FALSE(*clean);
  writeText(tmp().sub("work/apps/app/untracked"), "x");
  EXPECT_TRUE(*m.IsDirty());

  EXPECT_TRUE(m.remoteBranchExists("main"));
  EXPECT_FALSE(m.remoteBranchExists("feature"));

  auto none = m.HasCommitsBetween("develop", "develop");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto some = m.HasCommitsBetween("develop", "main");
  ASSERT_TRUE(some);
  EXPECT_TRUE(*some);
  // A destination the remote lacks: git says "fatal: bad revision"; no error.
  auto unknown = m.HasCommitsBetween("develop", "feature");
  ASSERT_TRUE(unknown) << unknown.error().message;
  EXPECT_FALSE(*unknown);

  repository.Path = "nowhere";
  auto missing = manager();
  auto failed = missing.HasCommitsBetween("develop", "main");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Failed to check commits for " + hb("app") + " (origin/main..develop).\n");
  auto dirty = missing.IsDirty();
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error().message, "Failed to check status for " + hb("app") + ".\n");
}

TEST_F(RepositoryManager, CheckoutSwitchesToTheBranch) {
  ASSERT_TRUE(manager().Sync());
  ASSERT_TRUE(manager("main").Checkout());
  EXPECT_EQ(*manager().CurrentBranch(), "main");
}

TEST_F(RepositoryManager, ADashedUrlIsNeverAnOption) {
  repository.SshUrl = "--upload-pack=touch " + tmp().sub("pwned") + ";";
  auto r = manager().Sync();
  ASSERT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(tmp().sub("pwned")));
}

// A branch name from the server that git would read as an option.
TEST_F(RepositoryManager, ADashedBranchIsNeverAnOption) {
  ASSERT_TRUE(manager().Sync());
  auto r = manager("-bpwned").Checkout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Failed to checkout " + hb("-bpwned") + " branch for " + hb("app") + ".\n");
  EXPECT_EQ(git("branch --list pwned"), "");
  EXPECT_EQ(*manager().CurrentBranch(), "develop");
}

}  // namespace
}  // namespace gorv
