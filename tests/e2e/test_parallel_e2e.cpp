// --jobs on sync, each and the git commands, through the built binary with
// real git and local bare remotes. The remotes are reached through an ssh
// stand-in that waits longer for earlier repositories, so parallel work
// finishes in reverse manifest order and only ordered output passes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/gorv.hpp"
#include "support/pty.hpp"
#include "util/strings.hpp"

namespace gorv::test {
namespace {

const char* kParallelGlobal =
    "{\"instances\": [{\"url\": \"http://gv\", \"companies\": [{\"shortname\": \"acme\", "
    "\"users\": [{\"shortname\": \"joe\"}]}]}]}";
const char* kSessions =
    "[{\"instance\": \"http://gv\", \"company\": \"acme\", \"user\": \"joe\", \"api_key\": "
    "{\"uuid\": \"k1\", \"key\": \"00\"}, \"CsrfToken\": \"\"}]";

// git runs it as: <host> "git-upload-pack '/path/to/repo.git'" (simple variant).
// It notes each connection's start and end in transport.log, waits while the
// remote holds a file "hold", and, when it holds a file "ask", asks for a
// password at the terminal as ssh does (failing without one).
const char* kSlowSsh =
    "#!/bin/sh\n"
    "path=$(eval \"printf %s $(printf %s \"$2\" | cut -d' ' -f2-)\")\n"
    "name=${path##*/}\n"
    "log=${path%/remotes/*}/transport.log\n"
    "echo \"+ $name\" >> \"$log\"\n"
    "if [ -e \"$path/ask\" ]; then\n"
    "  if ! (exec </dev/tty) 2>/dev/null; then\n"
    "    echo 'read_passphrase: can'\\''t open /dev/tty: No such device or address' >&2\n"
    "    echo 'Permission denied (publickey).' >&2; exit 255\n"
    "  fi\n"
    "  stty -echo </dev/tty; printf 'Password for %s: ' \"$name\" >/dev/tty\n"
    "  read -r answer </dev/tty; stty echo </dev/tty; echo >/dev/tty\n"
    "  [ \"$answer\" = secret ] || { echo 'Permission denied' >&2; exit 255; }\n"
    "fi\n"
    "if [ -e \"$path/stubborn\" ]; then trap '' TERM; echo $$ > \"$path/stubborn\"; fi\n"
    "while [ -e \"$path/hold\" ]; do sleep 0.05; done\n"
    "sleep \"$(cat \"$path/delay\" 2>/dev/null || echo 0)\"\n"
    "sh -c \"$2\"; status=$?\n"
    "echo \"- $name\" >> \"$log\"\n"
    "exit $status\n";

std::vector<std::string> screenLines(const std::string& output);
std::vector<std::string> splitLines(const std::string& text);
bool alive(pid_t pid);

constexpr int kRepos = 5;
// r2's remote does not exist: its clone fails.
constexpr int kBroken = 2;

class ParallelE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    env.extraEnv["GIT_TERMINAL_PROMPT"] = "0";
    env.extraEnv["GIT_SSH_COMMAND"] = env.path("slow-ssh");
    env.extraEnv["GIT_SSH_VARIANT"] = "simple";
    writeText(env.path("slow-ssh"), kSlowSsh);
    chmod(env.path("slow-ssh").c_str(), 0755);
    writeText(env.path(".gitconfig"),
              "[user]\n\tname = Joe\n\temail = joe@example.com\n[init]\n\tdefaultBranch = main\n"
              "[advice]\n\tdetachedHead = false\n");
    writeText(env.path(".gorv/cli/config.json"), kParallelGlobal);
    writeText(env.path(".gorv/cli/api_keys.json"), kSessions);
    std::string script;
    std::vector<std::string> urls;
    for (int i = 0; i < kRepos; ++i) {
      std::string name = "r" + std::to_string(i);
      urls.push_back("ssh://stand-in" + env.path("remotes/" + name + ".git"));
      if (i == kBroken) {
        continue;
      }
      // Earlier repositories answer later: 0.1 s per place from the end.
      script += "git init -q --bare remotes/" + name + ".git && echo 0." +
                std::to_string(kRepos - i) + " > remotes/" + name +
                ".git/delay && git clone -q remotes/" + name + ".git seeds/" + name +
                " 2>/dev/null && (cd seeds/" + name + " && echo " + name +
                " > file && git add file && git commit -qm first-" + name +
                " && git push -q origin main)\n";
    }
    sh(script);
    std::string manifest =
        "{\"version\": \"1\", \"instance\": {\"url\": \"http://gv\"}, \"company\": "
        "{\"short_name\": \"acme\", \"uuid\": \"c-1\"}, \"project\": {\"short_name\": \"web\", "
        "\"uuid\": \"p-1\"}, \"repositories\": [";
    for (int i = 0; i < kRepos; ++i) {
      std::string name = "r" + std::to_string(i);
      manifest += (i == 0 ? "" : ", ");
      manifest += "{\"short_name\": \"" + name + "\", \"uuid\": \"u-" + name + "\", \"path\": \"" +
                  name + "\", \"ssh_url\": \"" + urls[i] +
                  "\", \"http_url\": \"\", \"default_branch\": \"main\"}";
    }
    manifest += "]}";
    for (const char* work : {"work", "twin"}) {
      std::string dir = std::string(work) + "/.gorv/cli";
      sh("mkdir -p " + dir + " && git init -q -b master " + dir + "/manifest");
      writeText(env.path(dir + "/manifest/manifest.json"), manifest);
      writeText(env.path(dir + "/config.json"), "{}");
    }
  }

  std::string sh(const std::string& script) {
    ProcessOptions options;
    options.cwd = env.home();
    options.env = env.env();
    // Setting up the many clones of one fixture is slow on a loaded machine.
    options.timeoutSeconds = 180;
    auto r = runProcess("/bin/bash", {"-ec", script}, options);
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out << r.err;
    return r.out;
  }
  ProcessResult gorv(const std::vector<std::string>& args, const std::string& work = "work") {
    return env.run(args, env.path(work));
  }
  // Standard output and error into one pipe, as `2>&1` gives.
  ProcessResult gorvMerged(const std::string& args) {
    ProcessOptions options;
    options.cwd = env.path("work");
    options.env = env.env();
    return runProcess("/bin/bash", {"-c", "exec " + gorvBinary() + " " + args + " 2>&1"}, options);
  }
  std::string synced(int i) {
    std::string name = "r" + std::to_string(i);
    return successLine("Successfully synced " + hb(name) + " from " +
                       hb("ssh://stand-in" + env.path("remotes/" + name + ".git")) + ".");
  }
  // r2's failure line, and git's reason under it.
  std::string brokenClone() {
    return errorLine("Failed to clone " + hb("r2") + " from " +
                     hb("ssh://stand-in" + env.path("remotes/r2.git")) + ".") +
           "  fatal: '" + env.path("remotes/r2.git") + "' does not appear to be a git repository\n";
  }
  // Runs gorv on a pseudo-terminal to its end; what the screen shows.
  std::vector<std::string> onTerminal(const std::vector<std::string>& args,
                                      const std::string& work = "work") {
    PtySession session(gorvBinary(), args, env.path(work), env.env());
    EXPECT_EQ(session.wait(30000), 0) << session.output();
    return screenLines(session.output());
  }
  // Runs gorv in a session of its own, without a terminal to open.
  ProcessResult withoutTerminal(const std::vector<std::string>& args,
                                const std::string& work = "work") {
    ProcessOptions options;
    options.cwd = env.path(work);
    options.env = env.env();
    std::vector<std::string> all = {"-w", gorvBinary()};
    all.insert(all.end(), args.begin(), args.end());
    return runProcess("/usr/bin/setsid", all, options);
  }

  GorvEnv env;
};

// Verbose records carry the time; the rest must match byte for byte.
std::string withoutTimes(std::string text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    // "2026/12/16 03:04:05 "
    if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[13] == ':') {
      line = line.substr(20);
    }
    out += line;
    start = end;
  }
  return out;
}

TEST_F(ParallelE2E, SyncPrintsInManifestOrderWhateverFinishesFirst) {
  auto parallel = gorv({"sync", "--skip-manifest-update", "-j", "8"}, "work");
  auto serial = gorv({"sync", "--skip-manifest-update", "-j", "1"}, "twin");
  EXPECT_EQ(parallel.status, 0);
  EXPECT_EQ(serial.status, 0);
  std::string expected;
  for (int i = 0; i < kRepos; ++i) {
    expected += i == kBroken ? brokenClone() : synced(i);
  }
  EXPECT_EQ(serial.out, expected);
  EXPECT_EQ(parallel.out, serial.out);
  EXPECT_EQ(parallel.err, serial.err);
  EXPECT_EQ(sh("git -C work/r4 log -1 --format=%s"), "first-r4\n");

  // Up-to-date clones, git's own output shown: the same records in the same
  // order, -j 0 (one worker per core) too.
  auto verboseSerial = gorv({"sync", "--skip-manifest-update", "--verbose", "-j1"});
  for (const char* jobs : {"--jobs=8", "-j0", "--verbose"}) {
    auto verboseParallel = gorv({"sync", "--skip-manifest-update", "--verbose", jobs});
    EXPECT_EQ(verboseParallel.status, 0);
    EXPECT_EQ(withoutTimes(verboseParallel.out), withoutTimes(verboseSerial.out)) << jobs;
    EXPECT_EQ(verboseParallel.err, verboseSerial.err) << jobs;
  }
  EXPECT_NE(verboseSerial.out.find("does not appear to be a git repository"), std::string::npos)
      << verboseSerial.out;
}

TEST_F(ParallelE2E, EachAndGitPrintInManifestOrder) {
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update", "-j", "8"}).status, 0);
  // The command of r0 ends last and that of r4 first; r3's fails; r2 has no clone.
  for (int i = 0; i < kRepos; ++i) {
    if (i != kBroken) {
      writeText(env.path("work/r" + std::to_string(i) + "/.delay"),
                "0." + std::to_string(kRepos - i));
    }
  }
  writeText(env.path("work/r3/.fail"), "");
  std::string line =
      "sleep $(cat .delay); echo out-${PWD##*/}; echo err-${PWD##*/} >&2; "
      "echo more-${PWD##*/}; test ! -e .fail";
  auto serial = gorv({"each", line});
  auto parallel = gorv({"each", "-j", "8", line});
  EXPECT_EQ(serial.status, 0);
  EXPECT_EQ(parallel.status, 0);
  EXPECT_NE(serial.out.find("out-r0\nmore-r0\n"), std::string::npos) << serial.out;
  EXPECT_NE(serial.out.find("exit status 1\n" + errorLine("Command failed.")), std::string::npos);
  EXPECT_EQ(serial.err, "err-r0\nerr-r1\nerr-r3\nerr-r4\n");
  EXPECT_EQ(parallel.out, serial.out);
  EXPECT_EQ(parallel.err, serial.err);

  // One stream for both: the lines of each repository interleave as they did.
  auto mergedSerial = gorvMerged("each '" + line + "'");
  auto mergedParallel = gorvMerged("each --jobs 8 -- '" + line + "'");
  EXPECT_NE(mergedSerial.out.find("out-r1\nerr-r1\nmore-r1\n"), std::string::npos)
      << mergedSerial.out;
  EXPECT_EQ(mergedParallel.out, mergedSerial.out);

  // The git commands, with gorv's -j first (also under the name git, before
  // or after the sub-command); git's own options follow.
  auto log = gorv({"log", "-1", "--format=%s"});
  EXPECT_NE(log.out.find("first-r4\n"), std::string::npos) << log.out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"log", "-j", "8", "-1", "--format=%s"},
        {"log", "-j8", "--", "-1", "--format=%s"},
        {"git", "-j", "8", "log", "-1", "--format=%s"},
        {"git", "log", "--jobs", "0", "-1", "--format=%s"}}) {
    auto parallelLog = gorv(args);
    EXPECT_EQ(parallelLog.status, 0);
    EXPECT_EQ(parallelLog.out, log.out) << args[1];
    EXPECT_EQ(parallelLog.err, log.err) << args[1];
  }
}

TEST_F(ParallelE2E, BadJobValuesAreRefusedWithOneLine) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"sync", "-j", "-1"},
                                               {"sync", "--jobs", "two"},
                                               {"each", "-j", "1.5", "true"},
                                               {"each", "--jobs=", "true"},
                                               {"status", "-j", "x"},
                                               {"git", "status", "-j"}}) {
    auto r = gorv(args);
    std::string value = args.back() == "true" ? args[args.size() - 2] : args.back();
    if (value.starts_with("--jobs=")) {
      value = value.substr(7);
    }
    if (value == "-j") {
      value = "";
    }
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, errorLine("Invalid value " + hb(value.empty() ? "\"\"" : value) +
                               " for --jobs: give a number of repositories to work on at once, "
                               "or 0 for one per core."))
        << args[0] << " " << args[1];
    EXPECT_EQ(r.err, "");
  }
  // Nothing was cloned.
  struct stat st {};
  EXPECT_NE(::stat(env.path("work/r0").c_str(), &st), 0);
}

// A remote that wants a password: a run at the terminal asks for it, a
// parallel one without a terminal fails at once with the hint and asks no
// askpass program.
TEST_F(ParallelE2E, ParallelWorkersNeverAskForCredentials) {
  httplib::Server server;
  server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
    response.status = 401;
    response.set_header("WWW-Authenticate", "Basic realm=\"gorvane\"");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/locked.git";
  sh("git clone -q remotes/r0.git work/r0 && git -C work/r0 remote set-url origin " + url);

  env.extraEnv.erase("GIT_TERMINAL_PROMPT");
  {
    PtySession serial(gorvBinary(), {"fetch"}, env.path("work/r0"), env.env());
    EXPECT_TRUE(serial.expect("Username for 'http://127.0.0.1:")) << serial.output();
    serial.send(PtySession::CtrlC);
    serial.wait();
  }
  // On a terminal the parallel run asks in r0's turn, at the terminal, and
  // Ctrl-C there stops everything.
  {
    PtySession parallel(gorvBinary(), {"fetch", "-j", "2"}, env.path("work/r0"), env.env());
    EXPECT_TRUE(parallel.expect("Username for 'http://127.0.0.1:")) << parallel.output();
    parallel.send(PtySession::CtrlC);
    EXPECT_EQ(parallel.wait(20000), 130) << parallel.output();
  }
  std::string askpass = env.path("askpass.sh");
  writeText(askpass, "#!/bin/sh\ntouch " + env.path("asked") + "\necho secret\n");
  chmod(askpass.c_str(), 0755);
  env.extraEnv["SSH_ASKPASS"] = askpass;
  env.extraEnv["DISPLAY"] = ":0";
  // Without one: git's refusal, the failure and the hint, which names only
  // a terminal: without one to open, -j 1 is refused the same way.
  auto plain = withoutTerminal({"fetch", "-j", "2"}, "work/r0");
  std::string output = plain.out + plain.err;
  EXPECT_EQ(plain.status, 0);
  std::string hint =
      "It needs an answer at a terminal, which this run does not have: run it again at a "
      "terminal.\n";
  EXPECT_NE(output.find("terminal prompts disabled"), std::string::npos) << output;
  EXPECT_NE(output.find("Command failed."), std::string::npos);
  EXPECT_NE(output.find(hint), std::string::npos) << output;
  // git's refusal names the prompt; the prompt itself never came.
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("Username for"), count("could not read Username for")) << output;

  // sync: its failure line, then the hint.
  std::string manifestPath = env.path("work/.gorv/cli/manifest/manifest.json");
  std::string manifest = readText(manifestPath);
  std::string r0 = "ssh://stand-in" + env.path("remotes/r0.git");
  manifest.replace(manifest.find(r0), r0.size(), url);
  writeText(manifestPath, manifest);
  auto sync = withoutTerminal({"sync", "--skip-manifest-update", "-j", "2"});
  EXPECT_EQ(sync.status, 0);
  std::string failed = errorLine("Failed to fetch " + hb("r0") + ".") +
                       "  fatal: could not read Username for '" +
                       url.substr(0, url.find("/locked")) + "': terminal prompts disabled\n";
  EXPECT_EQ(sync.out.rfind(failed + "  " + hint + synced(1), 0), 0u) << sync.out;
  struct stat st {};
  EXPECT_NE(::stat(env.path("asked").c_str(), &st), 0) << "askpass was run";
  server.stop();
  serving.join();
}

// The lines of a text, without their line ends.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The most connections the transport had open at once since the last call.
int mostConnectionsAtOnce(const std::string& log) {
  int open = 0;
  int most = 0;
  for (const auto& line : splitLines(readText(log))) {
    open += line.starts_with("+ ") ? 1 : line.starts_with("- ") ? -1 : 0;
    most = std::max(most, open);
  }
  writeText(log, "");
  return most;
}

// sync works on several repositories at once unless -j or persistent.jobs
// says otherwise; each and the git commands only when told.
TEST_F(ParallelE2E, SyncIsParallelByDefaultEachWhenConfigured) {
  std::string log = env.path("transport.log");
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update"}).status, 0);
  EXPECT_GE(mostConnectionsAtOnce(log), 2) << "clones";
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update"}).status, 0);
  EXPECT_GE(mostConnectionsAtOnce(log), 2) << "updates";
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update", "-j", "1"}).status, 0);
  EXPECT_EQ(mostConnectionsAtOnce(log), 1);
  ASSERT_EQ(gorv({"fetch", "-q"}).status, 0);
  EXPECT_EQ(mostConnectionsAtOnce(log), 1) << "each and git: one at a time by default";

  // The local file's persistent.jobs, over the global file's; -j over both.
  std::string global = kParallelGlobal;
  writeText(env.path(".gorv/cli/config.json"),
            global.substr(0, global.size() - 1) + ", \"persistent\": {\"jobs\": 1}}");
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update"}).status, 0);
  EXPECT_EQ(mostConnectionsAtOnce(log), 1) << "global jobs 1";
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update", "-j", "4"}).status, 0);
  EXPECT_GE(mostConnectionsAtOnce(log), 2) << "-j 4 over the file";
  writeText(env.path("work/.gorv/cli/config.json"), "{\"persistent\": {\"jobs\": 4}}");
  ASSERT_EQ(gorv({"fetch", "-q"}).status, 0);
  EXPECT_GE(mostConnectionsAtOnce(log), 2) << "local jobs 4 for the git commands";
  ASSERT_EQ(gorv({"each", "-j", "1", "git fetch -q"}).status, 0);
  EXPECT_EQ(mostConnectionsAtOnce(log), 1) << "-j 1 over the file";

  auto shown = gorv({"config", "show"});
  EXPECT_NE(shown.out.find("\"jobs\": 4"), std::string::npos) << shown.out;
  auto help = gorv({"config", "show", "--help"});
  EXPECT_NE(help.out.find("jobs       repositories sync, each and the git commands work on"),
            std::string::npos)
      << help.out;

  writeText(env.path("work/.gorv/cli/config.json"), "{\"persistent\": {\"jobs\": -2}}");
  auto refused = gorv({"sync", "--skip-manifest-update"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, errorLine("Invalid value " + hb("-2") +
                                   " for persistent.jobs: give a number of repositories to work "
                                   "on at once, or 0 for one per core."));
}

// What a terminal shows: carriage returns go back to the start of the line
// and overwrite it; trailing blanks dropped. One cell per character.
std::vector<std::string> screenLines(const std::string& output) {
  std::vector<std::string> lines;
  std::vector<std::string> cells;
  size_t column = 0;
  for (size_t i = 0; i < output.size();) {
    char c = output[i];
    if (c == '\r') {
      column = 0;
      ++i;
      continue;
    }
    if (c == '\n') {
      std::string line;
      for (const auto& cell : cells) {
        line += cell;
      }
      while (!line.empty() && line.back() == ' ') {
        line.pop_back();
      }
      lines.push_back(line);
      cells.clear();
      column = 0;
      ++i;
      continue;
    }
    size_t length = 1;
    while (i + length < output.size() &&
           (static_cast<unsigned char>(output[i + length]) & 0xC0) == 0x80) {
      ++length;
    }
    if (column < cells.size()) {
      cells[column] = output.substr(i, length);
    } else {
      cells.push_back(output.substr(i, length));
    }
    ++column;
    i += length;
  }
  return lines;
}

// On a terminal, a status line tells how far the run is while the output
// waits for a slow repository, and is gone before that repository's line.
TEST_F(ParallelE2E, AStatusLineShowsWhileTheOutputWaitsOnATerminalOnly) {
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update"}).status, 0);
  auto serial = gorv({"sync", "--skip-manifest-update", "-j", "1"});
  writeText(env.path("remotes/r0.git/hold"), "");
  {
    PtySession session(gorvBinary(), {"sync", "--skip-manifest-update"}, env.path("work"),
                       env.env());
    EXPECT_TRUE(session.expect("Syncing ")) << session.output();
    EXPECT_TRUE(session.expect(" waiting for r0 (")) << session.output();
    // Every other repository is done meanwhile: 3 of 5 (r2 fails quickly).
    EXPECT_TRUE(session.expect("Syncing 4/5 · waiting for r0 (")) << session.output();
    std::filesystem::remove(env.path("remotes/r0.git/hold"));
    EXPECT_EQ(session.wait(20000), 0) << session.output();
    // The screen reads as the run without a terminal.
    EXPECT_EQ(screenLines(session.output()), splitLines(serial.out)) << session.output();
    std::string first = session.output().substr(0, session.output().find("Successfully"));
    EXPECT_NE(first.find("Syncing 4/5"), std::string::npos) << "drawn before the first line";
  }
  // Without a terminal, the same wait shows nothing.
  writeText(env.path("remotes/r0.git/hold"), "");
  std::thread release([&] {
    // The other repositories are done, and the output has waited for r0
    // longer than a status line needs to come.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           readText(env.path("transport.log")).find("- r4") == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::filesystem::remove(env.path("remotes/r0.git/hold"));
  });
  writeText(env.path("transport.log"), "");
  auto plain = gorv({"sync", "--skip-manifest-update"});
  release.join();
  EXPECT_EQ(plain.out, serial.out);
  EXPECT_EQ(plain.err, serial.err);
}

// A repository whose transport asks at the terminal fails in a worker; on a
// terminal it is run again there in its turn, so the screen reads as -j 1's
// would, prompts included. Ctrl-C at the prompt stops everything.
TEST_F(ParallelE2E, APromptAWorkerCouldNotShowIsAskedAtTheTerminalInItsTurn) {
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update"}).status, 0);
  writeText(env.path("remotes/r1.git/ask"), "");
  writeText(env.path("remotes/r3.git/ask"), "");
  std::string r2 = brokenClone();

  // Without a terminal the failures are reported as they are, with ssh's
  // reason, and the hint names the one way on (-j 1 would fail the same way).
  auto plain = withoutTerminal({"sync", "--skip-manifest-update"});
  auto refused = [&](const std::string& name) {
    return errorLine("Failed to fetch " + hb(name) + ".") +
           "  Permission denied (publickey).\n"
           "  It needs an answer at a terminal, which this run does not have: run it again at a "
           "terminal.\n";
  };
  EXPECT_EQ(plain.out, synced(0) + refused("r1") + r2 + refused("r3") + synced(4));
  auto serialPlain = withoutTerminal({"sync", "--skip-manifest-update", "-j", "1"});
  EXPECT_EQ(serialPlain.out, synced(0) + errorLine("Failed to fetch " + hb("r1") + ".") +
                                 "  Permission denied (publickey).\n" + r2 +
                                 errorLine("Failed to fetch " + hb("r3") + ".") +
                                 "  Permission denied (publickey).\n" + synced(4));

  {
    PtySession session(gorvBinary(), {"sync", "--skip-manifest-update"}, env.path("work"),
                       env.env());
    // As -j 1 does, once per repository: the fetch records the remote's branch.
    for (const char* name : {"r1", "r3"}) {
      ASSERT_TRUE(session.expect(std::string("Password for ") + name + ".git: "))
          << session.output();
      session.send("secret\r");
    }
    EXPECT_EQ(session.wait(20000), 0) << session.output();
    std::vector<std::string> expected = splitLines(synced(0));
    expected.emplace_back("Password for r1.git:");
    for (const auto& line : splitLines(synced(1) + r2)) {
      expected.push_back(line);
    }
    expected.emplace_back("Password for r3.git:");
    for (const auto& line : splitLines(synced(3) + synced(4))) {
      expected.push_back(line);
    }
    EXPECT_EQ(screenLines(session.output()), expected) << session.output();
  }
  {
    PtySession session(gorvBinary(), {"sync", "--skip-manifest-update"}, env.path("work"),
                       env.env());
    ASSERT_TRUE(session.expect("Password for r1.git: ")) << session.output();
    session.send(PtySession::CtrlC);
    EXPECT_EQ(session.wait(10000), 130) << session.output();
    EXPECT_EQ(session.output().find("Password for r3.git"), std::string::npos);
  }
}

// On a terminal only a refused prompt is run again: a failure that changed
// the clone is shown as the worker met it, as -j 1 shows it, and the next
// run does not take what the first left for a success.
TEST_F(ParallelE2E, AFailureThatChangedTheCloneIsNeverRetriedIntoASuccess) {
  // r0's default branch is not on its remote: the clone stays on main.
  for (const char* work : {"work", "twin"}) {
    std::string path = env.path(std::string(work) + "/.gorv/cli/manifest/manifest.json");
    std::string manifest = readText(path);
    std::string main = "\"default_branch\": \"main\"";
    manifest.replace(manifest.find(main), main.size(), "\"default_branch\": \"develop\"");
    writeText(path, manifest);
  }
  std::string checkout =
      errorLine("Failed to checkout " + hb("develop") + " branch for " + hb("r0") + ".") + "  " +
      hb("develop") + " is not on origin: the clone stays on " + hb("main") + ".\n";
  auto serial = gorv({"sync", "--skip-manifest-update", "-j", "1"}, "twin");
  std::string expected = checkout + synced(1) + brokenClone() + synced(3) + synced(4);
  EXPECT_EQ(serial.out, expected);
  EXPECT_EQ(onTerminal({"sync", "--skip-manifest-update"}), splitLines(expected));
  // The next run, with or without a terminal, and -j 1 alike.
  std::string missing = errorLine("Failed to sync " + hb("r0") + ": its default branch " +
                                  hb("develop") + " is not on origin.");
  EXPECT_EQ(onTerminal({"sync", "--skip-manifest-update"}).front(), splitLines(missing).front());
  EXPECT_EQ(gorv({"sync", "--skip-manifest-update"}).out.rfind(missing, 0), 0u);
  EXPECT_EQ(gorv({"sync", "--skip-manifest-update", "-j", "1"}, "twin").out.rfind(missing, 0), 0u);

  // --rebase over a conflict: the rebase is left to the user, not run into.
  std::string conflict = "echo local > file && git commit -qam local-change";
  sh("cd work/r1 && " + conflict + " && cd ../../twin/r1 && " + conflict +
     " && cd ../../seeds/r1 && echo remote > file && git commit -qam remote-change && "
     "git push -q origin main");
  auto serialRebase = gorv({"sync", "--skip-manifest-update", "--rebase", "-j", "1"}, "twin");
  std::string pull = errorLine("Failed to pull " + hb("r1") + " from " +
                               hb("ssh://stand-in" + env.path("remotes/r1.git")) + ".") +
                     "  CONFLICT (content): Merge conflict in file\n";
  EXPECT_NE(serialRebase.out.find(pull), std::string::npos) << serialRebase.out;
  auto screen = onTerminal({"sync", "--skip-manifest-update", "--rebase"});
  EXPECT_EQ(screen, splitLines(serialRebase.out));
  for (const char* work : {"work", "twin"}) {
    EXPECT_TRUE(std::filesystem::exists(env.path(std::string(work) + "/r1/.git/rebase-merge")))
        << work;
  }
}

// Ctrl-C at a prompt in the foreground: what the workers had finished is
// shown before gorv ends with 130.
TEST_F(ParallelE2E, AnInterruptedPromptStillShowsWhatTheWorkersFinished) {
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update"}).status, 0);
  writeText(env.path("remotes/r1.git/ask"), "");
  // r1's turn comes after r0's, which is the last to answer.
  writeText(env.path("remotes/r0.git/delay"), "2");
  writeText(env.path("transport.log"), "");
  PtySession session(gorvBinary(), {"sync", "--skip-manifest-update"}, env.path("work"), env.env());
  ASSERT_TRUE(session.expect("Password for r1.git: ")) << session.output();
  // By then the workers after r1 are done, as the transport's log shows.
  std::string log = readText(env.path("transport.log"));
  for (const char* name : {"- r2", "- r3", "- r4"}) {
    ASSERT_NE(log.find(name), std::string::npos) << log;
  }
  session.send(PtySession::CtrlC);
  EXPECT_EQ(session.wait(10000), 130) << session.output();
  std::vector<std::string> lines = screenLines(session.output());
  for (const std::string& line : splitLines(synced(0) + brokenClone() + synced(3) + synced(4))) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                        << session.output();
  }
}

// A transport that ignores SIGTERM is killed after the grace period, also
// when git itself already ended.
TEST_F(ParallelE2E, AnInterruptKillsATransportThatIgnoresTerm) {
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update"}).status, 0);
  writeText(env.path("remotes/r1.git/hold"), "");
  writeText(env.path("remotes/r1.git/stubborn"), "");
  writeText(env.path("transport.log"), "");
  PtySession session(gorvBinary(), {"sync", "--skip-manifest-update"}, env.path("work"), env.env());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string pid;
  while (std::chrono::steady_clock::now() < deadline &&
         (pid = readText(env.path("remotes/r1.git/stubborn"))).empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(pid.empty());
  pid_t transport = std::stoi(pid);
  ASSERT_TRUE(alive(transport));
  session.send(PtySession::CtrlC);
  EXPECT_EQ(session.wait(10000), 130) << session.output();
  auto ended = std::chrono::steady_clock::now();
  while (alive(transport) && std::chrono::steady_clock::now() - ended < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool survived = alive(transport);
  std::filesystem::remove(env.path("remotes/r1.git/hold"));
  EXPECT_FALSE(survived) << "the transport outlived gorv";
}

// -j 1 reads the remote's branch from what the fetch recorded, as the
// parallel path does: one connection per up-to-date clone.
TEST_F(ParallelE2E, AnUpToDateCloneAsksTheRemoteOnce) {
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update"}).status, 0);
  for (const char* jobs : {"1", "4"}) {
    writeText(env.path("transport.log"), "");
    ASSERT_EQ(gorv({"sync", "--skip-manifest-update", "-j", jobs}).status, 0);
    std::string log = readText(env.path("transport.log"));
    for (int i = 0; i < kRepos; ++i) {
      std::string start = "+ r" + std::to_string(i) + ".git\n";
      size_t n = 0;
      for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
        ++n;
      }
      EXPECT_EQ(n, 1u) << jobs << " r" << i << "\n" << log;
    }
  }
}

// Clone states that the lean path of a parallel sync reads from the files
// and -j 1 asks git about. Each remote has three commits (file: a, b, c).
struct CloneCase {
  const char* name;
  const char* setup;   // run in the clone, after all clones were made
  const char* remote;  // run in another user's clone of the remote, afterwards
};
const CloneCase kCloneCases[] = {
    {"uptodate", "", ""},
    {"behind", "", "echo d > file && git commit -qam d && git push -q origin HEAD:refs/heads/main"},
    {"ahead", "git commit -q --allow-empty -m local", ""},
    {"diverged", "git commit -q --allow-empty -m local",
     "echo d > file && git commit -qam d && git push -q origin HEAD:refs/heads/main"},
    {"dirty", "echo local > file && echo new > untracked", ""},
    {"detached", "git checkout -q --detach", ""},
    {"localonly", "git checkout -q -b mine", ""},
    {"packed", "git pack-refs --all",
     "echo d > file && git commit -qam d && git push -q origin HEAD:refs/heads/main"},
    {"tagnamedmain", "",
     "git tag main HEAD~2 && git push -q origin refs/tags/main && echo d > file && "
     "git commit -qam d && git push -q origin HEAD:refs/heads/main"},
    // An unfinished merge whose HEAD is the remote's commit: git refuses.
    {"merging",
     "git checkout -q -b side HEAD~1 && echo side > other && git add other && "
     "git commit -qm side && git checkout -q main && git merge -q --no-commit --no-ff side",
     ""},
    // A revert that stopped at a conflict.
    {"reverting", "! git revert --no-edit HEAD~1 >/dev/null 2>&1", ""},
    // A stash popped with a conflict: only the index holds unmerged paths.
    {"stashpop",
     "git checkout -q HEAD~1 && echo z > file && git stash -q && git checkout -q main && "
     "! git stash pop -q >/dev/null 2>&1",
     ""},
    // With submodule.recurse, a pull puts a moved submodule back.
    {"submodule", "git config submodule.recurse true && git -C sub checkout -q HEAD~1", ""},
};

// The same working directory synced by -j 1 and by the lean parallel path
// ends in the same clone states with the same lines printed.
TEST_F(ParallelE2E, TheLeanPathEndsWhereTheFullOneDoes) {
  writeText(env.path(".gitconfig"),
            readText(env.path(".gitconfig")) + "[protocol \"file\"]\n\tallow = always\n");
  std::string script =
      "make() { git init -q --bare remotes/$1.git && git clone -q remotes/$1.git seeds/$1 "
      "2>/dev/null && (cd seeds/$1 && for v in a b c; do echo $v > file && git add file && "
      "git commit -qm $v; done && git push -q origin main); }\n"
      "make sub\n";
  std::string repositories;
  for (const auto& c : kCloneCases) {
    std::string name = c.name;
    script += "make " + name + "\n";
    if (name == "submodule") {
      script +=
          "(cd seeds/submodule && git submodule add -q ../sub.git sub && git commit -qm sub && "
          "git push -q origin main)\n";
    }
    script += "git clone -q --recurse-submodules remotes/" + name + ".git cases/" + name + "\n";
    repositories += std::string(repositories.empty() ? "" : ", ") + "{\"short_name\": \"" + name +
                    "\", \"uuid\": \"u-" + name + "\", \"path\": \"" + name +
                    "\", \"ssh_url\": \"" + env.path("remotes/" + name + ".git") +
                    "\", \"default_branch\": \"main\"}";
  }
  for (const auto& c : kCloneCases) {
    script += std::string("(cd cases/") + c.name + " && " + (*c.setup ? c.setup : "true") +
              ")\n(cd seeds/" + c.name + " && " + (*c.remote ? c.remote : "true") + ")\n";
  }
  script += "cp -a cases/. work/ && cp -a cases/. twin/\n";
  sh(script);
  std::string manifest =
      "{\"version\": \"1\", \"instance\": {\"url\": \"http://gv\"}, \"company\": "
      "{\"short_name\": \"acme\", \"uuid\": \"c-1\"}, \"project\": {\"short_name\": \"web\", "
      "\"uuid\": \"p-1\"}, \"repositories\": [" +
      repositories + "]}";
  for (const char* work : {"work", "twin"}) {
    writeText(env.path(std::string(work) + "/.gorv/cli/manifest/manifest.json"), manifest);
  }
  // Everything a clone's state is made of, but commit names (merges made
  // by each run differ in their time).
  auto states = [&](const std::string& work) {
    std::string out;
    for (const auto& c : kCloneCases) {
      out += sh(std::string("cd ") + work + "/" + c.name + " && echo '## " + c.name +
                "' && git status --porcelain=v1 -b && "
                "git log --format='%s %T' -5 && git stash list --format=%s && "
                "ls .git | grep -e _HEAD -e ^rebase -e ^sequencer || true; "
                "git submodule status 2>/dev/null || true");
    }
    return out;
  };
  auto line = [&](const std::string& name) {
    return hb(name) + " from " + hb(env.path("remotes/" + name + ".git")) + ".";
  };
  for (const char* rebase : {"--no-rebase", "--rebase"}) {
    std::vector<std::string> flags = {"sync", "--skip-manifest-update"};
    if (std::string(rebase) == "--rebase") {
      flags.push_back(rebase);
    }
    auto serialFlags = flags;
    serialFlags.insert(serialFlags.end(), {"-j", "1"});
    auto parallelFlags = flags;
    parallelFlags.insert(parallelFlags.end(), {"-j", "4"});
    auto serial = gorv(serialFlags, "work");
    auto parallel = gorv(parallelFlags, "twin");
    EXPECT_EQ(parallel.out, serial.out) << rebase;
    EXPECT_EQ(parallel.err, serial.err) << rebase;
    EXPECT_EQ(states(env.path("twin")), states(env.path("work"))) << rebase;
    // The four states the files could not tell: git's refusals, a submodule
    // put back, and no pull with local changes and nothing to pull.
    for (const char* refused : {"merging", "reverting", "stashpop"}) {
      EXPECT_NE(serial.out.find(errorLine("Failed to pull " + line(refused))), std::string::npos)
          << refused << "\n"
          << serial.out;
    }
    EXPECT_NE(serial.out.find(successLine("Successfully synced " + line("dirty"))),
              std::string::npos)
        << serial.out;
    for (const char* work : {"work", "twin"}) {
      // "+" in front: checked out elsewhere than the recorded commit.
      EXPECT_EQ(sh(std::string("cd ") + work + "/submodule && git submodule status | cut -c1"),
                " \n")
          << work;
    }
  }
}

// The most connections to one remote open at once in the transport's log.
int mostAtOnceTo(const std::string& log, const std::string& name) {
  int open = 0;
  int most = 0;
  for (const auto& line : splitLines(readText(log))) {
    if (line == "+ " + name) {
      most = std::max(most, ++open);
    } else if (line == "- " + name) {
      --open;
    }
  }
  return most;
}

// Linked worktrees of one clone share its git folder: a parallel sync works
// on them one after the other, and ends as -j 1 does.
TEST_F(ParallelE2E, WorktreesOfOneCloneNeverRunAtOnce) {
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update", "-j", "8"}, "work").status, 0);
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update", "-j", "8"}, "twin").status, 0);
  sh("cd seeds/r0 && git push -q origin main:side main:third && echo 0.3 > "
     "../../remotes/r0.git/delay");
  std::string manifest = readText(env.path("work/.gorv/cli/manifest/manifest.json"));
  std::string url = "ssh://stand-in" + env.path("remotes/r0.git");
  std::string extra;
  for (const char* tree : {"w0", "w1"}) {
    extra += std::string(", {\"short_name\": \"") + tree + "\", \"uuid\": \"u-" + tree +
             "\", \"path\": \"" + tree + "\", \"ssh_url\": \"" + url +
             "\", \"default_branch\": \"main\"}";
  }
  manifest.insert(manifest.size() - 2, extra);
  for (const char* work : {"work", "twin"}) {
    writeText(env.path(std::string(work) + "/.gorv/cli/manifest/manifest.json"), manifest);
    sh(std::string("cd ") + work + "/r0 && git fetch -q && git worktree add -q ../w0 side && " +
       "git worktree add -q ../w1 third");
  }
  sh("cd seeds/r0 && echo two > file && git commit -qam two && git push -q origin main "
     "main:side main:third");
  std::string log = env.path("transport.log");
  writeText(log, "");
  auto serial = gorv({"sync", "--skip-manifest-update", "-j", "1"}, "twin");
  writeText(log, "");
  for (int run = 0; run < 2; ++run) {
    auto parallel = gorv({"sync", "--skip-manifest-update", "-j", "8"}, "work");
    EXPECT_EQ(parallel.status, 0);
    EXPECT_EQ(parallel.out, serial.out) << run;
    EXPECT_EQ(parallel.err, serial.err) << run;
  }
  EXPECT_EQ(mostAtOnceTo(log, "r0.git"), 1) << readText(log);
  EXPECT_GE(mostConnectionsAtOnce(log), 2);
  for (const char* tree : {"r0", "w0", "w1"}) {
    EXPECT_EQ(sh(std::string("git -C work/") + tree + " log -1 --format=%s"), "two\n") << tree;
  }
}

// A configuration lock left behind by a git that died: the parallel sync
// fails the clone where -j 1 does, with git's reason.
TEST_F(ParallelE2E, AStaleConfigLockFailsBothPathsAlike) {
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update", "-j", "8"}, "work").status, 0);
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update", "-j", "8"}, "twin").status, 0);
  sh("(cd seeds/r1 && echo two > file && git commit -qam two && git push -q origin main) && "
     "touch work/r1/.git/config.lock twin/r1/.git/config.lock");
  auto serial = gorv({"sync", "--skip-manifest-update", "-j", "1"}, "twin");
  auto parallel = gorv({"sync", "--skip-manifest-update"}, "work");
  EXPECT_EQ(parallel.out, serial.out);
  EXPECT_NE(serial.out.find(errorLine("Failed to set origin for " + hb("r1") + ".") +
                            "  error: could not lock config file .git/config: File exists\n"),
            std::string::npos)
      << serial.out;
  for (const char* work : {"work", "twin"}) {
    EXPECT_EQ(sh(std::string("git -C ") + work + "/r1 log -1 --format=%s"), "first-r1\n") << work;
  }
}

// Without git on PATH nothing runs: one line, status 1, in either path.
TEST_F(ParallelE2E, WithoutGitOneLineBeforeAnythingRuns) {
  makeDirs(env.path("bin"));
  ASSERT_EQ(::symlink("/bin/bash", env.path("bin/bash").c_str()), 0);
  env.extraEnv["PATH"] = env.path("bin");
  std::string line = errorLine(hb("git") + " is needed and was not found in PATH.");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"sync", "-j", "1"},
                                               {"sync"},
                                               {"sync", "-j", "4", "--skip-manifest-update"},
                                               {"status"},
                                               {"fetch", "-j", "4"},
                                               {"overview"}}) {
    auto r = gorv(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, line) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
  makeDirs(env.path("fresh"));
  auto init = env.run({"init", "http://gv/acme/web"}, env.path("fresh"));
  EXPECT_EQ(init.status, 1);
  EXPECT_EQ(init.out, line);
  EXPECT_FALSE(std::filesystem::exists(env.path("work/r0")));
}

// A clone on a read-only mount or a full file system: both paths fail it
// alike, the system's reason first. Needs root for a mount namespace.
TEST_F(ParallelE2E, AReadOnlyOrFullFileSystemFailsBothPathsAlike) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root for a mount namespace";
  }
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update", "-j", "8"}, "work").status, 0);
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update", "-j", "8"}, "twin").status, 0);
  sh("cd seeds/r1 && echo two > file && git commit -qam two && git push -q origin main");
  struct Case {
    const char* name;
    const char* mount;  // run with $R the clone r1
    const char* reason;
  } cases[] = {
      {"read-only", "mount --bind \"$R\" \"$R\" && mount -o remount,bind,ro \"$R\"",
       "  Read-only file system: could not lock config file .git/config\n"},
      {"full",
       "cp -a \"$R\" \"$R.copy\" && mount -t tmpfs -o size=1m tmpfs \"$R\" && "
       "cp -a \"$R.copy\"/. \"$R\"/ && rm -rf \"$R.copy\" && "
       "(dd if=/dev/zero of=\"$R/.fill\" bs=4k 2>/dev/null || true)",
       "  No space left on device: failed to write new configuration file "},
  };
  for (const auto& c : cases) {
    auto inNamespace = [&](const std::string& work, const std::string& jobs) {
      ProcessOptions options;
      options.cwd = env.path(work);
      options.env = env.env();
      options.env["R"] = env.path(work + "/r1");
      std::string script = std::string("set -e; ") + c.mount + "; exec " + gorvBinary() +
                           " sync --skip-manifest-update -j " + jobs;
      return runProcess("/usr/bin/unshare",
                        {"-m", "--propagation", "private", "/bin/sh", "-c", script}, options);
    };
    auto serial = inNamespace("twin", "1");
    auto parallel = inNamespace("work", "8");
    EXPECT_EQ(serial.status, 0) << c.name << serial.err;
    std::string same = serial.out;
    util::replaceAll(same, env.path("twin"), env.path("work"));
    EXPECT_EQ(parallel.out, same) << c.name;
    EXPECT_NE(serial.out.find(errorLine("Failed to set origin for " + hb("r1") + ".") + c.reason),
              std::string::npos)
        << c.name << "\n"
        << serial.out;
  }
}

// After Ctrl-C every repository a worker took has its lines, also one whose
// command ended only when told to stop.
TEST_F(ParallelE2E, AfterAnInterruptEveryRepositoryAWorkerTookHasItsLines) {
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update", "-j", "8"}).status, 0);
  makeDirs(env.path("pids"));
  std::string line =
      "trap 'echo stopped-${PWD##*/}; exit 3' TERM; echo $$ > ../../pids/${PWD##*/}; "
      "sleep 60 & wait";
  PtySession session(gorvBinary(), {"each", "-j", "8", line}, env.path("work"), env.env());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto allStarted = [&] {
    for (int i = 0; i < kRepos; ++i) {
      struct stat st {};
      std::string file = env.path("pids/r" + std::to_string(i));
      if (i != kBroken && (::stat(file.c_str(), &st) != 0 || st.st_size == 0)) {
        return false;
      }
    }
    return true;
  };
  while (!allStarted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(allStarted()) << session.output();
  session.send(PtySession::CtrlC);
  EXPECT_EQ(session.wait(10000), 130) << session.output();
  std::string shown = session.output();
  for (int i = 0; i < kRepos; ++i) {
    std::string name = "r" + std::to_string(i);
    EXPECT_NE(shown.find("Running the command for " + name + "."), std::string::npos)
        << name << "\n"
        << shown;
    if (i != kBroken) {
      EXPECT_NE(shown.find("stopped-" + name), std::string::npos) << name << "\n" << shown;
    }
  }
}

// A zombie waiting for its new parent counts as ended.
bool alive(pid_t pid) {
  std::string stat;
  try {
    stat = readText("/proc/" + std::to_string(pid) + "/stat");
  } catch (...) {
    return false;
  }
  size_t paren = stat.rfind(')');
  return !stat.empty() && paren != std::string::npos && paren + 2 < stat.size() &&
         stat[paren + 2] != 'Z';
}

// Ctrl-C stops the workers' commands and what those started, then gorv ends
// with 130.
TEST_F(ParallelE2E, InterruptStopsTheWorkersAndTheirChildren) {
  ASSERT_EQ(gorv({"sync", "--skip-manifest-update", "-j", "8"}).status, 0);
  makeDirs(env.path("pids"));
  // A command and a background child of it, both blocking.
  std::string line =
      "sleep 60 & echo $! > ../../pids/${PWD##*/}-child; echo $$ > ../../pids/${PWD##*/}; wait";
  PtySession session(gorvBinary(), {"each", "-j", "8", line}, env.path("work"), env.env());
  std::vector<std::string> files;
  for (int i = 0; i < kRepos; ++i) {
    if (i != kBroken) {
      files.push_back(env.path("pids/r" + std::to_string(i)));
      files.push_back(env.path("pids/r" + std::to_string(i) + "-child"));
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto allWritten = [&] {
    for (const auto& file : files) {
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0 || st.st_size == 0) {
        return false;
      }
    }
    return true;
  };
  while (!allWritten() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(allWritten()) << session.output();
  auto started = std::chrono::steady_clock::now();
  session.send(PtySession::CtrlC);
  EXPECT_EQ(session.wait(10000), 130) << session.output();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  for (const auto& file : files) {
    pid_t pid = std::stoi(readText(file));
    for (int i = 0; i < 200 && alive(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(alive(pid)) << file;
  }
}

}  // namespace
}  // namespace gorv::test
