// One SSH connection per server for sync and the git commands, against a real
// OpenSSH test host serving bare repositories. gorv runs in a mount namespace
// of its own where the user's home (as ssh finds it, from the user database)
// is a folder of the test, so that its ~/.ssh/config names the host, the key
// and the known host, with no agent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/gorv.hpp"
#include "support/pty.hpp"
#include "support/stand_in.hpp"
#include "support/test_host.hpp"

namespace gorv::test {
namespace {

namespace fs = std::filesystem;

const char* kSharingGlobal =
    "{\"instances\": [{\"url\": \"http://gv\", \"companies\": [{\"shortname\": \"acme\", "
    "\"users\": [{\"shortname\": \"joe\"}]}]}]}";
const char* kSharingSessions =
    "[{\"instance\": \"http://gv\", \"company\": \"acme\", \"user\": \"joe\", \"api_key\": "
    "{\"uuid\": \"k1\", \"key\": \"00\"}, \"CsrfToken\": \"\"}]";

std::string homeInUserDatabase() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_dir : "/root";
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The command lines of running processes that mention `text`.
std::vector<std::string> processesMentioning(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // A process may end while it is read: its line is then empty.
    std::string line;
    int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    for (ssize_t n = 0; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      line.append(buffer, static_cast<size_t>(n));
    }
    if (fd >= 0) {
      ::close(fd);
    }
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(text) != std::string::npos) {
      found.push_back(name + ": " + line);
    }
  }
  return found;
}

class SharedSshE2E : public ::testing::Test {
 protected:
  enum class Key { Plain, Protected, Unknown };
  // `key`: the key ~/.ssh/config offers the host.
  void start(Key key, int repositories, TestHostOptions options = {}) {
    options.os = "";
    host = std::make_unique<TestHost>(options);
    std::string keyPath = key == Key::Plain       ? host->keyPath()
                          : key == Key::Protected ? host->protectedKeyPath()
                                                  : host->unknownKeyPath();
    writeText(env.path("ssh-home/.ssh/config"),
              "Host gitserver\n"
              "  HostName " +
                  host->address() + "\n  Port " + host->portText() + "\n  User " + host->user() +
                  "\n  IdentityFile " + keyPath + "\n  IdentitiesOnly yes\n  UserKnownHostsFile " +
                  host->knownHostsPath() + "\n  StrictHostKeyChecking yes\n");
    ::chmod(env.path("ssh-home/.ssh").c_str(), 0700);
    makeDirs(env.path("run"));
    ::chmod(env.path("run").c_str(), 0700);
    env.extraEnv["XDG_RUNTIME_DIR"] = env.path("run");
    writeText(env.path(".gorv/cli/config.json"), kSharingGlobal);
    writeText(env.path(".gorv/cli/api_keys.json"), kSharingSessions);
    std::string manifest =
        "{\"version\": \"1\", \"instance\": {\"url\": \"http://gv\"}, \"company\": "
        "{\"short_name\": \"acme\", \"uuid\": \"c-1\"}, \"project\": {\"short_name\": \"web\", "
        "\"uuid\": \"p-1\"}, \"repositories\": [";
    for (int i = 0; i < repositories; ++i) {
      std::string name = "r" + std::to_string(i);
      urls.push_back("gitserver:" + host->bareRepository(name));
      manifest += (i == 0 ? "" : ", ");
      manifest += "{\"short_name\": \"" + name + "\", \"uuid\": \"u-" + name + "\", \"path\": \"" +
                  name + "\", \"ssh_url\": \"" + urls.back() +
                  "\", \"http_url\": \"\", \"default_branch\": \"main\"}";
    }
    manifest += "]}";
    makeDirs(env.path("work/.gorv/cli/manifest"));
    writeText(env.path("work/.gorv/cli/manifest/manifest.json"), manifest);
    writeText(env.path("work/.gorv/cli/config.json"), "{}");
  }

  // gorv, as the user runs it, in the namespace where the home is ours.
  std::vector<std::string> command(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"-m",
                                    "--propagation",
                                    "private",
                                    "/bin/sh",
                                    "-c",
                                    "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                                    "sh",
                                    env.path("ssh-home"),
                                    homeInUserDatabase(),
                                    gorvBinary()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  // `folder`: where it runs, under the test's folder.
  std::unique_ptr<PtySession> onTerminal(const std::vector<std::string>& args,
                                         const std::string& folder = "work") {
    return std::make_unique<PtySession>("/usr/bin/unshare", command(args), env.path(folder),
                                        env.env());
  }
  // Without a terminal to open: a session of its own.
  ProcessResult withoutTerminal(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.cwd = env.path("work");
    options.env = env.env();
    options.timeoutSeconds = 120;
    std::vector<std::string> all = {"-w", "/usr/bin/unshare"};
    auto rest = command(args);
    all.insert(all.end(), rest.begin(), rest.end());
    return runProcess("/usr/bin/setsid", all, options);
  }

  // The host's git waits while "hold" exists in the folder returned, after
  // writing "started" there.
  std::string holdHostGit() const {
    std::string flags = host->folder() + "/flags";
    makeDirs(flags);
    ::chmod(flags.c_str(), 0777);
    writeText(flags + "/hold", "");
    writeText(host->folder() + "/bin/git-upload-pack",
              "#!/bin/sh\ntouch " + flags + "/started\nwhile [ -e " + flags +
                  "/hold ]; do sleep 0.05; done\nexec /usr/bin/git-upload-pack \"$@\"\n");
    ::chmod((host->folder() + "/bin/git-upload-pack").c_str(), 0755);
    return flags;
  }
  static bool awaitFile(const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(path);
  }

  std::string synced(int i) const {
    std::string name = "r" + std::to_string(i);
    return "Successfully synced " + hb(name) + " from " + hb(urls[i]) + ".";
  }
  bool cloned(int i) const {
    return fs::exists(env.path("work/r" + std::to_string(i) + "/README"));
  }
  // Nothing of the run's connections is left: no socket folder, no process
  // using one.
  void expectNothingLeft() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(env.path("run"))) {
      left.push_back(entry.path());
    }
    EXPECT_EQ(left, std::vector<std::string>());
    // A session's ssh that lost its master ends on its own, a moment later.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!processesMentioning(env.path("run")).empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(processesMentioning(env.path("run")), std::vector<std::string>());
  }

  // One more commit on main in every served repository; gorv fetch then
  // prints what it brought.
  void commitOnEveryRemote() const {
    // The served repositories belong to the host's user.
    writeText(env.path("git-home/.gitconfig"),
              "[safe]\n\tdirectory = *\n[user]\n\tname = Test\n\temail = test@example.com\n");
    ProcessOptions options;
    options.env = {{"HOME", env.path("git-home")}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    for (size_t i = 0; i < urls.size(); ++i) {
      std::string seed = host->folder() + "/seeds/r" + std::to_string(i);
      std::string bare = urls[i].substr(urls[i].find(':') + 1);
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"-C", seed, "commit", "-q", "--allow-empty", "-m", "second"},
            std::vector<std::string>{"-C", seed, "push", "-q", bare, "main"}}) {
        auto git = runProcess(findProgram("git"), args, options);
        ASSERT_EQ(git.status, 0) << git.out << git.err;
      }
    }
  }
  // Each clone's remote-tracking main, as `git rev-parse` gives it.
  std::vector<std::string> trackedMains() const {
    std::vector<std::string> mains;
    for (size_t i = 0; i < urls.size(); ++i) {
      ProcessOptions options;
      options.cwd = env.path("work/r" + std::to_string(i));
      std::string main = runProcess(findProgram("git"), {"rev-parse", "origin/main"}, options).out;
      mains.push_back(main.substr(0, main.find('\n')));
    }
    return mains;
  }
  void setTrackedMains(const std::vector<std::string>& mains) const {
    for (size_t i = 0; i < mains.size(); ++i) {
      ProcessOptions options;
      options.cwd = env.path("work/r" + std::to_string(i));
      runProcess(findProgram("git"), {"update-ref", "refs/remotes/origin/main", mains[i]}, options);
    }
  }

  GorvEnv env;
  std::unique_ptr<TestHost> host;
  std::vector<std::string> urls;
};

TEST_F(SharedSshE2E, APassPhraseIsAskedOnceForAllRepositories) {
  SKIP_UNLESS_TEST_HOST();
  start(Key::Protected, 5);
  auto session = onTerminal({"sync", "--skip-manifest-update"});
  ASSERT_TRUE(session->expect("Enter passphrase for key", 30000)) << session->output();
  session->send(host->keyPassphrase() + PtySession::Enter);
  ASSERT_EQ(session->wait(60000), 0) << session->output();
  EXPECT_EQ(occurrences(session->output(), "Enter passphrase"), 1u) << session->output();
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(session->output().find(synced(i)), std::string::npos) << session->output();
    EXPECT_TRUE(cloned(i)) << i;
  }
  expectNothingLeft();

  // Without sharing every repository connects on its own: the workers are
  // refused the key they cannot unlock, and each runs again at the terminal.
  for (int i = 0; i < 5; ++i) {
    fs::remove_all(env.path("work/r" + std::to_string(i)));
  }
  auto unshared = onTerminal({"sync", "--skip-manifest-update", "--no-share-ssh"});
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(unshared->expect("Enter passphrase for key", 30000)) << i << unshared->output();
    unshared->send(host->keyPassphrase() + PtySession::Enter);
  }
  ASSERT_EQ(unshared->wait(60000), 0) << unshared->output();
  EXPECT_EQ(occurrences(unshared->output(), "Enter passphrase"), 5u) << unshared->output();
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(unshared->output().find(synced(i)), std::string::npos) << unshared->output();
    EXPECT_TRUE(cloned(i)) << i;
  }
  expectNothingLeft();
}

TEST_F(SharedSshE2E, CtrlCMidRunLeavesNoConnectionBehind) {
  SKIP_UNLESS_TEST_HOST();
  start(Key::Plain, 3);
  std::string flags = holdHostGit();
  auto session = onTerminal({"sync", "--skip-manifest-update"});
  ASSERT_TRUE(awaitFile(flags + "/started")) << session->output();
  // The workers run on the master: its socket folder is there.
  EXPECT_EQ(std::distance(fs::directory_iterator(env.path("run")), fs::directory_iterator()), 1);
  session->send(PtySession::CtrlC);
  EXPECT_EQ(session->wait(30000), 130) << session->output();
  fs::remove(flags + "/hold");
  expectNothingLeft();
}

// SIGTERM while one repository after the other is synced (no parallel run
// that stops on it): the process ends by the signal, its connection with it.
TEST_F(SharedSshE2E, SigtermLeavesNoConnectionBehind) {
  SKIP_UNLESS_TEST_HOST();
  start(Key::Plain, 2);
  std::string flags = holdHostGit();
  auto session = onTerminal({"sync", "--skip-manifest-update", "-j", "1"});
  ASSERT_TRUE(awaitFile(flags + "/started")) << session->output();
  // Other tests run gorv sync at the same time: this one's works in its folder.
  auto gorv = processesMentioning(gorvBinary() + " sync");
  std::erase_if(gorv, [this](const std::string& found) {
    std::error_code error;
    auto cwd = fs::read_symlink("/proc/" + found.substr(0, found.find(':')) + "/cwd", error);
    return error || cwd != fs::canonical(env.path("work"));
  });
  ASSERT_EQ(gorv.size(), 1u);
  ::kill(std::stoi(gorv.front()), SIGTERM);
  EXPECT_EQ(session->wait(30000), 128 + SIGTERM) << session->output();
  fs::remove(flags + "/hold");
  expectNothingLeft();
}

TEST_F(SharedSshE2E, TheUsersGitSshCommandIsTheOneUsed) {
  SKIP_UNLESS_TEST_HOST();
  start(Key::Plain, 3);
  writeText(env.path("my-ssh"),
            "#!/bin/sh\necho \"$*\" >> " + env.path("my-ssh.log") + "\nexec ssh \"$@\"\n");
  ::chmod(env.path("my-ssh").c_str(), 0755);
  env.extraEnv["GIT_SSH_COMMAND"] = env.path("my-ssh");
  auto run = withoutTerminal({"sync", "--skip-manifest-update", "-j", "3"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(run.out.find(synced(i)), std::string::npos) << run.out;
  }
  std::string calls = readText(env.path("my-ssh.log"));
  EXPECT_EQ(occurrences(calls, "git-upload-pack"), 3u) << calls;
  EXPECT_EQ(calls.find("Control"), std::string::npos) << calls;
  expectNothingLeft();
}

TEST_F(SharedSshE2E, MoreWorkersThanTheServerAllowsSessions) {
  SKIP_UNLESS_TEST_HOST();
  TestHostOptions options;
  options.maxSessions = 2;
  start(Key::Plain, 8, options);
  auto run = withoutTerminal({"sync", "--skip-manifest-update", "-j", "8"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    expected += successLine(synced(i));
    EXPECT_TRUE(cloned(i)) << i;
  }
  EXPECT_EQ(run.out, expected);
  // Up to date: every repository again, through the same master.
  auto again = withoutTerminal({"sync", "--skip-manifest-update", "-j", "8"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, expected);
  // --verbose says once which connection was opened and closed.
  auto verbose = withoutTerminal({"sync", "--skip-manifest-update", "-j", "8", "--verbose"});
  EXPECT_EQ(verbose.status, 0);
  std::string name = host->user() + "@" + host->address() + ":" + host->portText();
  EXPECT_EQ(occurrences(verbose.out, "Opened a shared SSH connection to " + name + ".\n"), 1u)
      << verbose.out;
  EXPECT_EQ(occurrences(verbose.out, "Closed the shared SSH connection to " + name + ".\n"), 1u)
      << verbose.out;
  expectNothingLeft();
}

// A server that allows fewer sessions on one connection than gorv runs
// workers: no repository fails, and neither the output nor the statuses show
// a refused session (ssh's "mux_client_request_session" line).
struct SessionLimit {
  int maxSessions;
  int jobs;
  int repositories;
};

class SharedSshSessionLimitE2E : public SharedSshE2E,
                                 public ::testing::WithParamInterface<SessionLimit> {};

TEST_P(SharedSshSessionLimitE2E, SyncAndFetchGiveTheOutputOfARunWithoutSharing) {
  SKIP_UNLESS_TEST_HOST();
  const auto [maxSessions, jobs, repositories] = GetParam();
  TestHostOptions options;
  options.maxSessions = maxSessions;
  start(Key::Plain, repositories, options);
  std::string workers = std::to_string(jobs);

  auto shared = withoutTerminal({"sync", "--skip-manifest-update", "-j", workers});
  ASSERT_EQ(shared.status, 0) << shared.out << shared.err;
  std::string expected;
  for (int i = 0; i < repositories; ++i) {
    expected += successLine(synced(i));
    EXPECT_TRUE(cloned(i)) << i;
  }
  EXPECT_EQ(shared.out, expected);
  auto unshared =
      withoutTerminal({"--no-share-ssh", "sync", "--skip-manifest-update", "-j", workers});
  EXPECT_EQ(unshared.status, 0);
  EXPECT_EQ(shared.out, unshared.out);
  EXPECT_EQ(shared.err, unshared.err);

  // The same new commit fetched twice, with and without sharing.
  auto before = trackedMains();
  commitOnEveryRemote();
  auto fetched = withoutTerminal({"fetch", "-j", workers});
  EXPECT_EQ(fetched.status, 0) << fetched.out << fetched.err;
  EXPECT_EQ(occurrences(fetched.out + fetched.err, "-> origin/main"),
            static_cast<size_t>(repositories))
      << fetched.out << fetched.err;
  EXPECT_EQ(fetched.out.find("mux_client"), std::string::npos) << fetched.out;
  EXPECT_EQ(fetched.err.find("mux_client"), std::string::npos) << fetched.err;
  auto after = trackedMains();
  setTrackedMains(before);
  auto fetchedAlone = withoutTerminal({"--no-share-ssh", "fetch", "-j", workers});
  EXPECT_EQ(fetched.status, fetchedAlone.status);
  EXPECT_EQ(fetched.out, fetchedAlone.out);
  EXPECT_EQ(fetched.err, fetchedAlone.err);
  EXPECT_EQ(trackedMains(), after);
  expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Servers, SharedSshSessionLimitE2E,
                         ::testing::Values(SessionLimit{2, 8, 8}, SessionLimit{4, 32, 32}),
                         [](const ::testing::TestParamInfo<SessionLimit>& info) {
                           return "MaxSessions" + std::to_string(info.param.maxSessions) + "Jobs" +
                                  std::to_string(info.param.jobs);
                         });

// init's manifest clone goes through a shared connection too: the pass phrase
// is asked once, before git runs.
TEST_F(SharedSshE2E, InitAsksThePassPhraseOnceForItsClone) {
  SKIP_UNLESS_TEST_HOST();
  start(Key::Protected, 1);
  makeDirs(env.path("fresh"));
  auto session =
      onTerminal({"--verbose", "init", urls[0], "--ref", "main", "--filename", "README"}, "fresh");
  ASSERT_TRUE(session->expect("Enter passphrase for key", 30000)) << session->output();
  session->send(host->keyPassphrase() + PtySession::Enter);
  ASSERT_EQ(session->wait(60000), 0) << session->output();
  EXPECT_EQ(occurrences(session->output(), "Enter passphrase"), 1u) << session->output();
  std::string name = host->user() + "@" + host->address() + ":" + host->portText();
  EXPECT_EQ(occurrences(session->output(), "Opened a shared SSH connection to " + name + "."), 1u)
      << session->output();
  EXPECT_EQ(occurrences(session->output(), "Closed the shared SSH connection to " + name + "."), 1u)
      << session->output();
  EXPECT_TRUE(fs::exists(env.path("fresh/.gorv/cli/manifest/README"))) << session->output();
  expectNothingLeft();
}

TEST_F(SharedSshE2E, ARefusedKeyGivesTheLinesOfARunWithoutSharing) {
  SKIP_UNLESS_TEST_HOST();
  start(Key::Unknown, 3);
  auto shared = withoutTerminal({"sync", "--skip-manifest-update"});
  auto unshared = withoutTerminal({"sync", "--skip-manifest-update", "--no-share-ssh"});
  EXPECT_EQ(shared.status, 0);
  EXPECT_EQ(shared.out, unshared.out);
  EXPECT_EQ(shared.err, unshared.err);
  EXPECT_NE(shared.out.find("Failed to clone " + hb("r0")), std::string::npos) << shared.out;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(cloned(i)) << i;
  }
  expectNothingLeft();
}

}  // namespace
}  // namespace gorv::test
