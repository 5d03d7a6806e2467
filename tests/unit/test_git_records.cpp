/*
 * Checks the functions that answer questions about a repository by reading git's own files: the
 * fetch record, HEAD, loose refs, the configuration and the index. The rule they share is to
 * answer only from a form they fully understand and otherwise to return an empty string or
 * nullopt, which means "cannot tell" and not "no". Most files are written by hand into a TempDir
 * that stands for the git folder; the pull test has git itself build a repository and change it
 * step by step, so its order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "manifest/git_records.hpp"
#include "support/process.hpp"

namespace gorv {
namespace {

using manifest::checkedOutCommit;
using manifest::fetchedBranchCommit;
using test::TempDir;
using test::writeText;

// Forty hex digits, as in a SHA-1 object name; kB has 63 + 1 = 64. As the two differ, an answer
// taken from the wrong line shows up.
const std::string kA(40, 'a');
const std::string kB = std::string(63, 'b') + "c";  // a SHA-256 object name

TEST(GitRecords, TheFetchRecordNamesTheBranchItself) {
  TempDir dir;
  // A line is object name, tab, marker, tab, description; the branch to be merged has an empty
  // marker, hence two tabs in a row. The tag 'dev' stands before the branch 'dev' with another
  // commit, so stopping at the first 'dev' would give kA instead of kB. In 'it's' the name goes on
  // past the inner quote.
  const std::string lines[] = {
      kA + "\t\tbranch 'main' of ssh://host/r.git",
      kA + "\tnot-for-merge\ttag 'dev' of ssh://host/r.git",
      kB + "\tnot-for-merge\tbranch 'dev' of ssh://host/r.git",
      kA + "\tnot-for-merge\tbranch 'dev2' of ssh://host/r.git",
      kA + "\tnot-for-merge\t'refs/pull/1/head' of ssh://host/r.git",
      "short\t\tbranch 'odd' of ssh://host/r.git",
      kA + "\tbranch 'tabless'",
      kB + "\tnot-for-merge\tbranch 'it's' of ssh://host/r.git",
  };
  std::string record;
  for (const auto& line : lines) {
    record += line + "\n";
  }
  writeText(dir.sub("FETCH_HEAD"), record);
  // `{}` is nullopt. "de" guards against matching the start of "dev", and "odd" and "tabless" are
  // named by lines whose object name or tabs are malformed.
  const struct {
    std::string branch;
    std::optional<std::string> want;
  } cases[] = {
      {"main", kA}, {"dev", kB},     {"dev2", kA},
      {"it's", kB}, {"de", {}},      {"refs/pull/1/head", {}},
      {"odd", {}},  {"tabless", {}}, {"missing", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetchedBranchCommit(dir.path(), c.branch), c.want) << c.branch;
  }
  EXPECT_TRUE(manifest::forgetLastFetch(dir.path()));
  // main was found as kA in the loop above, so the old record no longer answers.
  EXPECT_EQ(fetchedBranchCommit(dir.path(), "main"), std::nullopt);
  EXPECT_TRUE(manifest::forgetLastFetch(dir.path())) << "nothing to forget is no failure";
}

TEST(GitRecords, TheCheckedOutCommitComesFromALooseRefOfHeadsBranch) {
  // A commit is given only when HEAD names the branch asked for and that branch's own file holds
  // an object name. In the detached case HEAD holds the very same commit and the answer is still
  // empty; in the last case the ref points to another ref, which is not followed.
  const struct {
    std::string name;
    std::string head;
    std::string ref;   // the file refs/heads/dev; empty: none
    std::string want;  // empty: cannot tell
  } cases[] = {
      {"loose", "ref: refs/heads/dev\n", kA + "\n", kA},
      {"sha-256", "ref: refs/heads/dev\n", kB + "\n", kB},
      {"packed", "ref: refs/heads/dev\n", "", ""},
      {"another branch", "ref: refs/heads/main\n", kA + "\n", ""},
      {"detached", kA + "\n", kA + "\n", ""},
      {"not an object name", "ref: refs/heads/dev\n", "ref: refs/heads/main\n", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeText(dir.sub("HEAD"), c.head);
    // An empty `ref` means the file is absent, not present and empty. That is how a branch looks
    // once git has moved it to packed-refs.
    if (!c.ref.empty()) {
      writeText(dir.sub("refs/heads/dev"), c.ref);
    }
    EXPECT_EQ(checkedOutCommit(dir.path(), "dev"), c.want) << c.name;
  }
}

TEST(GitRecords, TheCheckedOutBranchComesFromHeadNamingABranch) {
  // HEAD has to be exactly one line ending in a line feed. A missing line feed, a carriage return,
  // a space in the name or a second line each give "cannot tell" rather than a trimmed guess.
  const struct {
    std::string head;
    std::string want;  // empty: cannot tell
  } cases[] = {
      {"ref: refs/heads/main\n", "main"},
      {"ref: refs/heads/feature/x-1\n", "feature/x-1"},
      {"ref: refs/heads/main", ""},
      {"ref: refs/remotes/origin/main\n", ""},
      {"ref: refs/heads/a b\n", ""},
      {"ref: refs/heads/a\r\n", ""},
      {"ref: refs/heads/a\nref: refs/heads/b\n", ""},
      {"ref: refs/heads/\n", ""},
      {kA + "\n", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeText(dir.sub("HEAD"), c.head);
    EXPECT_EQ(manifest::checkedOutBranch(dir.path()), c.want) << c.head;
  }
  // Without a HEAD file the answer is the same empty string.
  TempDir none;
  EXPECT_EQ(manifest::checkedOutBranch(none.path()), "");
}

TEST(GitRecords, OriginsUrlOnlyFromAPlainlyWrittenConfiguration) {
  const std::string core = "[core]\n\tbare = false\n";
  // Section and key names match in either letter case, but the quoted remote name is exact, as in
  // git. Quotes, backslashes, comments and continued lines would need git's full parser, so they
  // give nullopt instead of a half-read value. An include does so even beside a plain url, because
  // the included file could add another. Two urls are ambiguous even in separate sections, while
  // pushurl is a different key and does not count.
  const struct {
    std::string name;
    std::string config;
    std::optional<std::string> want;
  } cases[] = {
      {"as git writes it",
       core + "[remote \"origin\"]\n\turl = ssh://h/r.git\n\tfetch = "
              "+refs/heads/*:refs/remotes/origin/*\n",
       "ssh://h/r.git"},
      {"spacing and letter case of section and key",
       "[Remote \"origin\"]\n  URL=/srv/r.git  \n[url \"git@h:\"]\n\tinsteadOf = h:\n",
       "/srv/r.git"},
      {"other remotes", "[remote \"fork\"]\n\turl = a\n[remote \"origin\"]\n\turl = b\n", "b"},
      {"split section",
       "[remote \"origin\"]\n\turl = a\n[core]\n[remote \"origin\"]\n\tpushurl = c\n", "a"},
      {"two urls", "[remote \"origin\"]\n\turl = a\n[remote \"origin\"]\n\turl = b\n", {}},
      {"none", core + "[remote \"fork\"]\n\turl = a\n", {}},
      {"another letter case is another remote", "[remote \"Origin\"]\n\turl = a\n", {}},
      {"quoted", "[remote \"origin\"]\n\turl = \"a b\"\n", {}},
      {"escaped", "[remote \"origin\"]\n\turl = a\\\\b\n", {}},
      {"comment", "[remote \"origin\"]\n\turl = a # old\n", {}},
      {"continued", "[remote \"origin\"]\n\turl = a\\\nb\n", {}},
      {"no value", "[remote \"origin\"]\n\turl\n", {}},
      {"include", "[remote \"origin\"]\n\turl = a\n[include]\n\tpath = more\n", {}},
      {"includeIf",
       "[includeIf \"gitdir:/x/\"]\n\tpath = more\n[remote \"origin\"]\n\turl = a\n",
       {}},
      {"old section syntax", "[remote.origin]\n\turl = a\n[remote \"origin\"]\n\turl = b\n", {}},
      {"key after the header", "[remote \"origin\"] url = a\n", {}},
      {"tab in the header", "[remote\t\"origin\"]\n\turl = a\n", {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeText(dir.sub("config"), c.config);
    EXPECT_EQ(manifest::originUrl(dir.path()), c.want) << c.name;
  }
  TempDir empty;
  EXPECT_EQ(manifest::originUrl(empty.path()), std::nullopt) << "no file";
}

TEST(GitRecords, OnlyAPlainGitFolderIsRead) {
  TempDir dir;
  writeText(dir.sub("plain/.git/HEAD"), "ref: refs/heads/main\n");
  // A `.git` that is a file pointing elsewhere, as in linked worktrees and submodules, is turned
  // down even though its target exists.
  writeText(dir.sub("linked/.git"), "gitdir: " + dir.sub("plain/.git") + "\n");
  EXPECT_EQ(manifest::plainGitDir(dir.sub("plain")), dir.sub("plain/.git"));
  EXPECT_EQ(manifest::plainGitDir(dir.sub("linked")), "");
  EXPECT_EQ(manifest::plainGitDir(dir.sub("missing")), "");
  // GIT_DIR makes git use another folder than the one found on disk, so even the plain repository
  // gives an empty answer while it is set. The variable belongs to the whole process and is
  // removed right after the check, or later git commands would follow it.
  setenv("GIT_DIR", dir.sub("plain/.git").c_str(), 1);
  EXPECT_EQ(manifest::plainGitDir(dir.sub("plain")), "");
  unsetenv("GIT_DIR");
}

// What a pull must see although the remote has nothing new: states git
// keeps in files of the git folder, and unmerged paths in every index
// version.
TEST(GitRecords, StatesAPullMustSeeAreToldFromTheFiles) {
  TempDir dir;
  // HOME in the temporary folder and no system configuration keep the user's git settings out, and
  // the names and addresses let git commit without any.
  auto sh = [&](const std::string& script) {
    test::ProcessOptions options;
    options.cwd = dir.path();
    options.env = {{"HOME", dir.path()},        {"GIT_CONFIG_NOSYSTEM", "1"},
                   {"GIT_AUTHOR_NAME", "t"},    {"GIT_AUTHOR_EMAIL", "t@x"},
                   {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@x"}};
    auto r = test::runProcess("/bin/bash", {"-ec", script}, options);
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out << r.err;
  };
  // c: one commit, clean, with names of several lengths for the padding.
  sh("git init -q -b main c && cd c && p=$(printf 'x%.0s' $(seq 200)) && mkdir -p d/$p && "
     "touch d/$p/$p d/ab && echo a > file && git add . && git commit -qm one");
  const std::string git = dir.sub("c/.git");
  // Bytes of a SHA-1 object name as stored in an index entry, half of its 40 hex digits.
  const size_t sha1 = 20;
  // Index version 4 shortens each path against the one before and has no padding, unlike 2 and 3,
  // so the reader needs a different step from entry to entry. The long path has 2 + 200 + 1 + 200
  // = 403 characters.
  for (const char* version : {"2", "3", "4"}) {
    sh(std::string("cd c && git update-index --index-version ") + version);
    EXPECT_EQ(manifest::pullMustSee(git, sha1), false) << version;
  }
  // A stash popped onto another commit conflicts: only the index tells.
  sh("cd c && echo b > file && git commit -qam two && git checkout -q HEAD~1 && echo z > file && "
     "git stash -q && git checkout -q main && ! git stash pop -q 2>/dev/null");
  // Backwards, because the loop above left the index at version 4. The conflict has to be seen in
  // each of them.
  for (const char* version : {"4", "3", "2"}) {
    sh(std::string("cd c && git update-index --index-version ") + version);
    EXPECT_EQ(manifest::pullMustSee(git, sha1), true) << version;
  }
  // git refuses to check out unmerged paths this way, so the hard reset is there to clear the
  // conflict.
  sh("cd c && git checkout -q -- . 2>/dev/null || git reset -q --hard");
  EXPECT_EQ(manifest::pullMustSee(git, sha1), false);
  // An index this code does not read: cannot tell.
  sh("cd c && git -c core.splitIndex=true update-index --split-index");
  EXPECT_EQ(manifest::pullMustSee(git, sha1), std::nullopt);
  // Joins the index again; otherwise the marker checks below would start from one that can't be
  // read.
  sh("cd c && git update-index --no-split-index");
  // Five entries announced, none there.
  writeText(dir.sub("broken/.git/index"),
            std::string("DIRC\0\0\0\x02\0\0\0\x05", 12) + std::string(40, '\0'));
  // The header written above needs its explicit length of 12, since it contains zero bytes at
  // which a plain C string would end. With entries promised but missing, the answer must be
  // nullopt and not false, which would claim a complete look.
  EXPECT_EQ(manifest::pullMustSee(dir.sub("broken/.git"), sha1), std::nullopt);
  // Unfinished work and submodules, from their files.
  for (const char* marker : {".git/MERGE_HEAD", ".git/REVERT_HEAD", ".git/CHERRY_PICK_HEAD",
                             ".git/rebase-merge", ".git/modules", ".gitmodules"}) {
    // Writing "x" below the marker makes a folder of it, even where git keeps a file such as
    // MERGE_HEAD, so its mere existence has to be enough. `.gitmodules` lies beside the git
    // folder, not in it.
    writeText(dir.sub(std::string("c/") + marker + "/x"), "x\n");
    EXPECT_EQ(manifest::pullMustSee(git, sha1), true) << marker;
    // Removed before the next round, so that each marker alone has to cause the answer; the last
    // check shows that none is left.
    std::filesystem::remove_all(dir.sub(std::string("c/") + marker));
  }
  EXPECT_EQ(manifest::pullMustSee(git, sha1), false);
}

}  // namespace
}  // namespace gorv
