// A working directory made by hand around real git remotes (local bare
// repositories), driven through the built binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/gorv.hpp"
#include "support/pty.hpp"

#include <nlohmann/json.hpp>

namespace gorv::test {
namespace {

const char* kGlobal =
    "{\"instances\": [{\"url\": \"http://gv\", \"companies\": [{\"shortname\": \"acme\", "
    "\"users\": [{\"shortname\": \"joe\"}]}]}]}";
const char* kSessions =
    "[{\"instance\": \"http://gv\", \"company\": \"acme\", \"user\": \"joe\", \"api_key\": "
    "{\"uuid\": \"k1\", \"key\": \"00\"}, \"CsrfToken\": \"\"}]";

struct Repo {
  std::string name;
  std::string path;
  std::string sshUrl;
  std::string httpUrl;
  std::string defaultBranch;
};

class WorkdirE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    env.extraEnv["GIT_TERMINAL_PROMPT"] = "0";
    writeText(env.path(".gitconfig"),
              "[user]\n\tname = Joe\n\temail = joe@example.com\n[init]\n\tdefaultBranch = main\n"
              "[advice]\n\tdetachedHead = false\n");
    writeText(env.path(".gorv/cli/config.json"), kGlobal);
    writeText(env.path(".gorv/cli/api_keys.json"), kSessions);
    for (const char* name : {"a", "b", "c"}) {
      makeRemote(name);
    }
    repos = {{"a", "a", remote("a"), "", "main"},
             {"b", "sub/b", remote("b"), "", "develop"},
             {"c", "c", remote("c"), "", "main"}};
    sh("git init -q --bare -b master remotes/manifest.git && git clone -q remotes/manifest.git "
       "manifest-seed 2>/dev/null");
    publishManifest(manifestJson(repos));
    sh("git clone -q remotes/manifest.git work/.gorv/cli/manifest");
    writeText(work(".gorv/cli/config.json"), "{}");
  }

  std::string sh(const std::string& script) {
    ProcessOptions options;
    options.cwd = env.home();
    options.env = env.env();
    auto r = runProcess("/bin/bash", {"-ec", script}, options);
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out << r.err;
    return r.out;
  }

  // A bare remote with "main" and "develop", and a seed clone to push from.
  void makeRemote(const std::string& name) {
    sh("git init -q --bare remotes/" + name + ".git && git clone -q remotes/" + name +
       ".git seeds/" + name + " 2>/dev/null && cd seeds/" + name + " && echo " + name +
       " > file && git add file && git commit -qm first && git push -q origin main && git "
       "checkout -qb develop && echo " +
       name + "-dev > file && git commit -qam dev && git push -q origin develop");
  }
  void pushTo(const std::string& name, const std::string& branch, const std::string& content) {
    sh("cd seeds/" + name + " && git checkout -q " + branch + " && echo " + content +
       " > file && git commit -qam " + content + " && git push -q origin " + branch);
  }
  std::string remote(const std::string& name) { return env.path("remotes/" + name + ".git"); }
  std::string work(const std::string& relative = "") {
    return relative.empty() ? env.path("work") : env.path("work/" + relative);
  }

  static std::string manifestJson(const std::vector<Repo>& list) {
    std::string out =
        "{\n  \"version\": \"1\",\n  \"instance\": {\"url\": \"http://gv\"},\n  \"company\": "
        "{\"short_name\": \"acme\", \"uuid\": \"c-1\"},\n  \"project\": {\"short_name\": \"web\", "
        "\"uuid\": \"p-1\"},\n  \"repositories\": [";
    for (size_t i = 0; i < list.size(); ++i) {
      const Repo& r = list[i];
      out += (i == 0 ? "\n" : ",\n");
      out += "    {\"short_name\": \"" + r.name + "\", \"uuid\": \"u-" + r.name +
             "\", \"path\": \"" + r.path + "\", \"ssh_url\": \"" + r.sshUrl +
             "\", \"http_url\": \"" + r.httpUrl + "\", \"default_branch\": \"" + r.defaultBranch +
             "\"}";
    }
    return out + "\n  ]\n}";
  }
  void publishManifest(const std::string& content) {
    writeText(env.path("manifest-seed/manifest.json"), content);
    sh("cd manifest-seed && git add manifest.json && git commit -qm manifest && git push -q origin "
       "master");
  }
  // Replaces the manifest inside the working directory only.
  void writeLocalManifest(const std::vector<Repo>& list) {
    writeText(work(".gorv/cli/manifest/manifest.json"), manifestJson(list));
  }

  ProcessResult gorv(const std::vector<std::string>& args, const std::string& cwd = "") {
    return env.run(args, cwd.empty() ? work() : cwd);
  }
  std::string synced(const std::string& name, const std::string& url) {
    return successLine("Successfully synced " + hb(name) + " from " + hb(url) + ".");
  }
  // The lines of a sync of a, b and c, with what comes under a's line.
  std::string allSynced(const std::string& underA = "") {
    return synced("a", remote("a")) + underA + synced("b", remote("b")) + synced("c", remote("c"));
  }
  // The notice under the line of a clone whose branch the remote lacks.
  static std::string notOnOrigin(const std::string& branch) {
    return "  " + hb(branch) + " is not on origin: fetched, nothing pulled.\n";
  }
  std::string branchOf(const std::string& relative) {
    return sh("git -C work/" + relative + " symbolic-ref --short HEAD");
  }

  GorvEnv env;
  std::vector<Repo> repos;
};

TEST_F(WorkdirE2E, SyncClonesMissingRepositoriesAndPullsExistingOnes) {
  auto first = gorv({"sync"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out,
            synced("a", remote("a")) + synced("b", remote("b")) + synced("c", remote("c")));
  EXPECT_EQ(branchOf("a"), "main\n");
  EXPECT_EQ(branchOf("sub/b"), "develop\n");  // the manifest's default branch
  EXPECT_EQ(readText(work("sub/b/file")), "b-dev\n");

  // New commits on the remotes; b sits on a branch the remote does not have.
  pushTo("a", "main", "a2");
  pushTo("b", "develop", "b2");
  sh("git -C work/sub/b checkout -qb local-only");
  auto second = gorv({"sync", "--skip-manifest-update"}, work("sub"));
  EXPECT_EQ(second.status, 0);
  // A local-only branch is no failure, but nothing came in for it.
  EXPECT_EQ(second.out, synced("a", remote("a")) + synced("b", remote("b")) +
                            notOnOrigin("local-only") + synced("c", remote("c")));
  EXPECT_EQ(readText(work("a/file")), "a2\n");
  EXPECT_EQ(readText(work("sub/b/file")), "b-dev\n");
  EXPECT_EQ(branchOf("sub/b"), "local-only\n");
  EXPECT_EQ(sh("git -C work/sub/b log -1 --format=%s origin/develop"), "b2\n");
}

TEST_F(WorkdirE2E, SyncWithRebaseKeepsLocalCommitsOnTop) {
  ASSERT_EQ(gorv({"sync"}).status, 0);
  sh("git -C work/a commit -q --allow-empty -m mine");
  pushTo("a", "main", "a2");
  auto r = gorv({"sync", "-r"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sh("git -C work/a log --format=%s -3"), "mine\na2\nfirst\n");
}

TEST_F(WorkdirE2E, ScopeNarrowsSyncEachAndGit) {
  auto set = gorv({"scope", "set", "-r", "c", "--repository", "a"});
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.out, successLine("Scope set successfully."));

  auto sync = gorv({"sync"});
  EXPECT_EQ(sync.out, synced("a", remote("a")) + synced("c", remote("c")));  // manifest order
  EXPECT_FALSE(std::filesystem::exists(work("sub/b")));

  auto status = gorv({"status", "-s"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out,
            "  " + hb("Running the command for a.") + "\n" + successLine("Command succeeded.") +
                "  " + hb("Running the command for c.") + "\n" + successLine("Command succeeded."));

  auto unset = gorv({"scope", "unset"});
  EXPECT_EQ(unset.out, successLine("Scope unset successfully."));
  auto all = gorv({"sync"});
  EXPECT_EQ(all.out,
            synced("a", remote("a")) + synced("b", remote("b")) + synced("c", remote("c")));
}

TEST_F(WorkdirE2E, ScopeShowForms) {
  auto neverSet = gorv({"scope", "show", "--raw"});
  EXPECT_EQ(neverSet.status, 0);
  EXPECT_EQ(neverSet.out, "");
  EXPECT_EQ(gorv({"scope", "show"}).out, "");

  ASSERT_EQ(gorv({"scope", "set", "-r", "b,a", "-r", "b"}).status, 0);
  EXPECT_EQ(gorv({"scope", "show"}).out, "b,a,b\n");
  std::string written =
      "{\n  \"repositories\": [\n    {\n      \"short_name\": \"b\",\n      \"uuid\": \"u-b\"\n    "
      "},\n    {\n      \"short_name\": \"a\",\n      \"uuid\": \"u-a\"\n    },\n    {\n      "
      "\"short_name\": \"b\",\n      \"uuid\": \"u-b\"\n    }\n  ]\n}";
  EXPECT_EQ(readText(work(".gorv/cli/scope.json")), written);
  EXPECT_EQ(gorv({"scope", "show", "-l"}).out, written + "\n");
  EXPECT_EQ(gorv({"scope", "show", "--raw"}).out, written + "\n");

  ASSERT_EQ(gorv({"scope", "unset"}).status, 0);
  EXPECT_EQ(gorv({"scope", "show"}).out, "");
  EXPECT_EQ(gorv({"scope", "show", "--long"}).out, "{\n  \"repositories\": null\n}\n");
}

TEST_F(WorkdirE2E, ScopeSetRejectsUnknownOrMissingIdentifiersWritingNothing) {
  ASSERT_EQ(gorv({"scope", "set", "-r", "a"}).status, 0);
  std::string before = readText(work(".gorv/cli/scope.json"));

  auto unknown = gorv({"scope", "set", "-r", "a,nope,c"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, errorLine("Repository nope not found in the manifest file."));
  auto none = gorv({"scope", "set"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, errorLine("No repositories provided."));
  EXPECT_EQ(readText(work(".gorv/cli/scope.json")), before);

  // A quoted value may hold a comma.
  writeLocalManifest({{"x,y", "xy", remote("a"), "", "main"}, {"c", "c", remote("c"), "", "main"}});
  auto quoted = gorv({"scope", "set", "-r", "\"x,y\",c"});
  EXPECT_EQ(quoted.status, 0) << quoted.out;
  EXPECT_EQ(gorv({"scope", "show"}).out, "x,y,c\n");
}

TEST_F(WorkdirE2E, ProtocolSwitchRewritesOrigin) {
  for (auto& repo : repos) {
    sh("cp -r remotes/" + repo.name + ".git remotes/" + repo.name + "-http.git");
    repo.httpUrl = remote(repo.name + "-http");
  }
  writeLocalManifest(repos);
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update"}).status, 0);
  EXPECT_EQ(sh("git -C work/a remote get-url origin"), remote("a") + "\n");

  auto http = gorv({"sync", "--skip-manifest-update", "--protocol", "http"});
  EXPECT_EQ(http.status, 0);
  EXPECT_EQ(http.out, synced("a", remote("a-http")) + synced("b", remote("b-http")) +
                          synced("c", remote("c-http")));
  EXPECT_EQ(sh("git -C work/a remote get-url origin"), remote("a-http") + "\n");

  // The local configuration decides when no flag is given.
  writeText(work(".gorv/cli/config.json"), "{\"repository\": {\"protocol\": \"ssh\"}}");
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update"}).status, 0);
  EXPECT_EQ(sh("git -C work/a remote get-url origin"), remote("a") + "\n");
}

TEST_F(WorkdirE2E, OneUnreachableRepositoryDoesNotStopTheOthers) {
  repos[1].sshUrl = env.path("remotes/missing.git");
  writeLocalManifest(repos);
  auto r = gorv({"sync"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, synced("a", remote("a")) +
                       errorLine("Failed to clone " + hb("b") + " from " +
                                 hb(env.path("remotes/missing.git")) + ".") +
                       "  fatal: repository '" + env.path("remotes/missing.git") +
                       "' does not exist\n" + synced("c", remote("c")));
}

TEST_F(WorkdirE2E, CredentialsInCloneUrlsAreNeverShown) {
  // git reaches the local remote through the credential-carrying URL.
  sh("git config --global url." + env.path("remotes/") +
     ".insteadOf http://joe:s3cret@gv.invalid/acme/");
  sh("git config --global --add url." + env.path("remotes/") +
     ".insteadOf http://s3cret@gv.invalid/");
  repos = {{"a", "a", "", "http://joe:s3cret@gv.invalid/acme/a.git", "main"},
           {"b", "b", "", "http://joe:s3cret@127.0.0.1:9/acme/b.git", "main"},
           {"c", "c", "", "http://s3cret@gv.invalid/c.git", "main"}};
  writeLocalManifest(repos);
  auto r = gorv({"sync", "--skip-manifest-update", "--protocol", "http"});
  EXPECT_EQ(r.status, 0);
  std::string failed = errorLine("Failed to clone " + hb("b") + " from " +
                                 hb("http://joe:***@127.0.0.1:9/acme/b.git") + ".");
  size_t reason = r.out.find(failed) + failed.size();
  std::string next = synced("c", "http://***@gv.invalid/c.git");
  EXPECT_EQ(r.out.substr(0, reason), synced("a", "http://joe:***@gv.invalid/acme/a.git") + failed);
  // git's reason on a line of its own, without the credentials.
  EXPECT_EQ(r.out.substr(reason, 19), "  fatal: unable to ") << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - next.size()), next);
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
  EXPECT_EQ(readText(work("a/file")), "a\n");
  EXPECT_EQ(readText(work("c/file")), "c\n");

  auto verbose = gorv({"sync", "--skip-manifest-update", "--protocol", "http", "-v"});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(verbose.out.find("s3cret"), std::string::npos) << verbose.out;
  EXPECT_EQ(verbose.err.find("s3cret"), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.out.find("joe:***@127.0.0.1"), std::string::npos) << verbose.out;
}

TEST_F(WorkdirE2E, ManifestBehindItsRemoteIsOfferedForDownload) {
  std::vector<Repo> changed = repos;
  changed.pop_back();
  publishManifest(manifestJson(changed));

  // Without a terminal the question cannot be asked.
  // Without a terminal the question cannot be asked, --yes or not: the two
  // ways on are named.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sync", "--yes"}, std::vector<std::string>{"sync"}}) {
    auto noTerminal = gorv(args);
    EXPECT_EQ(noTerminal.status, 1);
    EXPECT_EQ(noTerminal.out, errorLine("Error while reading the confirmation.") +
                                  "  The manifest is out of date: run " +
                                  hb("gorv sync --skip-manifest-update") +
                                  " to sync with it as it is, or " + hb("gorv manifest download") +
                                  " to update it.\n");
  }

  {
    PtySession no(gorvBinary(), {"sync"}, work(), env.env());
    ASSERT_TRUE(no.expect("Your manifest is out of date, do you want to update it now?"))
        << no.output();
    no.send("n\r");
    EXPECT_EQ(no.wait(), 0);
    EXPECT_NE(no.output().find("Successfully synced"), std::string::npos) << no.output();
  }
  EXPECT_TRUE(std::filesystem::exists(work("c")));

  PtySession yes(gorvBinary(), {"sync"}, work(), env.env());
  ASSERT_TRUE(yes.expect("do you want to update it now?")) << yes.output();
  yes.send("y\r");
  ASSERT_TRUE(yes.expect("Rerun " + hb("gorv sync") + " command to sync the repositories.\r\n"))
      << yes.output();
  EXPECT_EQ(yes.wait(), 0);
  std::string out = yes.output();
  EXPECT_NE(out.find(successLine("Successfully downloaded the manifest repository for the "
                                 "reference " +
                                 hb("master") + ".\r")),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  Run " + hb("gorv manifest show") +
                     " to see the changes to the manifest repository."),
            std::string::npos);
  EXPECT_EQ(out.find("Successfully synced"), std::string::npos) << out;
  EXPECT_EQ(readText(work(".gorv/cli/manifest/manifest.json")), manifestJson(changed));

  // Up to date now: no question.
  auto after = gorv({"sync"});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.out, synced("a", remote("a")) + synced("b", remote("b")));
}

// A manifest repository moved away on the server: git's reason follows the
// failure, and sync goes on with the manifest it has.
TEST_F(WorkdirE2E, AMovedManifestRepositorySaysWhy) {
  sh("mv remotes/manifest.git remotes/moved.git");
  std::string reason = "  fatal: '" + env.path("remotes/manifest.git") +
                       "' does not appear to be a git repository\n";
  auto r = gorv({"sync"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, warningLine("Unable to check if the manifest repository is up to date.") +
                       reason + allSynced());

  auto download = gorv({"manifest", "download"});
  EXPECT_EQ(download.status, 1);
  EXPECT_EQ(download.out, errorLine("Failed to download the manifest repository.") + reason);
}

TEST_F(WorkdirE2E, ManifestOnAnotherBranchWarnsAndSyncs) {
  sh("git -C work/.gorv/cli/manifest checkout -qb elsewhere");
  auto r = gorv({"sync"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, warningLine("The currently checked out branch of the manifest repository "
                               "differs from the one set in the config file.") +
                       synced("a", remote("a")) + synced("b", remote("b")) +
                       synced("c", remote("c")));
}

TEST_F(WorkdirE2E, ManifestShowDownloadAndEdit) {
  std::string stored = readText(work(".gorv/cli/manifest/manifest.json"));
  auto raw = gorv({"manifest", "show", "--raw"});
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.out, stored + "\n");
  auto shown = gorv({"manifest", "show"});
  EXPECT_EQ(shown.out.rfind("{\n  \"version\": \"1\",\n  \"instance\": {\n    \"url\": "
                            "\"http://gv\"\n  },\n",
                            0),
            0u)
      << shown.out;
  EXPECT_EQ(shown.out.find("\"http_url\""), std::string::npos);  // empty members left out

  publishManifest(manifestJson({repos[0]}));
  auto download = gorv({"manifest", "download"});
  EXPECT_EQ(download.status, 0);
  EXPECT_EQ(download.out, successLine("Successfully downloaded the manifest repository for the "
                                      "reference " +
                                      hb("master") + "."));
  EXPECT_EQ(readText(work(".gorv/cli/manifest/manifest.json")), manifestJson({repos[0]}));

  std::string editor = env.path("editor.sh");
  writeText(editor, "#!/bin/sh\necho \"$1\" >> \"" + env.path("opened") + "\"\n");
  chmod(editor.c_str(), 0755);
  env.extraEnv["EDITOR"] = editor;
  // The editor works even on a broken manifest.
  writeText(work(".gorv/cli/manifest/manifest.json"), "{broken");
  auto edit = gorv({"manifest", "edit"});
  EXPECT_EQ(edit.status, 0);
  EXPECT_EQ(edit.out, "");
  EXPECT_EQ(readText(env.path("opened")), work(".gorv/cli/manifest/manifest.json") + "\n");

  std::filesystem::remove(work(".gorv/cli/manifest/manifest.json"));
  auto gone = gorv({"manifest", "edit"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, errorLine("Manifest file not found under " +
                                hb(work(".gorv/cli/manifest/manifest.json")) + "."));
}

TEST_F(WorkdirE2E, ManifestUpload) {
  auto nothing = gorv({"manifest", "upload"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.out, errorLine("There are no local changes."));

  writeLocalManifest({repos[0]});
  auto pushed = gorv({"manifest", "upload", "--commit-message", "Only a", "--push"});
  EXPECT_EQ(pushed.status, 0);
  EXPECT_EQ(pushed.out, successLine("Changes uploaded successfully."));
  EXPECT_EQ(sh("git --git-dir=remotes/manifest.git log -1 --format=%s master"), "Only a\n");

  // A local commit not yet pushed goes straight to the push question.
  sh("git -C work/.gorv/cli/manifest commit -q --allow-empty -m unpushed");
  auto noTerminal = gorv({"manifest", "upload"});
  EXPECT_EQ(noTerminal.status, 1);
  EXPECT_EQ(noTerminal.out, errorLine("Error while reading the push confirmation."));

  PtySession session(gorvBinary(), {"manifest", "upload"}, work(), env.env());
  ASSERT_TRUE(session.expect("Do you want to push the changes to the remote repository"))
      << session.output();
  session.send("n\r");
  EXPECT_EQ(session.wait(), 0);
  EXPECT_EQ(sh("git --git-dir=remotes/manifest.git log -1 --format=%s master"), "Only a\n");

  // A change with an empty commit message uses the default one.
  writeLocalManifest(repos);
  PtySession message(gorvBinary(), {"manifest", "upload", "--push"}, work(), env.env());
  ASSERT_TRUE(message.expect("Enter commit message (leave blank to use '" +
                             hb("Update manifest.json") + "'):"))
      << message.output();
  ASSERT_TRUE(message.expect("Commit Message")) << message.output();
  message.send("\r\r");
  EXPECT_EQ(message.wait(), 0) << message.output();
  EXPECT_NE(message.output().find("Using '" + hb("Update manifest.json") + "'."),
            std::string::npos);
  EXPECT_EQ(sh("git --git-dir=remotes/manifest.git log -2 --format=%s master"),
            "Update manifest.json\nunpushed\n");

  sh("git -C work/.gorv/cli/manifest checkout -qb other");
  auto branch = gorv({"manifest", "upload"});
  EXPECT_EQ(branch.status, 1);
  EXPECT_EQ(branch.out, errorLine("Current branch (other) does not match the one defined in the "
                                  "local config file (master)."));
}

TEST_F(WorkdirE2E, ManifestInteractiveEditNeedsASession) {
  std::filesystem::remove(env.path(".gorv/cli/api_keys.json"));
  auto r = gorv({"manifest", "edit", "-i"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, errorLine("Failed to find an active session. Run " + hb("gorv login") +
                             " to create one."));
}

TEST_F(WorkdirE2E, EachRunsInEveryRepositoryAndReportsFailures) {
  ASSERT_EQ(gorv({"scope", "set", "-r", "a"}).status, 0);
  ASSERT_EQ(gorv({"sync"}).status, 0);
  ASSERT_EQ(gorv({"scope", "unset"}).status, 0);
  // b is not cloned; c's command fails.
  writeText(work("c/.keep"), "");
  auto r = gorv({"each", "test ! -e .keep && echo in-$(basename $PWD)"});
  EXPECT_EQ(r.status, 0);
  std::string a =
      "  " + hb("Running the command for a.") + "\nin-a\n" + successLine("Command succeeded.");
  std::string b = "  " + hb("Running the command for b.") + "\n";
  std::string c =
      "  " + hb("Running the command for c.") + "\nexit status 1\n" + errorLine("Command failed.");
  ASSERT_EQ(r.out.rfind(a + b, 0), 0u) << r.out;
  ASSERT_GT(r.out.size(), a.size() + b.size() + c.size());
  EXPECT_EQ(r.out.substr(r.out.size() - c.size()), c) << r.out;
  // b was never cloned: one line says its folder is missing (not that the shell is).
  std::string why =
      r.out.substr(a.size() + b.size(), r.out.size() - a.size() - b.size() - c.size());
  EXPECT_EQ(why, "The directory " + work("sub/b") + " of b does not exist.\n" +
                     errorLine("Command failed."));

  // Several arguments are quoted words, flags included.
  auto words = gorv({"each", "printf", "%s|", "a b", "-v"});
  EXPECT_NE(words.out.find("a b|-v|"), std::string::npos) << words.out;

  auto help = gorv({"each"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Run a cross-repository command"), std::string::npos);

  auto outside = gorv({"each", "ls"}, env.home());
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.out, errorLine("Local working directory not found. Run " + hb("gorv init") +
                                   " to create one."));
}

TEST_F(WorkdirE2E, GitAliasesAndTheConfiguredGitProgram) {
  ASSERT_EQ(gorv({"sync"}).status, 0);
  auto log = gorv({"log", "-1", "--format=%s"});
  EXPECT_EQ(log.status, 0);
  EXPECT_EQ(log.out,
            "  " + hb("Running the command for a.") + "\nfirst\n" +
                successLine("Command succeeded.") + "  " + hb("Running the command for b.") +
                "\ndev\n" + successLine("Command succeeded.") + "  " +
                hb("Running the command for c.") + "\nfirst\n" + successLine("Command succeeded."));
  // Under its own name the first word is the git sub-command.
  EXPECT_EQ(gorv({"git", "log", "-1", "--format=%s"}).out, log.out);

  std::string fake = env.path("fake-git.sh");
  writeText(fake, "#!/bin/sh\necho \"fake $*\"\n");
  chmod(fake.c_str(), 0755);
  writeText(work(".gorv/cli/config.json"), "{}");
  writeText(env.path(".gorv/cli/config.json"),
            std::string(kGlobal).insert(1, "\"environment\": {\"git\": \"" + fake + "\"}, "));
  ASSERT_EQ(gorv({"scope", "set", "-r", "c"}).status, 0);
  auto status = gorv({"status", "--short"});
  EXPECT_EQ(status.out, "  " + hb("Running the command for c.") + "\nfake status --short\n" +
                            successLine("Command succeeded."));
}

TEST_F(WorkdirE2E, CorruptManifestOrScopeStopsEveryCommandAndKeepsTheFile) {
  struct Case {
    std::string file;
    std::string content;
    std::string message;
    std::string reason;
  };
  const Case cases[] = {
      {".gorv/cli/manifest/manifest.json", "{\"repositories\": [},", "Failed to load a manifest.",
       "parse error at line 1, column 19: syntax error while parsing value - unexpected '}'; "
       "expected '[', '{', or a literal"},
      {".gorv/cli/manifest/manifest.json", "{\"version\": 2}", "Failed to load a manifest.",
       "cannot decode number into Manifest.version of type text"},
      {".gorv/cli/manifest/manifest.json", "{\n  \"version\": \"caf\xe9\"\n}",
       "Failed to load a manifest.",
       "parse error at line 2, column 19: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte"},
      {".gorv/cli/scope.json", "{\"repositories\": ", "Failed to load a scope.",
       "parse error at line 1, column 18: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
  };
  // The failure line is followed by the parser's or the decoder's reason and
  // a notice naming the file to repair.
  std::string good = readText(work(".gorv/cli/manifest/manifest.json"));
  for (const auto& c : cases) {
    writeText(work(".gorv/cli/manifest/manifest.json"), good);
    std::filesystem::remove(work(".gorv/cli/scope.json"));
    writeText(work(c.file), c.content);
    for (auto args :
         {std::vector<std::string>{"sync"}, {"scope", "show"}, {"status"}, {"manifest", "show"}}) {
      auto r = gorv(args);
      EXPECT_EQ(r.status, 1) << c.content << " " << args[0];
      EXPECT_EQ(r.out, errorLine(c.message) + "  " + c.reason + "\n  Check the file " +
                           hb(work(c.file)) + ".\n")
          << c.content << " " << args[0];
    }
    EXPECT_EQ(readText(work(c.file)), c.content);
    EXPECT_FALSE(std::filesystem::exists(work("a")));
  }
  auto verbose = gorv({"manifest", "show", "-v"});
  EXPECT_NE(verbose.out.find("Invalid scope file content (" + work(".gorv/cli/scope.json") + ")"),
            std::string::npos)
      << verbose.out;
}

TEST_F(WorkdirE2E, RepairCommandsRunWithoutTheBrokenFileTheyRepair) {
  writeText(work(".gorv/cli/scope.json"), "{\"repositories\": ");
  auto unset = gorv({"scope", "unset"});
  EXPECT_EQ(unset.status, 0) << unset.out;
  EXPECT_EQ(unset.out, successLine("Scope unset successfully."));
  EXPECT_EQ(readText(work(".gorv/cli/scope.json")), "{\n  \"repositories\": null\n}");

  // A broken manifest that was pulled is replaced by the remote's repaired one.
  publishManifest("{\"repositories\": [},");
  sh("git -C work/.gorv/cli/manifest pull -q");
  ASSERT_EQ(gorv({"manifest", "show"}).status, 1);
  publishManifest(manifestJson({repos[0]}));
  auto download = gorv({"manifest", "download"});
  EXPECT_EQ(download.status, 0) << download.out;
  EXPECT_EQ(readText(work(".gorv/cli/manifest/manifest.json")).find("\"b\""), std::string::npos);
  EXPECT_EQ(gorv({"manifest", "show"}).status, 0);

  // A broken global configuration opens in the editor.
  std::string editor = env.path("editor.sh");
  writeText(editor, "#!/bin/sh\necho \"editing $1\"\n");
  chmod(editor.c_str(), 0755);
  env.extraEnv["VISUAL"] = editor;
  writeText(env.path(".gorv/cli/config.json"), "{\"instances\": ");
  for (const auto& [args, cwd] :
       {std::pair<std::vector<std::string>, std::string>{{"config", "edit", "--global"}, work()},
        {{"config", "edit"}, env.home()}}) {
    auto edit = gorv(args, cwd);
    EXPECT_EQ(edit.status, 0) << edit.out;
    EXPECT_EQ(edit.out, "editing " + env.path(".gorv/cli/config.json") + "\n");
  }
  // Commands that need it still refuse, and say which file to repair.
  auto show = gorv({"config", "show"});
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(show.out, errorLine("Failed to load global configuration.") +
                          "  parse error at line 1, column 15: syntax error while parsing value - "
                          "unexpected end of input; expected '[', '{', or a literal\n"
                          "  Check the file " +
                          hb(env.path(".gorv/cli/config.json")) + ".\n");
}

// A manifest's repository paths are checked once, at load, for every
// command: none may leave the working directory, reach into .gorv, or share
// a clone with another repository. Nothing runs for a refused manifest.
TEST_F(WorkdirE2E, ManifestPathsAreCheckedBeforeAnyCommandRuns) {
  // A home kept under git: git run anywhere below it would act on this repository.
  sh("git init -q -b home . && git remote add origin /nowhere/home.git && git commit -q "
     "--allow-empty -m home");
  makeDirs(env.path("outside"));
  auto outside = [](const std::string& name, const std::string& path) {
    return "The path " + hb(path) + " of " + hb(name) +
           " is not a folder inside the working directory.";
  };
  struct Case {
    std::vector<Repo> list;
    std::string reason;
  };
  const std::string a = remote("a");
  const Case cases[] = {
      {{{"up", "..", a, "", "main"}}, outside("up", "..")},
      {{{"dot", ".", a, "", "main"}}, outside("dot", ".")},
      {{{"none", "", a, "", "main"}}, hb("none") + " has no path."},
      {{{"escape", "../escape", a, "", "main"}}, outside("escape", "../escape")},
      {{{"deep", "x/../../outside", a, "", "main"}}, outside("deep", "x/../../outside")},
      {{{"abs", env.path("outside"), a, "", "main"}}, outside("abs", env.path("outside"))},
      {{{"m", ".gorv/cli/manifest", a, "", "main"}},
       "The path " + hb(".gorv/cli/manifest") + " of " + hb("m") +
           " is inside .gorv, which holds gorv's own files."},
      {{{"g", "./.gorv", a, "", "main"}},
       "The path " + hb("./.gorv") + " of " + hb("g") +
           " is inside .gorv, which holds gorv's own files."},
      {{{"a", "a", a, "", "main"}, {"b", "./a/", remote("b"), "", "main"}},
       hb("a") + " and " + hb("b") + " have the same path " + hb("a") + "."},
      {{{"outer", "x", a, "", "main"}, {"inner", "x/y", remote("b"), "", "main"}},
       "The path " + hb("x/y") + " of " + hb("inner") + " is inside the path " + hb("x") + " of " +
           hb("outer") + "."},
      {{{"inner", "x/y", a, "", "main"}, {"outer", "x", remote("b"), "", "main"}},
       "The path " + hb("x/y") + " of " + hb("inner") + " is inside the path " + hb("x") + " of " +
           hb("outer") + "."},
      // The system call would stop at the NUL: "..".
      {{{"nul", "..\\u0000", a, "", "main"}},
       "The path " + hb("..\xef\xbf\xbd") + " of " + hb("nul") + " holds a control character."},
      {{{"esc", "x\\u001b[2Jy", a, "", "main"}},
       "The path " + hb("x\xef\xbf\xbd[2Jy") + " of " + hb("esc") + " holds a control character."},
      {{{"del", "x\\u007f", a, "", "main"}},
       "The path " + hb("x\xef\xbf\xbd") + " of " + hb("del") + " holds a control character."},
      {{{"c1", "x\\u009b", a, "", "main"}},
       "The path " + hb("x\xef\xbf\xbd") + " of " + hb("c1") + " holds a control character."},
      // A line break in a short name would print a line that looks like gorv's own.
      {{{"evil\\n\\u2713 Successfully synced", "evil", a, "", "main"}},
       "The short name " + hb("evil\xef\xbf\xbd\xe2\x9c\x93 Successfully synced") +
           " holds a control character."},
  };
  for (const auto& c : cases) {
    writeLocalManifest(c.list);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"sync", "--skip-manifest-update"},
          {"each", "pwd"},
          {"status"},
          {"overview"},
          {"cr", "list"}}) {
      auto r = gorv(args);
      EXPECT_EQ(r.status, 1) << c.list[0].path << " " << args[0];
      EXPECT_EQ(r.out, errorLine("Failed to load a manifest.") + "  " + c.reason + "\n" +
                           "  Check the file " + hb(work(".gorv/cli/manifest/manifest.json")) +
                           ".\n")
          << c.list[0].path << " " << args[0];
    }
  }
  EXPECT_EQ(sh("git remote get-url origin"), "/nowhere/home.git\n");
  EXPECT_EQ(sh("git symbolic-ref --short HEAD"), "home\n");
  EXPECT_TRUE(std::filesystem::is_empty(env.path("outside")));
  EXPECT_FALSE(std::filesystem::exists(work("a")));
  EXPECT_FALSE(std::filesystem::exists(work("x")));
  EXPECT_EQ(sh("git -C work/.gorv/cli/manifest remote get-url origin"),
            env.path("remotes/manifest.git") + "\n");

  // A folder that is not a clone is refused by sync, and git is not run there.
  makeDirs(work("plain"));
  writeLocalManifest({{"plain", "plain", a, "", "main"}, {"a", "a", a, "", "main"}});
  auto r = gorv({"sync", "--skip-manifest-update"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, errorLine("Failed to sync " + hb("plain") + ": " + hb(work("plain")) +
                             " is not a git clone.") +
                       synced("a", a));
  EXPECT_TRUE(std::filesystem::is_empty(work("plain")));
  EXPECT_EQ(sh("git remote get-url origin"), "/nowhere/home.git\n");
}

// Symbolic links in a repository's path are followed, as git follows them:
// one that leads into .gorv, to the working directory itself, or to another
// entry's clone is refused by every command, naming it.
TEST_F(WorkdirE2E, LinksInRepositoryPathsAreFollowedBeforeAnyCommandRuns) {
  ASSERT_EQ(gorv({"sync"}).status, 0);
  sh("ln -s .gorv/cli/manifest work/evil && ln -s . work/self && ln -s a work/alias && "
     "ln -s ../work/.gorv/cli work/up");
  std::string real = std::filesystem::canonical(work()).string();
  struct Case {
    std::vector<Repo> list;
    std::string reason;
  };
  const std::string a = remote("a");
  auto intoGorv = [&](const std::string& name) {
    return "The path " + hb(name) + " of " + hb(name) + " leads into " + hb(real + "/.gorv") +
           ", which holds gorv's own files.";
  };
  const Case cases[] = {
      {{{"evil", "evil", a, "", "main"}}, intoGorv("evil")},
      {{{"up", "up", a, "", "main"}}, intoGorv("up")},
      {{{"self", "self", a, "", "main"}},
       "The path " + hb("self") + " of " + hb("self") + " leads to the working directory itself."},
      {{{"a", "a", a, "", "main"}, {"alias", "alias", a, "", "main"}},
       hb("a") + " and " + hb("alias") + " lead to the same folder " + hb(real + "/a") + "."},
  };
  for (const auto& c : cases) {
    writeLocalManifest(c.list);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"sync", "--skip-manifest-update"},
          {"each", "touch ESCAPED"},
          {"status"},
          {"overview"}}) {
      auto r = gorv(args);
      EXPECT_EQ(r.status, 1) << c.list.back().path << " " << args[0];
      EXPECT_EQ(r.out, errorLine("Failed to load a manifest.") + "  " + c.reason + "\n" +
                           "  Check the file " + hb(work(".gorv/cli/manifest/manifest.json")) +
                           ".\n")
          << c.list.back().path << " " << args[0];
    }
  }
  EXPECT_FALSE(std::filesystem::exists(work("ESCAPED")));
  EXPECT_FALSE(std::filesystem::exists(work(".gorv/cli/manifest/ESCAPED")));
  EXPECT_EQ(sh("git -C work/.gorv/cli/manifest remote get-url origin"),
            env.path("remotes/manifest.git") + "\n");

  // A link to a clone kept elsewhere is followed.
  sh("git clone -q remotes/c.git elsewhere/c && ln -s ../elsewhere/c work/ext");
  writeLocalManifest({{"a", "a", a, "", "main"}, {"ext", "ext", remote("c"), "", "main"}});
  auto r = gorv({"sync", "--skip-manifest-update"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, synced("a", a) + synced("ext", remote("c")));
}

// A branch deleted on the remote: the sync stays a success but says that
// nothing came in, and overview no longer shows it in sync.
TEST_F(WorkdirE2E, ABranchGoneFromTheRemoteIsSaidAndShown) {
  ASSERT_EQ(gorv({"sync"}).status, 0);
  sh("cd work/a && git checkout -qb feature && git push -q -u origin feature 2>/dev/null && "
     "cd ../../seeds/a && git push -q origin --delete feature");
  auto sync = gorv({"sync", "--skip-manifest-update"});
  EXPECT_EQ(sync.status, 0);
  EXPECT_EQ(sync.out, allSynced(notOnOrigin("feature")));
  env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
  auto overview = gorv({"overview"});
  EXPECT_EQ(overview.status, 0);
  EXPECT_EQ(overview.out.substr(0, overview.out.find('\n')), "a  feature  gone") << overview.out;
  auto json = nlohmann::json::parse(gorv({"overview", "--json"}).out);
  EXPECT_EQ(json["repositories"][0]["state"], "gone");
  EXPECT_EQ(json["repositories"][1]["state"], "in_sync");
}

// The user's own pull strategy is kept; without one, sync merges. git's
// reason for a refused pull comes on a notice line.
TEST_F(WorkdirE2E, TheUsersPullStrategyIsKept) {
  ASSERT_EQ(gorv({"sync"}).status, 0);
  struct Case {
    std::string repository, path, branch, config, log;
  };
  const Case cases[] = {
      {"a", "a", "main", "pull.rebase true", "mine\na2\n"},
      {"b", "sub/b", "develop", "branch.develop.rebase true", "mine\nb2\n"},
      {"c", "c", "main", "", "Merge branch 'main' of "},
  };
  for (const auto& c : cases) {
    sh("cd work/" + c.path + " && echo mine > mine && git add mine && git commit -qm mine" +
       (c.config.empty() ? "" : " && git config " + c.config));
    pushTo(c.repository, c.branch, c.repository + "2");
  }
  auto sync = gorv({"sync", "--skip-manifest-update"});
  EXPECT_EQ(sync.out, allSynced());
  for (const auto& c : cases) {
    std::string log = sh("git -C work/" + c.path + " log --first-parent --format=%s -2");
    EXPECT_EQ(log.rfind(c.log, 0), 0u) << c.repository << "\n" << log;
  }
  // pull.ff=only is a strategy too: git refuses, and says why.
  sh("cd work/a && git config --unset pull.rebase && git config pull.ff only && "
     "git commit -q --allow-empty -m again");
  pushTo("a", "main", "a3");
  auto refused = gorv({"sync", "--skip-manifest-update"});
  EXPECT_EQ(refused.out.substr(0, refused.out.find(synced("b", remote("b")))),
            errorLine("Failed to pull " + hb("a") + " from " + hb(remote("a")) + ".") +
                "  fatal: Not possible to fast-forward, aborting.\n");
}

// -h and --help given to each or a git command show gorv's help for it and
// run nothing, set up or not; git's own help is reached after a --.
TEST_F(WorkdirE2E, HelpOfPassThroughCommandsRunsNothing) {
  ASSERT_EQ(gorv({"sync"}).status, 0);
  GorvEnv fresh;
  auto each = gorv({"each"});
  for (const std::vector<std::string>& args : {std::vector<std::string>{"status", "--help"},
                                               {"status", "-s", "-h"},
                                               {"log", "-j", "2", "--help"},
                                               {"git", "status", "--help"},
                                               {"each", "--help"},
                                               {"each", "-j", "2", "-h"}}) {
    std::string name = args[0] == "git" ? args[1] : args[0];
    for (const auto& [r, where] :
         {std::pair{gorv(args), "working directory"}, std::pair{fresh.run(args), "before setup"}}) {
      EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << " " << where;
      EXPECT_EQ(r.out.find("Running the command"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("has not been set up"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "") << args[0] << " " << where;
      if (name == "each") {
        EXPECT_EQ(r.out, each.out) << where;
      } else {
        EXPECT_EQ(r.out.rfind("Run git " + name + " in the folder of every repository", 0), 0u)
            << r.out;
        EXPECT_NE(r.out.find("gorv " + name + " -- --help"), std::string::npos) << r.out;
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(fresh.path(".gorv")));
  // git's own help after a "--": once, with nothing set up and outside a
  // working directory too.
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++n;
    }
    return n;
  };
  for (const auto& [r, where] :
       {std::pair{gorv({"status", "--", "-h"}), "working directory"},
        std::pair{fresh.run({"status", "--", "-h"}), "before setup"},
        std::pair{gorv({"log", "-j", "2", "--", "-h"}, env.home()), "outside"}}) {
    EXPECT_EQ(count(r.out + r.err, "usage: git "), 1u) << where << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("Running the command"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("has not been set up"), std::string::npos) << r.out;
  }
  env.extraEnv["MANPAGER"] = "cat";
  env.extraEnv["PAGER"] = "cat";
  auto own = gorv({"status", "--", "--help"});
  EXPECT_EQ(own.out.find("Running the command"), std::string::npos) << own.out;
  EXPECT_EQ(own.out.find("Run git status in the folder"), std::string::npos) << own.out;
  EXPECT_FALSE(std::filesystem::exists(fresh.path(".gorv")));
  // help <git command> and <git command> --help: one text.
  for (const char* name : {"status", "fetch", "diff"}) {
    auto help = fresh.run({"help", name});
    EXPECT_EQ(help.out, fresh.run({name, "--help"}).out) << name;
    EXPECT_EQ(help.out.rfind(std::string("Run git ") + name + " in the folder", 0), 0u) << help.out;
  }
  // The git commands have a group of their own in gorv's help.
  auto help = fresh.run({"--help"});
  // In the column of the other commands, after the longest name.
  std::string column(std::string("multi-repo-code-review").size() + 1, ' ');
  EXPECT_NE(help.out.find("\n\nGit Commands (run in every repository):\n  add" + column.substr(3) +
                          "Run git add in every repository\n"),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("\n  status" + column.substr(6) + "Run git status in every repository\n"),
            std::string::npos);
  EXPECT_NE(help.out.find("\n  git" + column.substr(3) +
                          "Run a git command against all the project's repositories\n"),
            std::string::npos);
}

// A "--" in front ends gorv's part and does not reach git; --exit-code (or
// persistent.exit_code) ends with status 1 when any repository failed.
TEST_F(WorkdirE2E, DoubleDashReachesGitAndExitCodeCountsFailures) {
  ASSERT_EQ(gorv({"sync"}).status, 0);
  writeText(work("a/new"), "x");
  auto shortStatus = gorv({"status", "--", "--short"});
  EXPECT_EQ(shortStatus.status, 0);
  EXPECT_NE(shortStatus.out.find("\n?? new\n"), std::string::npos) << shortStatus.out;
  EXPECT_EQ(shortStatus.out.find("On branch"), std::string::npos) << shortStatus.out;
  EXPECT_EQ(gorv({"git", "status", "--", "--short"}).out, shortStatus.out);
  auto fetch = gorv({"fetch", "--", "--jobs", "4"});
  EXPECT_EQ(fetch.status, 0);
  EXPECT_EQ(fetch.out.find("Command failed."), std::string::npos) << fetch.out;
  EXPECT_EQ(fetch.err, "");

  writeText(work("c/.fail"), "");
  std::string line = "test ! -e .fail";
  auto plain = gorv({"each", line});
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.out.find(errorLine("Command failed.")), std::string::npos) << plain.out;
  std::string counted = plain.out + errorLine("1 of 3 repositories failed.");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"each", "--exit-code", line},
        {"each", "-j", "4", "--exit-code", "--", line},
        {"each", "--exit-code", "-j4", line}}) {
    auto r = gorv(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.out, counted) << args[1];
  }
  auto fine = gorv({"status", "--exit-code", "--short"});
  EXPECT_EQ(fine.status, 0);
  EXPECT_NE(fine.out.find("\n?? .fail\n"), std::string::npos) << fine.out;
  EXPECT_EQ(fine.out.find("repositories failed"), std::string::npos) << fine.out;
  // git diff's own --exit-code says what gorv's asks: it reaches git too.
  writeText(work("a/file"), "changed\n");
  auto diff = gorv({"diff", "--exit-code", "--stat"});
  EXPECT_EQ(diff.status, 1);
  EXPECT_NE(diff.out.find("1 file changed"), std::string::npos) << diff.out;
  EXPECT_EQ(diff.out.substr(diff.out.size() - errorLine("1 of 3 repositories failed.").size()),
            errorLine("1 of 3 repositories failed."));
  EXPECT_EQ(gorv({"diff", "--stat"}).status, 0);

  // sync: a repository whose remote is gone.
  auto list = repos;
  list.push_back({"gone", "gone", env.path("remotes/gone.git"), "", "main"});
  writeLocalManifest(list);
  auto sync = gorv({"sync", "--skip-manifest-update", "-j", "1"});
  EXPECT_EQ(sync.status, 0);
  for (const char* jobs : {"1", "4"}) {
    auto r = gorv({"sync", "--skip-manifest-update", "--exit-code", "-j", jobs});
    EXPECT_EQ(r.status, 1) << jobs;
    EXPECT_EQ(r.out, sync.out + errorLine("1 of 4 repositories failed.")) << jobs;
  }
  // The same from the configuration.
  writeText(work(".gorv/cli/config.json"), "{\"persistent\": {\"exit_code\": true}}");
  auto configured = gorv({"sync", "--skip-manifest-update", "-j", "1"});
  EXPECT_EQ(configured.status, 1);
  EXPECT_EQ(configured.out, sync.out + errorLine("1 of 4 repositories failed."));
  EXPECT_EQ(gorv({"each", line}).status, 1);
  EXPECT_NE(gorv({"config", "show"}).out.find("\"exit_code\": true"), std::string::npos);
}

// The notice under a failure line is git's reason (its error, with the
// files it names) or what the clone's state means, not git's closing line.
TEST_F(WorkdirE2E, FailuresSayWhyAndWhatToDo) {
  ASSERT_EQ(gorv({"sync"}).status, 0);
  std::string pullA = errorLine("Failed to pull " + hb("a") + " from " + hb(remote("a")) + ".");
  std::string rest = synced("b", remote("b")) + synced("c", remote("c"));
  auto expectSync = [&](const std::string& lines, const std::string& what) {
    for (const char* jobs : {"1", "4"}) {
      auto r = gorv({"sync", "--skip-manifest-update", "-j", jobs});
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(r.out, lines + rest) << what << " -j " << jobs;
    }
  };
  // Local changes to a file the remote changes too, and more untracked
  // files than are named.
  pushTo("a", "main", "a2");
  sh("cd work/a && echo mine > file");
  expectSync(pullA +
                 "  error: Your local changes to the following files would be overwritten by "
                 "merge: file\n",
             "dirty");
  sh("cd work/a && git checkout -q -- file && cd ../../seeds/a && for f in n1 n2 n3 n4 n5; do "
     "echo $f > $f; done && git add . && git commit -qm new && git push -q origin main && cd "
     "../../work/a && for f in n1 n2 n3 n4 n5; do echo mine > $f; done");
  expectSync(pullA +
                 "  error: The following untracked working tree files would be overwritten by "
                 "merge: n1, n2, n3 and 2 more\n",
             "untracked");
  sh("cd work/a && rm n1 n2 n3 n4 n5 && git pull -q --no-rebase origin main");

  // A detached HEAD, and a rebase stopped at a conflict: fetched, not pulled.
  sh("git -C work/a checkout -q --detach");
  expectSync(errorLine("Fetched " + hb("a") +
                       ", not pulled: its HEAD is detached (no branch checked out).") +
                 "  Check out a branch there (" + hb("git switch <branch>") +
                 ") to have it pulled.\n",
             "detached");
  sh("git -C work/a checkout -q main && cd work/a && echo mine > file && git commit -qam mine");
  pushTo("a", "main", "a3");
  sh("cd work/a && ! git pull -q --rebase origin main >/dev/null 2>&1");
  expectSync(
      errorLine("Fetched " + hb("a") + ", not pulled: a rebase is in progress in its clone.") +
          "  Finish it there with " + hb("git rebase --continue") + " or " +
          hb("git rebase --abort") + ", then sync again.\n",
      "rebase");
}

// A path the system cannot take, by one name longer than NAME_MAX or by its
// whole length beyond PATH_MAX: every command says the system's reason.
TEST_F(WorkdirE2E, APathTooLongForTheSystemSaysSo) {
  std::string longName(300, 'x');
  std::string deep = "deep";
  for (int i = 0; i < 17; ++i) {
    deep += "/" + std::string(250, 'y');
  }
  for (const auto& path : {"deep/" + longName, deep}) {
    SCOPED_TRACE(path.size());
    writeLocalManifest({repos[0], {"longname", path, remote("c"), "", "main"}});
    for (const char* jobs : {"1", "4"}) {
      auto r = gorv({"sync", "--skip-manifest-update", "-j", jobs});
      EXPECT_EQ(r.status, 0);
      ASSERT_EQ(r.out.rfind(synced("a", remote("a")), 0), 0u) << r.out;
      std::string failure = r.out.substr(synced("a", remote("a")).size());
      EXPECT_TRUE(failure.starts_with(errorLine("Failed to sync " + hb("longname") + ".") +
                                      "  File name too long: ") ||
                  failure.starts_with(errorLine("Failed to clone " + hb("longname") + " from " +
                                                hb(remote("c")) + ".") +
                                      "  File name too long: "))
          << "-j " << jobs << ": " << failure;
    }

    auto each = gorv({"each", "true"});
    EXPECT_EQ(each.status, 0);
    EXPECT_TRUE(each.out.ends_with(
        "  " + hb("Running the command for longname.") + "\nThe directory " + work(path) +
        " of longname cannot be entered: File name too long.\n" + errorLine("Command failed.")))
        << each.out;
    EXPECT_EQ(each.out.find("exec:"), std::string::npos) << each.out;

    env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
    auto overview = gorv({"overview"});
    env.extraEnv.erase("GORV_CLI_NO_COLORS");
    EXPECT_EQ(overview.status, 0);
    EXPECT_TRUE(overview.out.ends_with("longname  (unreadable: File name too long)\n"))
        << overview.out;
  }
}

// Waits until the file exists; false after ten seconds.
bool appears(const std::string& file) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Ctrl-C with one job: the command running gets it from the terminal, its
// repository still gets its lines, and no repository after it is started.
TEST_F(WorkdirE2E, CtrlCWithOneJobShowsTheRepositoryItStopped) {
  ASSERT_EQ(gorv({"sync"}).status, 0);
  PtySession session(gorvBinary(), {"each", "-j", "1", "touch \"$HOME/ran-${PWD##*/}\"; sleep 60"},
                     work(), env.env());
  ASSERT_TRUE(appears(env.path("ran-a"))) << session.output();
  session.send(PtySession::CtrlC);
  EXPECT_EQ(session.wait(), 130);
  std::string shown = session.output();
  size_t running = shown.find("Running the command for a.");
  ASSERT_NE(running, std::string::npos) << shown;
  EXPECT_NE(shown.find("Command failed.", running), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Running the command for b."), std::string::npos) << shown;
  EXPECT_FALSE(std::filesystem::exists(env.path("ran-b")));
}

// Ctrl-C while git checks out a pull leaves the work tree half updated: the
// stop names the clone, and so does the next sync's failure for it, until a
// sync of it succeeds.
TEST_F(WorkdirE2E, AnUpdateInterruptedMidCheckoutIsNamedByTheNextSync) {
  sh("cd seeds/a && git checkout -q main && echo 'slow.txt filter=slow' > .gitattributes && echo 1 "
     "> a.txt && echo 1 > slow.txt && git add . && git commit -qm slow && git push -q origin main");
  ASSERT_EQ(gorv({"sync"}).status, 0);
  std::string gitconfig = readText(env.path(".gitconfig"));
  std::string mark = work("a/.git/gorv-interrupted-update");
  std::string advice = ": run " + hb("git status") + " in " + hb(work("a")) +
                       " to see what it left (" + hb("git checkout -- .") +
                       " puts the files back).";
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    // Checking out slow.txt waits: a.txt, before it, is updated already.
    std::string content = std::string("next-") + jobs;
    sh("cd seeds/a && echo " + content + " > a.txt && echo " + content +
       " > slow.txt && git commit -qam next && git push -q origin main");
    std::filesystem::remove(env.path("smudging"));
    writeText(env.path(".gitconfig"), gitconfig + "[filter \"slow\"]\n\tsmudge = touch " +
                                          env.path("smudging") + " && sleep 60 && cat\n");
    {
      PtySession session(gorvBinary(), {"sync", "--skip-manifest-update", "-j", jobs}, work(),
                         env.env());
      ASSERT_TRUE(appears(env.path("smudging"))) << session.output();
      session.send(PtySession::CtrlC);
      EXPECT_EQ(session.wait(), 130);
      EXPECT_NE(session.output().find(hb("a") + " was interrupted mid-update" + advice),
                std::string::npos)
          << session.output();
    }
    writeText(env.path(".gitconfig"), gitconfig);
    EXPECT_TRUE(std::filesystem::exists(mark));

    auto next = gorv({"sync", "--skip-manifest-update", "-j", jobs});
    EXPECT_EQ(next.status, 0);
    EXPECT_NE(
        next.out.find(" " + hb("a") + " from " + hb(remote("a")) + ".\n" +
                      "  An earlier sync was interrupted while it updated " + hb("a") + advice +
                      "\n  error: Your local changes to the following files would "
                      "be overwritten by merge: a.txt\n"),
        std::string::npos)
        << next.out;
    EXPECT_TRUE(std::filesystem::exists(mark));

    // Put back as told, the clone syncs and the mark goes.
    sh("cd work/a && git checkout -- .");
    auto mended = gorv({"sync", "--skip-manifest-update", "-j", jobs});
    EXPECT_EQ(mended.status, 0);
    EXPECT_EQ(mended.out, allSynced()) << mended.out;
    EXPECT_FALSE(std::filesystem::exists(mark));
    EXPECT_EQ(readText(work("a/a.txt")), content + "\n");
  }
}

TEST_F(WorkdirE2E, CloneWithoutDefaultBranchStaysOnTheRemoteDefault) {
  writeLocalManifest({{"a", "a", remote("a"), "", ""}});
  auto r = gorv({"sync", "--skip-manifest-update"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, synced("a", remote("a")));
  EXPECT_EQ(branchOf("a"), "main\n");
}

TEST_F(WorkdirE2E, PullTakesTheBranchNotARefEndingTheSame) {
  ASSERT_EQ(gorv({"sync"}).status, 0);
  // A local-only branch "fix", and a remote branch "hot/fix" whose name ends the same.
  sh("git -C work/a checkout -qb fix && cd seeds/a && git push -q origin "
     "develop:refs/heads/hot/fix");
  auto r = gorv({"sync", "--skip-manifest-update"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, allSynced(notOnOrigin("fix")));
  EXPECT_EQ(readText(work("a/file")), "a\n");
  EXPECT_EQ(sh("git -C work/a log --format=%s"), "first\n");
}

TEST_F(WorkdirE2E, SyncAndManifestDownloadMergeDivergedBranches) {
  ASSERT_EQ(gorv({"sync"}).status, 0);
  sh("cd work/a && echo mine > mine && git add mine && git commit -qm mine");
  pushTo("a", "main", "a2");
  sh("cd work/.gorv/cli/manifest && echo mine > mine && git add mine && git commit -qm mine");
  publishManifest(manifestJson(repos) + " ");
  auto sync = gorv({"sync", "--skip-manifest-update"});
  EXPECT_EQ(sync.status, 0);
  EXPECT_EQ(sync.out.rfind(synced("a", remote("a")), 0), 0u) << sync.out;
  EXPECT_EQ(readText(work("a/file")), "a2\n");
  EXPECT_EQ(readText(work("a/mine")), "mine\n");

  auto download = gorv({"manifest", "download"});
  EXPECT_EQ(download.status, 0) << download.out;
  EXPECT_EQ(readText(work(".gorv/cli/manifest/manifest.json")), manifestJson(repos) + " ");
  EXPECT_TRUE(std::filesystem::exists(work(".gorv/cli/manifest/mine")));
}

TEST_F(WorkdirE2E, OutsideAWorkingDirectory) {
  for (auto args : {std::vector<std::string>{"sync"},
                    {"scope", "show"},
                    {"manifest", "show"},
                    {"overview"},
                    {"overview", "--json"},
                    {"scope", "show", "--json"},
                    {"status"},
                    {"fetch"},
                    {"git", "log", "-1"},
                    {"each", "true"},
                    {"each", "-j", "4", "--exit-code", "true"}}) {
    auto r = gorv(args, env.home());
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, errorLine("Local working directory not found. Run " + hb("gorv init") +
                               " to create one."));
  }
}

TEST_F(WorkdirE2E, SyncNeedsASession) {
  writeText(env.path(".gorv/cli/api_keys.json"), "[]");
  auto r = gorv({"sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, errorLine("Failed to find an active session. Run " + hb("gorv login") +
                             " to create one."));
}

// ---- overview and scope show --json ----

// A clone in every state the overview tells apart, made from the three remotes.
class OverviewE2E : public WorkdirE2E {
 protected:
  void SetUp() override {
    WorkdirE2E::SetUp();
    repos = {{"sync", "sync", remote("a"), "", "main"},
             {"ahead", "ahead", remote("a"), "", "main"},
             {"behind", "behind", remote("b"), "", "develop"},
             {"diverged", "x/diverged", remote("b"), "", "develop"},
             {"topic", "topic", remote("c"), "", "main"},
             {"detached", "detached", remote("c"), "", "main"},
             {"dirty", "dirty", remote("a"), "", "main"},
             {"plain", "plain", remote("a"), "", "main"},
             {"missing", "missing", remote("c"), "", "main"}};
    writeLocalManifest(repos);
    EXPECT_EQ(gorv({"sync", "--skip-manifest-update"}).status, 0);
    sh("cd work && git -C ahead commit -q --allow-empty -m mine"
       " && git -C behind reset -q --hard HEAD~1"
       " && git -C x/diverged reset -q --hard HEAD~1 && git -C x/diverged commit -q --allow-empty "
       "-m mine"
       " && git -C topic checkout -qb topic"
       " && git -C detached checkout -q --detach"
       " && echo staged > dirty/file && git -C dirty add file && echo unstaged > dirty/file"
       " && touch dirty/new"
       " && rm -rf plain missing && mkdir plain");
    detachedAt = sh("git -C work/detached rev-parse HEAD").substr(0, 40);
  }

  void checkJson();
  void checkColours();

  std::string detachedAt;
};

// One test over one set of clones: making them is the slow part.
TEST_F(OverviewE2E, LinesColoursJsonAndScopeForEveryState) {
  checkJson();
  checkColours();
  env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
  auto r = gorv({"overview"}, work("x"));
  EXPECT_EQ(r.status, 0);
  std::string detached = "(detached at " + detachedAt.substr(0, 7) + ")";
  EXPECT_EQ(r.out,
            "sync      main                           =\n"
            "ahead     main                           ↑1\n"
            "behind    develop                        ↓1\n"
            "diverged  develop                        ↑1↓1\n"
            "topic     topic                          -\n"
            "detached  " +
                detached + "          -\n" +
                "dirty     main                           =     +*?\n"
                "plain     (unreadable: not a git clone)\n"
                "missing   (not cloned)\n")
      << r.out;

  // The scope narrows the lines; the columns fit what is shown.
  ASSERT_EQ(gorv({"scope", "set", "-r", "diverged,sync"}).status, 0);
  auto scoped = gorv({"overview"});
  EXPECT_EQ(scoped.out,
            "sync      main     =\n"
            "diverged  develop  ↑1↓1\n");
  auto scopedJson = nlohmann::json::parse(gorv({"overview", "--json"}).out)["repositories"];
  ASSERT_EQ(scopedJson.size(), 2u);
  EXPECT_EQ(scopedJson[1]["short_name"], "diverged");
}

void OverviewE2E::checkColours() {
  auto coloured = gorv({"overview"});
  ASSERT_EQ(coloured.status, 0);
  auto sgr = [](const std::string& code, const std::string& text) {
    return "\x1b[0;38;5;" + code + "m" + text + "\x1b[0m";
  };
  std::string detached = "(detached at " + detachedAt.substr(0, 7) + ")";
  struct Case {
    std::string name, branch, tracking, colour;
  };
  for (const auto& c : std::vector<Case>{{"sync", "main", "=", "34"},
                                         {"ahead", "main", "↑1", "33"},
                                         {"behind", "develop", "↓1", "208"},
                                         {"diverged", "develop", "↑1↓1", "160"},
                                         {"topic", "topic", "-", "245"},
                                         {"detached", detached, "-", "245"},
                                         {"dirty", "main", "=", "34"}}) {
    auto at = coloured.out.find("\n" + c.name + " ");
    if (c.name == "sync") {
      at = 0;
    }
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << coloured.out;
    std::string line = coloured.out.substr(at, coloured.out.find('\n', at + 1) - at);
    EXPECT_NE(line.find(sgr(c.colour, c.branch)), std::string::npos) << c.name << ": " << line;
    EXPECT_NE(line.find(sgr(c.colour, c.tracking)), std::string::npos) << c.name << ": " << line;
  }
  EXPECT_NE(coloured.out.find(sgr("245", "(not cloned)")), std::string::npos);
  EXPECT_NE(coloured.out.find(sgr("160", "(unreadable: not a git clone)")), std::string::npos);

  env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
  EXPECT_EQ(gorv({"overview"}).out.find('\x1b'), std::string::npos);
  env.extraEnv.erase("GORV_CLI_NO_COLORS");
}

void OverviewE2E::checkJson() {
  auto r = gorv({"overview", "--json"});  // colours on: the document has none
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  auto document = nlohmann::json::parse(r.out);
  ASSERT_EQ(document.size(), 1u);
  const auto& list = document["repositories"];
  ASSERT_EQ(list.size(), repos.size());
  using nlohmann::json;
  auto expected = [&](const std::string& name, const std::string& path, bool cloned,
                      const std::string& state, json branch, bool detached, json upstream,
                      json ahead, json behind, int staged, int unstaged, int untracked,
                      json error) {
    return json{{"short_name", name},   {"path", path},         {"cloned", cloned},
                {"state", state},       {"branch", branch},     {"detached", detached},
                {"upstream", upstream}, {"ahead", ahead},       {"behind", behind},
                {"staged", staged},     {"unstaged", unstaged}, {"untracked", untracked},
                {"error", error}};
  };
  std::vector<json> want = {
      expected("sync", "sync", true, "in_sync", "main", false, "origin/main", 0, 0, 0, 0, 0,
               nullptr),
      expected("ahead", "ahead", true, "ahead", "main", false, "origin/main", 1, 0, 0, 0, 0,
               nullptr),
      expected("behind", "behind", true, "behind", "develop", false, "origin/develop", 0, 1, 0, 0,
               0, nullptr),
      expected("diverged", "x/diverged", true, "diverged", "develop", false, "origin/develop", 1, 1,
               0, 0, 0, nullptr),
      expected("topic", "topic", true, "no_upstream", "topic", false, nullptr, nullptr, nullptr, 0,
               0, 0, nullptr),
      expected("detached", "detached", true, "detached", nullptr, true, nullptr, nullptr, nullptr,
               0, 0, 0, nullptr),
      expected("dirty", "dirty", true, "in_sync", "main", false, "origin/main", 0, 0, 1, 1, 1,
               nullptr),
      expected("plain", "plain", true, "error", nullptr, false, nullptr, nullptr, nullptr, 0, 0, 0,
               "not a git clone"),
      expected("missing", "missing", false, "not_cloned", nullptr, false, nullptr, nullptr, nullptr,
               0, 0, 0, nullptr),
  };
  for (size_t i = 0; i < want.size(); ++i) {
    json got = list[i];
    // The checked-out commit is checked apart: it differs from run to run.
    ASSERT_TRUE(got.contains("head")) << got.dump();
    json head = got["head"];
    got.erase("head");
    EXPECT_EQ(got, want[i]) << i;
    if (want[i]["cloned"] == true && want[i]["state"] != "error") {
      EXPECT_TRUE(head.is_string() && head.get<std::string>().size() == 40) << head;
    } else {
      EXPECT_TRUE(head.is_null()) << head;
    }
  }
  EXPECT_EQ(list[5]["head"], detachedAt);
}

TEST_F(WorkdirE2E, ScopeShowJsonIsAlwaysAList) {
  auto unset = gorv({"scope", "show", "--json"});
  EXPECT_EQ(unset.status, 0);
  EXPECT_EQ(nlohmann::json::parse(unset.out), nlohmann::json::parse(R"({"repositories": []})"));

  ASSERT_EQ(gorv({"scope", "set", "-r", "c,a"}).status, 0);
  auto set = gorv({"scope", "show", "--json", "--long"});
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(nlohmann::json::parse(set.out),
            nlohmann::json::parse(R"({"repositories": [{"short_name": "c", "uuid": "u-c"},
                                                       {"short_name": "a", "uuid": "u-a"}]})"));

  auto raw = gorv({"scope", "show", "--json", "--raw"});
  EXPECT_EQ(raw.status, 1);
  EXPECT_EQ(raw.out, errorLine("The flags --json and --raw cannot be used together."));

  ASSERT_EQ(gorv({"scope", "unset"}).status, 0);
  EXPECT_EQ(nlohmann::json::parse(gorv({"scope", "show", "--json"}).out)["repositories"],
            nlohmann::json::array());
}

}  // namespace
}  // namespace gorv::test
