#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "manifest/git_records.hpp"
#include "support/process.hpp"

namespace gorv {
namespace {

using services::checkedOutCommit;
using services::fetchedBranchCommit;
using test::TempDir;
using test::writeText;

const std::string kA(40, 'a');
const std::string kB = std::string(63, 'b') + "c";  // a SHA-256 object name

TEST(GitRecords, TheFetchRecordNamesTheBranchItself) {
  TempDir dir;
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
  EXPECT_TRUE(services::forgetLastFetch(dir.path()));
  EXPECT_EQ(fetchedBranchCommit(dir.path(), "main"), std::nullopt);
  EXPECT_TRUE(services::forgetLastFetch(dir.path())) << "nothing to forget is no failure";
}

TEST(GitRecords, TheCheckedOutCommitComesFromALooseRefOfHeadsBranch) {
  const struct {
    std::string name;
    std::string head;
    std::string ref;  // the file refs/heads/dev; empty: none
    std::optional<std::string> want;
  } cases[] = {
      {"loose", "ref: refs/heads/dev\n", kA + "\n", kA},
      {"sha-256", "ref: refs/heads/dev\n", kB + "\n", kB},
      {"packed", "ref: refs/heads/dev\n", "", {}},
      {"another branch", "ref: refs/heads/main\n", kA + "\n", {}},
      {"detached", kA + "\n", kA + "\n", {}},
      {"not an object name", "ref: refs/heads/dev\n", "ref: refs/heads/main\n", {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeText(dir.sub("HEAD"), c.head);
    if (!c.ref.empty()) {
      writeText(dir.sub("refs/heads/dev"), c.ref);
    }
    EXPECT_EQ(checkedOutCommit(dir.path(), "dev"), c.want) << c.name;
  }
}

TEST(GitRecords, OnlyAPlainGitFolderIsRead) {
  TempDir dir;
  writeText(dir.sub("plain/.git/HEAD"), "ref: refs/heads/main\n");
  writeText(dir.sub("linked/.git"), "gitdir: " + dir.sub("plain/.git") + "\n");
  EXPECT_EQ(services::plainGitDir(dir.sub("plain")), dir.sub("plain/.git"));
  EXPECT_EQ(services::plainGitDir(dir.sub("linked")), "");
  EXPECT_EQ(services::plainGitDir(dir.sub("missing")), "");
  setenv("GIT_DIR", dir.sub("plain/.git").c_str(), 1);
  EXPECT_EQ(services::plainGitDir(dir.sub("plain")), "");
  unsetenv("GIT_DIR");
}

}  // namespace
}  // namespace gorv
