/*
 * Follows a manifest from JSON file to record and back to text, and then the git commands that
 * fetch one. load() reads through the loader service and manifestText() gives the normalised form
 * that the updater writes and the printer returns, so many checks compare these with each other.
 * The downloader tests use real repositories: `seed` pushes to a bare `remote.git`, and `clone` is
 * the one being examined. Their steps build on the state left by the step before, so the order
 * counts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "captured_output.hpp"
#include "exec/executor.hpp"
#include "manifest/manifest.hpp"
#include "manifest/manifest_services.hpp"
#include "shell/logger.hpp"
#include "support/gorv.hpp"
#include "support/process.hpp"

namespace gorv {
namespace {

using manifest::Manifest;
using manifest::Repository;
using test::readText;
using test::TempDir;
using test::writeText;

// A failing script marks the test as failed but does not end it; the script and both of its
// outputs are printed to show which command it was.
std::string sh(const std::string& script, const std::string& dir) {
  auto r = test::runScript(script, dir);
  EXPECT_EQ(r.status, 0) << script << "\n" << r.out << r.err;
  return r.out;
}

// Going through the service covers reading the file and the wording of its errors as well as the
// parsing.
Result<Manifest> load(const std::string& path) {
  return manifest::ManifestLoaderService({path}).Load();
}

TEST(ManifestModel, WrittenFormKeepsKeyOrderOmitsEmptyMembersAndEscapesHtml) {
  Manifest manifest;
  manifest.Version = "2";
  manifest.Instance = manifest::Instance{"https://gv"};
  manifest.Company = manifest::Company{"acme", ""};
  // Filled by position: short name, uuid, path, ssh url, http url, default branch, external. All
  // but the last are strings, so a changed field order in Repository would still compile and only
  // mix up the values.
  Repository full{"a<b", "u1", "a", "ssh://s/a", "https://h/a?x=1&y=2", "main", true};
  Repository bare;
  bare.ShortName = "b";
  manifest.Repositories = {full, bare};

  EXPECT_EQ(manifest::manifestText(manifest),
            "{\n"
            "  \"version\": \"2\",\n"
            "  \"instance\": {\n"
            "    \"url\": \"https://gv\"\n"
            "  },\n"
            "  \"company\": {\n"
            "    \"short_name\": \"acme\"\n"
            "  },\n"
            "  \"project\": null,\n"
            "  \"repositories\": [\n"
            "    {\n"
            "      \"short_name\": \"a\\u003cb\",\n"
            "      \"uuid\": \"u1\",\n"
            "      \"path\": \"a\",\n"
            "      \"ssh_url\": \"ssh://s/a\",\n"
            "      \"http_url\": \"https://h/a?x=1\\u0026y=2\",\n"
            "      \"default_branch\": \"main\",\n"
            "      \"external\": true\n"
            "    },\n"
            "    {\n"
            "      \"short_name\": \"b\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(ManifestModel, EmptyManifestWritesEveryTopLevelKey) {
  // Repositories that were never set are null and not [], and the version is written although it
  // is empty.
  EXPECT_EQ(manifest::manifestText(Manifest{}),
            "{\n  \"version\": \"\",\n  \"instance\": null,\n  \"company\": null,\n  \"project\": "
            "null,\n  \"repositories\": null\n}");
  Manifest emptyRecords;
  // emplace() creates a record whose members are all empty: it exists, so it is {} and not null.
  emptyRecords.Project.emplace();
  EXPECT_NE(manifest::manifestText(emptyRecords).find("\"project\": {}"), std::string::npos);
}

TEST(ManifestModel, LoadAndWriteBackKeepsKnownKeysAndDropsUnknownOnes) {
  TempDir tmp;
  auto manifest = load(test::fixturesDir() + "/workdir/manifest.json");
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->Version, "1");
  // Stops here on a wrong size, since the next line reads index 1.
  ASSERT_EQ(manifest->Repositories.size(), 2u);
  EXPECT_EQ(manifest->Repositories[1].ShortName, "lib<&>");  // key matched without case

  std::string out = tmp.sub("manifest.json");
  // Update() writes the record just loaded to a new path, so the fixture itself is not changed.
  ASSERT_TRUE(manifest::ManifestUpdaterService({out}, *manifest).Update());
  EXPECT_EQ(readText(out),
            "{\n"
            "  \"version\": \"1\",\n"
            "  \"instance\": {\n"
            "    \"url\": \"https://gv.example.com\"\n"
            "  },\n"
            "  \"company\": {\n"
            "    \"short_name\": \"acme\",\n"
            "    \"uuid\": \"c-1\"\n"
            "  },\n"
            "  \"project\": {\n"
            "    \"short_name\": \"web\",\n"
            "    \"uuid\": \"p-1\"\n"
            "  },\n"
            "  \"repositories\": [\n"
            "    {\n"
            "      \"short_name\": \"app\",\n"
            "      \"uuid\": \"r-1\",\n"
            "      \"path\": \"apps/app\",\n"
            "      \"ssh_url\": \"ssh://git@gv.example.com/acme/app.git\",\n"
            "      \"http_url\": \"https://gv.example.com/acme/app.git\",\n"
            "      \"default_branch\": \"main\"\n"
            "    },\n"
            "    {\n"
            "      \"short_name\": \"lib\\u003c\\u0026\\u003e\",\n"
            "      \"uuid\": \"r-2\",\n"
            "      \"path\": \"lib\",\n"
            "      \"http_url\": \"https://gv.example.com/acme/lib.git\",\n"
            "      \"default_branch\": \"develop\",\n"
            "      \"external\": true\n"
            "    }\n"
            "  ]\n"
            "}");
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // A new file should get 0644 less the process's umask: with a umask of 027 that is 0640. The
  // umask can be read only by setting it, so the lambda sets 0 and puts the old value back at
  // once.
  EXPECT_EQ(
      st.st_mode & 0777, 0644 & ~[] {
        mode_t mask = umask(0);
        umask(mask);
        return mask;
      }());

  // Reading the written file gives the same record again.
  auto again = load(out);
  // Needed before the dereference below, as a failed load has no record.
  ASSERT_TRUE(again);
  EXPECT_EQ(manifest::manifestText(*again), readText(out));
}

TEST(ManifestModel, EmptyListStaysAListAndMissingListStaysNull) {
  TempDir tmp;
  // Both files hold no repositories, but the record has to remember which form it read, or writing
  // back would change the user's file.
  writeText(tmp.sub("a.json"), "{\"repositories\": []}");
  writeText(tmp.sub("b.json"), "{\"repositories\": null}");
  auto listed = load(tmp.sub("a.json"));
  auto missing = load(tmp.sub("b.json"));
  ASSERT_TRUE(listed && missing);
  EXPECT_NE(manifest::manifestText(*listed).find("\"repositories\": []"), std::string::npos);
  EXPECT_NE(manifest::manifestText(*missing).find("\"repositories\": null"), std::string::npos);
}

TEST(ManifestModel, LookupsReturnTheFirstExactMatch) {
  Manifest manifest;
  // "a" occurs twice with different uuids and "2" belongs to two names, so each lookup has a
  // second candidate it must not return.
  manifest.Repositories = {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"B", "2"}};
  EXPECT_EQ(manifest.RepositoryShortNames(), (std::vector<std::string>{"a", "b", "a", "B"}));
  // Comparing addresses shows that the lookup points into the manifest's own vector and doesn't
  // return a copy. Such a pointer is good only until the vector grows or is replaced.
  EXPECT_EQ(manifest.FindRepositoryByShortName("a"), &manifest.Repositories[0]);
  // Short names are case-sensitive: "B" passes over the "b" at index 1.
  EXPECT_EQ(manifest.FindRepositoryByShortName("B"), &manifest.Repositories[3]);
  EXPECT_EQ(manifest.FindRepositoryByShortName("c"), nullptr);
  EXPECT_EQ(manifest.FindRepositoryByUuid("2"), &manifest.Repositories[1]);
  EXPECT_EQ(manifest.FindRepositoryByUuid(""), nullptr);
}

TEST(ManifestModel, CloneUrlFollowsTheProtocolRule) {
  struct Case {
    std::string ssh, http, protocol, want;
  };
  // Only "http" prefers the http url; any other word here, such as "git", is treated like "ssh".
  // If the preferred url is empty the other one is used, and with neither the result is an empty
  // string, which the caller has to expect.
  const Case cases[] = {
      {"ssh://s", "https://h", "ssh", "ssh://s"},
      {"ssh://s", "https://h", "http", "https://h"},
      {"", "https://h", "ssh", "https://h"},  // only http: used even for ssh
      {"ssh://s", "", "http", "ssh://s"},     // only ssh: used even for http
      {"ssh://s", "https://h", "git", "ssh://s"},
      {"", "https://h", "other", "https://h"},
      {"", "", "ssh", ""},
  };
  for (const auto& c : cases) {
    Repository repository;
    repository.SshUrl = c.ssh;
    repository.HttpUrl = c.http;
    EXPECT_EQ(repository.CloneUrl(c.protocol), c.want)
        << c.ssh << " " << c.http << " " << c.protocol;
  }
}

TEST(ManifestLoader, ReportsMissingInvalidAndMistypedFiles) {
  TempDir tmp;
  auto missing = load(tmp.sub("none.json"));
  ASSERT_FALSE(missing);
  // The error kind lets a caller tell a missing file from a broken one without reading the
  // message.
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));

  // JSON allows no comma before a closing brace, so this fails in the parser, and the message
  // gives the path instead of a key.
  std::string trailing = tmp.sub("trailing.json");
  writeText(trailing, "{\"version\": \"1\",}");
  auto invalid = load(trailing);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Invalid manifest file content (" + trailing + ")\n");

  struct Case {
    const char* content;
    const char* fragment;
  };
  // All of these are valid JSON with a value of the wrong type, and the message has to say where.
  // The innermost key is named, as uuid within project; a wrong list element is reported under the
  // list, and a wrong top level as "Manifest".
  const Case mistyped[] = {
      {"{\"version\": 1}", "version"},
      {"{\"repositories\": [{\"short_name\": 5}]}", "short_name"},
      {"{\"repositories\": [{\"external\": \"yes\"}]}", "external"},
      {"{\"repositories\": {}}", "repositories"},
      {"{\"repositories\": [\"app\"]}", "repositories"},
      {"{\"company\": \"acme\"}", "company"},
      {"{\"project\": {\"uuid\": []}}", "uuid"},
      {"[]", "Manifest"},
  };
  for (const auto& c : mistyped) {
    writeText(tmp.sub("m.json"), c.content);
    auto r = load(tmp.sub("m.json"));
    // error() is read next, so a load that succeeds has to stop the test first.
    ASSERT_FALSE(r) << c.content;
    EXPECT_NE(r.error().message.find(c.fragment), std::string::npos) << r.error().message;
  }
}

TEST(ManifestLoader, LoadsTwoThousandRepositories) {
  TempDir tmp;
  Manifest big;
  big.Version = "1";
  big.Instance = manifest::Instance{"https://gv.example.com"};
  for (int i = 0; i < 2000; ++i) {
    std::string n = std::to_string(i);
    // By position again, as in the first test. Every tenth entry is external, so both the written
    // and the omitted form of that key occur.
    big.Repositories.push_back(
        {"repository-" + n, "0e6f1c3a-8d2b-4c55-9a1e-" + n, "group/repository-" + n,
         "ssh://git@gv.example.com:2222/acme/repository-" + n + ".git",
         "https://gv.example.com/acme/repository-" + n + ".git", "main", i % 10 == 0});
  }
  std::string path = tmp.sub("big.json");
  // Written with manifestText(), so the loader gets the very form the program produces.
  writeText(path, manifest::manifestText(big));

  // How long it takes is measured in bench/manifest_load.sh.
  auto loaded = load(path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->Repositories.size(), 2000u);
  // The last entry has index 2000 - 1 = 1999; finding it intact shows that the order was kept up
  // to the end.
  EXPECT_EQ(loaded->Repositories[1999].Path, "group/repository-1999");
}

TEST(ManifestPrinter, RawGivesTheFileAndOtherwiseTheNormalisedFormPrintingNothing) {
  TempDir tmp;
  std::string path = tmp.sub("manifest.json");
  // Extra spaces and the unknown key `owner` tell the two forms apart: raw text keeps both, the
  // normalised text has neither.
  writeText(path, "{\"version\":\"1\",   \"owner\": 1}");
  auto manifest = load(path);
  ASSERT_TRUE(manifest);
  // Set up before the service calls, so that anything they printed would be caught; the text must
  // come back as the result alone.
  CapturedOutput out;
  auto raw = manifest::ManifestPrinterService({true, path}, *manifest).Text();
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "{\"version\":\"1\",   \"owner\": 1}");
  auto normalised = manifest::ManifestPrinterService({false, path}, *manifest).Text();
  ASSERT_TRUE(normalised);
  EXPECT_EQ(*normalised, manifest::manifestText(*manifest));
  // Raw mode reads the path again, so a file that has gone is an error even though the record is
  // still in memory.
  EXPECT_FALSE(manifest::ManifestPrinterService({true, tmp.sub("gone.json")}, *manifest).Text());
  EXPECT_EQ(out.text(), "");
}

TEST(ManifestDownloader, StatusTextRule) {
  struct Case {
    const char* status;
    bool upToDate;
  };
  // The rule works on the wording of `git status`. Being behind or diverged means there is
  // something to fetch, whereas being ahead does not. An empty text counts as up to date, so a
  // caller must handle a failed git command before asking.
  const Case cases[] = {
      {"On branch master\nYour branch is up to date with 'origin/master'.\n", true},
      {"On branch master\nYour branch is ahead of 'origin/master' by 1 commit.\n", true},
      {"Your branch is behind 'origin/master' by 2 commits, and can be fast-forwarded.\n", false},
      {"Your branch and 'origin/master' have diverged,\n", false},
      {"Behind the scenes\n", true},  // case-sensitive
      {"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manifest::statusIsUpToDate(c.status), c.upToDate) << c.status;
  }
}

// A manifest repository with a clone: `remote` is pushed to by someone else.
class ManifestClone : public ::testing::Test {
 protected:
  // The branch is named explicitly, so the user's configured default branch plays no part in the
  // bare repository. `clone` is made after the first push and therefore starts level with
  // origin/master.
  void SetUp() override {
    sh("git init -q --bare -b master remote.git && git clone -q remote.git seed 2>/dev/null && "
       "cd seed && echo '{}' > manifest.json && git add . && git commit -qm one && git push -q "
       "origin master && cd .. && git clone -q remote.git clone",
       tmp.path());
  }
  // The check has to contact the remote: it notices pushes that `clone` never fetched, and fails
  // once the remote is gone. A false Result therefore means "could not tell", and a false value
  // inside it means "not up to date".
  Result<bool> upToDate() {
    return manifest::ManifestDownloaderService(executor, {tmp.sub("clone"), "master"}).IsUpToDate();
  }
  // Leaves `clone` untouched, so its origin/master is out of date afterwards. Works once per test:
  // a second call would have nothing to commit, and git commit would fail.
  void pushFromSeed() {
    sh("cd seed && echo '{\"version\": \"2\"}' > manifest.json && git commit -qam two && git push "
       "-q origin master",
       tmp.path());
  }
  // Adds a separate file, so the local commit doesn't touch manifest.json, which `seed` changes.
  // Like the push above, it works once.
  void commitInClone() {
    sh("cd clone && echo local > notes && git add notes && git commit -qm local", tmp.path());
  }
  TempDir tmp;
  exec::Executor executor;
};

TEST_F(ManifestClone, AheadIsUpToDateBehindAndDivergedAreNot) {
  // The first line asks whether the check ran at all, the second for its answer; dereferencing a
  // failed Result would hide the cause.
  ASSERT_TRUE(upToDate());
  EXPECT_TRUE(*upToDate());

  commitInClone();
  ASSERT_TRUE(upToDate());
  EXPECT_TRUE(*upToDate()) << "ahead counts as up to date";

  // `clone` has its own commit and the remote now has another, one on each side.
  pushFromSeed();
  ASSERT_TRUE(upToDate());
  EXPECT_FALSE(*upToDate()) << "diverged";

  // The check above has fetched the second commit, so origin/master~1 is the first one. Resetting
  // to it drops the local commit and leaves the clone one behind; without that fetch it would name
  // a parent that doesn't exist.
  sh("cd clone && git reset -q --hard origin/master~1", tmp.path());
  ASSERT_TRUE(upToDate());
  EXPECT_FALSE(*upToDate()) << "behind";
}

TEST_F(ManifestClone, DownloadBringsTheCloneUpToDateAndReportsFailures) {
  pushFromSeed();
  manifest::ManifestDownloaderService downloader(executor, {tmp.sub("clone"), "master"});
  ASSERT_TRUE(downloader.Download());
  // The line feed comes from echo in pushFromSeed().
  EXPECT_EQ(readText(tmp.sub("clone/manifest.json")), "{\"version\": \"2\"}\n");
  EXPECT_TRUE(*upToDate());

  // The remote is still there, so fetching is not what fails here; the error names the reference
  // and ends in a line break, unlike the fetch error below.
  auto badRef =
      manifest::ManifestDownloaderService(executor, {tmp.sub("clone"), "nope"}).Download();
  ASSERT_FALSE(badRef);
  EXPECT_EQ(badRef.error().message,
            "Failed to checkout the nope reference for the manifest repository.\n");

  // The same downloader has just succeeded, so the failure that follows shows that it contacts the
  // remote each time and doesn't rely on what the clone already has.
  sh("rm -rf remote.git", tmp.path());
  auto gone = downloader.Download();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "Failed to fetch the manifest repository.");
  // Tests for an error Result, not for a value of false: an unreachable remote must not pass as up
  // to date.
  EXPECT_FALSE(upToDate());
}

TEST_F(ManifestClone, CreatorClonesTheRefIntoANewDirectory) {
  // release and master hold different content, so reading "r" proves that the requested ref was
  // checked out. It is not JSON either, so creating the clone must not depend on parsing the
  // manifest.
  sh("cd seed && git checkout -qb release && echo r > manifest.json && git commit -qam r && git "
     "push -q origin release",
     tmp.path());
  // None of the parent folders exist yet, so Create() has to succeed without the caller making
  // them.
  std::string dir = tmp.sub("work/.gorv/cli/manifest");
  ASSERT_TRUE(manifest::ManifestCreatorService(executor, {dir}, {"release", tmp.sub("remote.git")})
                  .Create());
  EXPECT_EQ(readText(dir + "/manifest.json"), "r\n");
}

}  // namespace
}  // namespace gorv
