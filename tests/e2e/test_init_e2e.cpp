// gorv init, by clone URL and from the server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/gorv.hpp"
#include "support/stand_in.hpp"

namespace gorv::test {
namespace {

// Removes newlines and spaces from the end, so git's "url\n" becomes "url". Blanks at the front
// and other white space such as tabs stay. Text made of blanks alone gives an empty string, which
// the caller has to check for.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// googletest builds a new fixture for each test, so every test has its own server, home folder and
// empty working directory. The tests run the built binary inside work and then read what it left
// under work/.gorv. State changed in the server or the environment cannot reach another test.
class InitE2E : public ::testing::Test {
 protected:
  // Signs alice in first, which is why the init calls below pass no user or password. A failed
  // assertion here makes googletest skip the test body, so a broken set-up shows up once and not
  // as a string of later errors.
  void SetUp() override {
    auto r =
        env.run({"setup", "-i", server.url(), "-c", "acme", "-u", "alice", "-p", "alice-pass-1"});
    ASSERT_EQ(r.status, 0) << r.out;
    work = env.path("work");
    makeDirs(work);
  }
  // Used with a git that cannot start, so nothing is ever cloned from this path.
  std::string manifestUrl() const { return server.dataDir() + "/"; }

  StandIn server;
  GorvEnv env;
  std::string work;
};

TEST_F(InitE2E, FromTheServerWithFlagsAsksNothing) {
  server.clearRequests();
  auto r =
      env.run({"init", "-i", server.url(), "-c", "acme", "-p", "demo", "-r", "manifest"}, work);
  ASSERT_EQ(r.status, 0) << r.out;
  // Comparing the whole output is what proves that nothing was asked: a question would add text to
  // it.
  EXPECT_EQ(r.out, "  Initializing a local working directory.\n" +
                       successLine("Local working directory initialized successfully.") + "  Run " +
                       hb("gorv config edit --local") +
                       " to edit the local configuration file.\n  Run " + hb("gorv manifest edit") +
                       " to edit the manifest file.\n");
  // The instance, company, project and repository given as flags are not written to the local
  // configuration. Compare the init by URL below, where --ref and --filename are.
  EXPECT_EQ(readText(work + "/.gorv/cli/config.json"), "{}");
  auto manifest = nlohmann::json::parse(readText(work + "/.gorv/cli/manifest/manifest.json"));
  EXPECT_EQ(manifest["project"]["short_name"], "demo");

  // The working directory is found from below, and sync clones its repositories.
  makeDirs(work + "/deep/er");
  // Started two folders below the root, so the command has to search upwards to find .gorv.
  auto shown = env.run({"manifest", "show"}, work + "/deep/er");
  EXPECT_EQ(shown.status, 0) << shown.out;
  auto sync = env.run({"sync"}, work);
  EXPECT_EQ(sync.status, 0) << sync.out;
  EXPECT_TRUE(std::filesystem::exists(work + "/app/README.md")) << sync.out;
}

TEST_F(InitE2E, ByCloneUrlNeedsNoServer) {
  // The manifest repository's clone URL, as a first init from the server recorded it.
  std::string first = env.path("first");
  makeDirs(first);
  ASSERT_EQ(
      env.run({"init", "-i", server.url(), "-c", "acme", "-p", "demo", "-r", "manifest"}, first)
          .status,
      0);
  ProcessOptions git;
  git.cwd = first + "/.gorv/cli/manifest";
  // Asks the finished clone for its origin instead of building the URL here, so the test keeps
  // working if the form of the URL changes. git ends its answer with a newline, which would
  // otherwise become part of the argument.
  std::string url =
      trimmed(runProcess(findProgram("git"), {"remote", "get-url", "origin"}, git).out);
  ASSERT_FALSE(url.empty());
  // From here on a call to the server would fail, so the success of the next init shows that it
  // makes do with the URL.
  server.stop();
  auto r = env.run({"init", url, "--ref", "master", "--filename", "manifest.json"}, work);
  ASSERT_EQ(r.status, 0) << r.out;
  // Compared byte for byte, indentation and the missing final newline included.
  EXPECT_EQ(readText(work + "/.gorv/cli/config.json"),
            "{\n  \"manifest\": {\n    \"filename\": \"manifest.json\",\n    \"ref\": "
            "\"master\"\n  }\n}");
  EXPECT_TRUE(std::filesystem::exists(work + "/.gorv/cli/manifest/manifest.json"));

  // Started inside .gorv itself. The message must still name its parent, work, as the existing
  // working directory.
  auto again = env.run({"init", url}, work + "/.gorv");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out,
            "  Initializing a local working directory.\n" +
                errorLine("Local working directory already exists under " + hb(work) + "."));
}

// The home folder already holds the global .gorv. The refusal has to come before any clone, or the
// output would speak of the missing repository "/nowhere" instead.
TEST_F(InitE2E, RefusesTheGlobalDirectory) {
  auto r = env.run({"init", "/nowhere"}, env.home());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "  Initializing a local working directory.\n" +
                       errorLine("Global and local working directories cannot be set to the "
                                 "same location."));
}

TEST_F(InitE2E, FailureRemovesOnlyWhatTheRunCreated) {
  auto fresh = env.run({"init", env.path("no-such-repo.git")}, work);
  EXPECT_EQ(fresh.status, 1);
  EXPECT_NE(fresh.out.find(errorLine("Failed to initialize a manifest repository. Failed to clone "
                                     "manifest repository.")),
            std::string::npos)
      << fresh.out;
  // .gorv did not exist before this run, so the whole folder has to go again.
  EXPECT_FALSE(std::filesystem::exists(work + "/.gorv"));

  // A .gorv folder that was there before keeps its other contents.
  writeText(work + "/.gorv/notes.txt", "mine");
  writeText(work + "/.gorv/cli/config.json", "{\"persistent\": {}}");
  // The second run starts with a .gorv that has a configuration but no manifest. Both files must
  // keep their exact contents, while the manifest folder that the run would have added must not
  // remain.
  auto kept = env.run({"init", env.path("no-such-repo.git")}, work);
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(readText(work + "/.gorv/notes.txt"), "mine");
  EXPECT_EQ(readText(work + "/.gorv/cli/config.json"), "{\"persistent\": {}}");
  EXPECT_FALSE(std::filesystem::exists(work + "/.gorv/cli/manifest"));
}

// A clone that fails says why under the failure: git's reason, or the
// system's when git is on PATH but cannot be started.
TEST_F(InitE2E, AFailedCloneSaysWhy) {
  // Both failures below share these two lines, so the checks can concentrate on the reason that
  // follows them.
  const std::string failed =
      "  Initializing a local working directory.\n" +
      errorLine("Failed to initialize a manifest repository. Failed to clone manifest repository.");
  auto missing = env.run({"init", env.path("no-such-repo.git")}, work);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out,
            failed + "  fatal: repository '" + env.path("no-such-repo.git") + "' does not exist\n");

  // Found by the check before anything runs, but its interpreter is gone.
  writeText(env.path("bin/git"), "#!/nonexistent/interpreter\n");
  // Without the execute bit a search of PATH would pass over this file, and the real git further
  // along would be used.
  chmod(env.path("bin/git").c_str(), 0755);
  // The folder goes in front, so the broken git is found first, while the other programs remain
  // reachable.
  env.extraEnv["PATH"] = env.path("bin") + ":" + std::getenv("PATH");
  auto broken = env.run({"init", manifestUrl()}, work);
  EXPECT_EQ(broken.status, 1);
  // The shell that starts it says why.
  EXPECT_TRUE(broken.out.starts_with(failed + "  ")) << broken.out;
  EXPECT_TRUE(
      broken.out.ends_with(env.path("bin/git") + ": cannot execute: required file not found\n"))
      << broken.out;
  EXPECT_FALSE(std::filesystem::exists(work + "/.gorv"));
}

TEST_F(InitE2E, RefusesTheGlobalDirectoryUnderAnyName) {
  // Read before the attempts, to prove afterwards that a refused init did not touch the global
  // configuration.
  std::string global = readText(env.path(".gorv/cli/config.json"));
  ASSERT_EQ(symlink(env.home().c_str(), env.path("link-to-home").c_str()), 0);
  std::string parent = env.home().substr(0, env.home().rfind('/'));
  // For a home of "/tmp/t1" the parent is "/tmp" and the result is "../t1". The command runs
  // inside the home folder, so this path leads back to it.
  std::string relative = ".." + env.home().substr(parent.size());
  // The root as typed: with a trailing slash, through a link, relative.
  for (const std::string& root : {env.home() + "/", env.path("link-to-home"), relative}) {
    env.cliRoot = root;
    env.cliRootSet = true;
    auto r = env.run({"init", env.path("no-such-repo.git")}, env.home());
    EXPECT_EQ(r.status, 1) << root;
    EXPECT_EQ(r.out, "  Initializing a local working directory.\n" +
                         errorLine("Global and local working directories cannot be set to the "
                                   "same location."))
        << root;
    EXPECT_EQ(readText(env.path(".gorv/cli/config.json")), global) << root;
  }
}

// Looks at the direct entries of the folder and not below them. The folder must exist, because the
// iterator throws otherwise.
bool hasStagingLeftovers(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".gorv.init-")) {
      return true;
    }
  }
  return false;
}

TEST_F(InitE2E, InterruptedRunLeavesNothingOrAWorkingDirectory) {
  // A manifest repository to clone, and a git that stops in the clone until killed.
  makeDirs(env.path("repos"));
  // Makes a bare repository with one commit on master that holds an empty manifest. The redirect
  // hides git's warning about cloning an empty repository.
  ASSERT_EQ(runScript("git init -q --bare manifest.git && git clone -q manifest.git seed "
                      "2>/dev/null && cd seed && echo '{}' > manifest.json && git add . && "
                      "git commit -qm m && git push -q origin HEAD:master",
                      env.path("repos"))
                .status,
            0);
  std::string url = env.path("repos/manifest.git");
  std::string bin = env.path("slow-bin");
  makeDirs(bin);
  // For a clone, the script writes its process id to a temporary file and renames it, so the
  // marker never appears half written. exec keeps that id, so the marker names the sleeping
  // process itself. Other git commands go to the real program by its full path, since a search of
  // PATH would find this script again.
  writeText(bin + "/git",
            "#!/bin/sh\nif [ \"$1\" = clone ]; then echo $$ > \"$MARK.tmp\"; mv \"$MARK.tmp\" "
            "\"$MARK\"; exec sleep 60; fi\nexec " +
                findProgram("git") + " \"$@\"\n");
  chmod((bin + "/git").c_str(), 0755);

  // SIGKILL comes last because the folder it leaves behind is what the run after the loop has to
  // clear away.
  for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
    std::string mark = env.path("clone-" + std::to_string(sig) + ".pid");
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : env.env()) {
      envStrings.push_back(key + "=" + value);
    }
    envStrings.push_back("PATH=" + bin + ":" + std::getenv("PATH"));
    envStrings.push_back("MARK=" + mark);
    appendSanitizerOptions(envStrings);
    // The arguments and environment are prepared before the fork, so the child has little more to
    // do than redirect, change folder and start the program.
    PreparedExec exec(gorvBinary(), {"init", url}, std::move(envStrings));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      // Without a terminal or other input on standard input, the run cannot stop to wait for an
      // answer.
      dup2(devnull, 0);
      dup2(devnull, 1);
      if (chdir(work.c_str()) != 0) {
        // _exit leaves at once, without running the exit handlers that the child inherited from
        // the test program.
        _exit(127);
      }
      exec.run();
    }
    // Waits up to 1000 times 10 ms, about 10 seconds. Once the marker exists the run is known to
    // be in the middle of its clone, which a fixed delay could not promise.
    for (int i = 0; i < 1000 && !std::filesystem::exists(mark); ++i) {
      usleep(10000);
    }
    ASSERT_TRUE(std::filesystem::exists(mark)) << sig;
    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // After SIGKILL gorv cannot stop its own child, which would sleep on for up to a minute. The
    // result is ignored because after the other signals the process may already be gone.
    kill(std::stoi(readText(mark)), SIGKILL);
    // gorv has to die of the signal itself. Catching it and exiting with a status such as 130
    // would fail here, although that is what Ctrl-C at a question gives further down.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << status;
    EXPECT_FALSE(std::filesystem::exists(work + "/.gorv")) << sig;
    // Only a run killed outright leaves its staging folder.
    EXPECT_EQ(hasStagingLeftovers(work), sig == SIGKILL) << sig;
  }
  // The next run completes and removes what the killed one left.
  auto r = env.run({"init", url}, work);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(work + "/.gorv/cli/manifest/manifest.json"));
  EXPECT_EQ(readText(work + "/.gorv/cli/config.json"), "{}");
  EXPECT_FALSE(hasStagingLeftovers(work));
  EXPECT_EQ(env.run({"manifest", "show", "--raw"}, work).status, 0);
}

TEST_F(InitE2E, ServerErrorsAreEmbeddedInTheMessage) {
  auto r =
      env.run({"init", "-i", server.url(), "-c", "acme", "-p", "nope", "-r", "manifest"}, work);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(errorLine("Failed to initialize a manifest repository. Project " +
                                 hb("nope") + " not found")),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(work + "/.gorv"));

  // A refused call: the server's reason follows the failure line.
  std::string projectsPath;
  // Takes the path from the requests that the first init made, so the failure below is set for
  // exactly the address the program uses. If several match, the last one counts.
  for (const auto& request : server.requests()) {
    std::string path = request["path"];
    if (request["method"] == "GET" && path.ends_with("/projects")) {
      projectsPath = path;
    }
  }
  ASSERT_FALSE(projectsPath.empty());
  // Makes the server answer that one request with 403 and a message of its own, while the other
  // calls still work and the run gets as far as listing projects.
  server.patchState(
      {{"failures", nlohmann::json::array({{{"method", "GET"},
                                            {"path", projectsPath},
                                            {"status", 403},
                                            {"api_message", "Projects are hidden."}}})}});
  auto refused =
      env.run({"init", "-i", server.url(), "-c", "acme", "-p", "demo", "-r", "manifest"}, work);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find(errorLine("Failed to initialize a manifest repository. Failed to "
                                       "list projects.") +
                             "  Projects are hidden.\n"),
            std::string::npos)
      << refused.out;
  server.patchState({{"failures", nlohmann::json::array()}});
  EXPECT_FALSE(std::filesystem::exists(work + "/.gorv"));
}

TEST_F(InitE2E, NewManifestRepositoryIsCreatedOnZeltaInstances) {
  // Drops the requests made during set-up, so the loop below sees those of this init alone.
  server.clearRequests();
  auto r = env.run(
      {"init", "-y", "-i", server.url(), "-c", "acme", "-p", "demo", "-r", "manifest2"}, work);
  ASSERT_EQ(r.status, 0) << r.out;
  bool created = false;
  for (const auto& request : server.requests()) {
    if (request["method"] == "POST" && request["path"] == "/api/projects/demo/repositories") {
      created = true;
      // The body is compared as text, so the order of its keys counts too. The path
      // "//acme/manifest2" is put together from the company and the repository given as flags.
      EXPECT_EQ(request["body"],
                "{\"generate_manifest\":true,\"repository\":{\"properties\":{\"kind\":"
                "\"manifest\"},\"short_name\":\"manifest2\",\"type\":\"zelta_git\","
                "\"zelta_path\":\"//acme/manifest2\"}}");
    }
  }
  // The body is checked inside the loop, which would pass silently if no such request had been
  // sent.
  EXPECT_TRUE(created);
  EXPECT_TRUE(std::filesystem::exists(work + "/.gorv/cli/manifest/manifest.json"));
}

}  // namespace
}  // namespace gorv::test

#include "support/pty.hpp"

namespace gorv::test {
namespace {

TEST_F(InitE2E, InteractiveManifestEditChoosesRepositories) {
  ASSERT_EQ(
      env.run({"init", "-i", server.url(), "-c", "acme", "-p", "demo", "-r", "manifest"}, work)
          .status,
      0);
  std::string path = work + "/.gorv/cli/manifest/manifest.json";
  auto before = nlohmann::json::parse(readText(path));
  // With two or more repositories, one can be dropped and the check of the remaining ones still
  // has something to look at.
  ASSERT_GE(before["repositories"].size(), 2u);
  std::string first = before["repositories"][0]["short_name"];

  PtySession pty(gorvBinary(), {"manifest", "edit", "-i"}, work, env.env());
  ASSERT_TRUE(pty.expect("Repository IDs"));
  // The keys must not be sent before the list is on the screen, so the test waits for the title
  // and then for the total.
  ASSERT_TRUE(pty.expect("(total: "));
  // Every current repository is pre-checked; unchecking the focused first one drops it.
  pty.send(" ");
  pty.send(PtySession::Enter);
  ASSERT_TRUE(pty.expect("Manifest updated successfully."));
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  // Searches everything that was shown, since an entry offered and later redrawn would be missing
  // from the final screen.
  EXPECT_EQ(pty.output().find("docs"), std::string::npos) << "wiki offered";

  auto after = nlohmann::json::parse(readText(path));
  EXPECT_EQ(after["repositories"].size(), before["repositories"].size() - 1);
  for (const auto& repository : after["repositories"]) {
    EXPECT_NE(repository["short_name"], first);
    // An "@" in the URL would mean that a user name or password had been saved in the manifest.
    EXPECT_EQ(repository["http_url"].get<std::string>().find('@'), std::string::npos);
  }
}

}  // namespace
}  // namespace gorv::test

namespace gorv::test {
namespace {

// Each question is awaited before its key is sent, because an Enter sent early could answer the
// wrong one. Enter accepts the focused offer, so the run ends with the same choices as the one
// with flags.
TEST_F(InitE2E, InteractivelyThroughTheTerminal) {
  PtySession pty(gorvBinary(), {"init"}, work, env.env());
  // Configured values are offered after "[custom]"; the first offer is focused.
  ASSERT_TRUE(pty.expect("Instance URL"));
  ASSERT_TRUE(pty.expect(server.url()));
  pty.send(PtySession::Enter);
  ASSERT_TRUE(pty.expect("Company ID"));
  pty.send(PtySession::Enter);
  // A session exists: no user or password question; alice's projects are offered.
  ASSERT_TRUE(pty.expect("Project ID"));
  ASSERT_TRUE(pty.expect("demo"));
  pty.send(PtySession::Enter);
  ASSERT_TRUE(pty.expect("Manifest Repository ID"));
  ASSERT_TRUE(pty.expect("manifest"));
  pty.send(PtySession::Enter);
  ASSERT_TRUE(pty.expect("Local working directory initialized successfully."));
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  EXPECT_EQ(pty.output().find("Password"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(work + "/.gorv/cli/manifest/manifest.json"));
}

TEST_F(InitE2E, CtrlCAtAQuestionLeavesNothingBehind) {
  // With .gorv already there, clean-up cannot simply delete the folder: the note has to survive
  // while cli must not appear.
  writeText(work + "/.gorv/notes.txt", "mine");
  PtySession pty(gorvBinary(), {"init"}, work, env.env());
  ASSERT_TRUE(pty.expect("Instance URL"));
  pty.send(PtySession::CtrlC);
  // 130 is the usual shell status for an interrupt, 128 plus signal number 2. At a question the
  // program exits with it instead of dying of the signal.
  EXPECT_EQ(pty.wait(), 130) << pty.output();
  EXPECT_EQ(readText(work + "/.gorv/notes.txt"), "mine");
  EXPECT_FALSE(std::filesystem::exists(work + "/.gorv/cli"));
  EXPECT_FALSE(hasStagingLeftovers(work));
}

}  // namespace
}  // namespace gorv::test
