// The SSH client against real OpenSSH test hosts, driven through ssh_driver
// (a process of its own, so HOME, SSH_AUTH_SOCK and the terminal are its own).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <tuple>

#include "ssh/os_helpers.hpp"
#include "support/gorv.hpp"
#include "support/process.hpp"
#include "support/pty.hpp"
#include "support/test_host.hpp"
#include "util/strings.hpp"

namespace gorv::test {
namespace {

// Runs the ssh_driver tool against test hosts and checks its exit status, its output and the log
// file it writes. The usual path is: clientOpts() of a TestHost gives the settings, driverArgs()
// turns them into flags, drive() or runOn() starts the process and returns a Drive, and the
// assertions read that result and look up log records with hasRecord(). Tests that need a terminal
// or another user start the driver themselves. In the statuses expected here, 2 goes with a
// refused connection, 1 with an action that failed after connecting, and 130 with Ctrl-C at the
// prompt. No host is shared between tests, so a rewritten known_hosts or log stays within one
// test.
std::string driver() {
  return std::string(GORV_TOOLS_DIR) + "/ssh_driver";
}

// Host, port, method, log and time limit are always passed, the other settings only when they are
// set. The action is not part of the list: callers append it at the end, after any flags of their
// own.
std::vector<std::string> driverArgs(const ssh::ClientOpts& opts, const std::string& logPath) {
  std::vector<std::string> args{"--host", opts.Hostname,   "--port", opts.Port,
                                "--auth", opts.AuthMethod, "--log",  logPath};
  // Flag and value enter the list as a pair or not at all. EmptyUserNameIsTheLocalLoginName builds
  // on this: clearing Username leaves --user out instead of passing an empty name.
  auto add = [&](const char* flag, const std::string& value) {
    if (!value.empty()) {
      args.insert(args.end(), {flag, value});
    }
  };
  add("--user", opts.Username);
  add("--key", opts.KeyPath);
  add("--key-password", opts.KeyPassword);
  add("--password", opts.Password);
  if (opts.SkipHostKeyVerification) {
    args.push_back("--skip-host-key");
  }
  // The number goes out without its unit, so ConnectTimeLimit must count milliseconds for the flag
  // to mean the same.
  args.insert(args.end(), {"--time-limit-ms", std::to_string(opts.ConnectTimeLimit.count())});
  return args;
}

// One driver run against a host: the client's settings, an action, the log it wrote.
struct Drive {
  // Status and streams of the driver itself, not of the remote command: a command that exits with
  // 3 shows here as status 1, with the 3 in the error text.
  ProcessResult result;
  // The whole text, date and time included, read once the process has ended. records() cuts the
  // prefix off.
  std::string log;
};

// The extra flags go before the action. The log path is the same for each run on a host, so the
// text is copied into the result and stays usable after a later run has replaced the file.
Drive drive(const TestHost& host, const ssh::ClientOpts& opts,
            const std::vector<std::string>& action, std::map<std::string, std::string> env = {},
            std::vector<std::string> extra = {}) {
  std::string logPath = host.folder() + "/client.log";
  // Starts without a log, so a record found afterwards was written by this run and not by an
  // earlier one on the same host.
  std::filesystem::remove(logPath);
  auto args = driverArgs(opts, logPath);
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), action.begin(), action.end());
  // emplace() leaves a name that is already there alone, so the caller's variables win over the
  // host's. The case with a dead agent socket needs this: its SSH_AUTH_SOCK must not be replaced
  // by one from localEnv().
  for (const auto& [name, value] : host.localEnv()) {
    env.emplace(name, value);
  }
  ProcessOptions options;
  options.env = std::move(env);
  auto result = runProcess(driver(), args, options);
  return {result, readText(logPath)};
}

// Uses the host's options for the method unchanged. The command is a single argument, so spaces,
// quotes and line breaks in it do not split it on the way to the driver.
Drive runOn(const TestHost& host, const std::string& command, const std::string& method = "key",
            std::vector<std::string> extra = {}) {
  return drive(host, host.clientOpts(method), {"run", command}, {}, std::move(extra));
}

// The records of a log without their date and time.
std::vector<std::string> records(const std::string& log) {
  std::vector<std::string> lines;
  for (const auto& line : util::split(log, '\n')) {
    // The first 20 characters hold the date and time, and what follows starts with the level, as
    // in "DEBUG a". Shorter lines are skipped because substr(20) throws when the text has fewer
    // than 20 characters; the empty piece after the last line end goes the same way.
    if (line.size() > 20) {
      lines.push_back(line.substr(20));
    }
  }
  return lines;
}

// Compares whole records, not parts of them: looking for "ERROR b" does not find a record "ERROR
// bc".
bool hasRecord(const std::string& log, const std::string& record) {
  return util::contains(records(log), record);
}

// As a macro it reports a failure at the line of the calling test. When the check fails both
// arguments are evaluated again for the message, so they must give the same value twice.
#define EXPECT_RECORD(log, record) \
  EXPECT_TRUE(hasRecord(log, record)) << "missing record " << (record) << " in\n" << (log)

// Runs one command for each row of a table, all on one host. A row with an empty error must log
// in; any other must end with status 2 and a message that starts with "connect: " and contains the
// row's text.
TEST(SshClient, AuthenticationMethods) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  struct Case {
    std::string name;
    ssh::ClientOpts opts;
    std::map<std::string, std::string> env;
    std::string error;                 // empty: connects
    std::vector<std::string> records;  // in the log, in this order
  };
  // Starts from the host's options for the method and lets the callback alter that copy, so a row
  // differs from the usual settings only in the field it names.
  auto opts = [&](const std::string& method, auto change) {
    ssh::ClientOpts o = host.clientOpts(method);
    change(o);
    return o;
  };
  auto same = [](ssh::ClientOpts&) {};
  // The start of the refusal for rows in which the host was reached but accepted no method; each
  // row adds the list of attempted methods. That list begins with none, the SSH request by which a
  // client learns which methods the server offers.
  std::string refused = "ssh: unable to authenticate as " + host.user();
  // The failing rows stop at two stages. An unreadable or locked key file fails on the client's
  // side and gives the reason for the file; a key, password or method the host turns down gives
  // the list of attempted methods.
  std::vector<Case> cases = {
      {"agent", host.clientOpts("agent"), {}, "", {}},
      {"key", host.clientOpts("key"), {}, "", {}},
      {"protected key", host.clientOpts("protected_key"), {}, "", {}},
      {"password", host.clientOpts("password"), {}, "", {}},
      {"protected key, wrong pass phrase",
       opts("protected_key", [](ssh::ClientOpts& o) { o.KeyPassword = "wrong"; }),
       {},
       "not a private key, or the pass phrase is wrong",
       {"ERROR Failed to parse protected private key: " + host.protectedKeyPath() +
            ": not a private key, or the pass phrase is wrong",
        "ERROR Failed to initialize ssh client config.", "ERROR Failed to connect."}},
      {"key method given a protected key",
       opts("key", [&](ssh::ClientOpts& o) { o.KeyPath = host.protectedKeyPath(); }),
       {},
       "not a private key without pass phrase",
       {"ERROR Failed to parse private key: " + host.protectedKeyPath() +
        ": not a private key without pass phrase"}},
      {"missing key file",
       opts("key", [&](ssh::ClientOpts& o) { o.KeyPath = host.folder() + "/nope"; }),
       {},
       "open " + host.folder() + "/nope: No such file or directory",
       {"ERROR Failed to read private key: open " + host.folder() +
        "/nope: No such file or directory"}},
      {"key the host does not know",
       opts("key", [&](ssh::ClientOpts& o) { o.KeyPath = host.unknownKeyPath(); }),
       {},
       refused + ", attempted methods [none publickey]",
       {}},
      {"wrong password",
       opts("password", [](ssh::ClientOpts& o) { o.Password = "wrong"; }),
       {},
       refused + ", attempted methods [none password]",
       {}},
      {"unknown method", opts("token", same), {}, refused + ", attempted methods [none]", {}},
      {"agent socket that does not answer",
       host.clientOpts("agent"),
       {{"SSH_AUTH_SOCK", host.folder() + "/no-agent.sock"}},
       // Without a terminal the password prompt fails.
       refused + ", attempted methods [none password]",
       {"ERROR Failed to open SSH_AUTH_SOCK: dial unix " + host.folder() +
            "/no-agent.sock: No such file or directory",
        "ERROR Failed to use ssh agent. Falling back to password strategy."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // id -un prints the account the command runs under, so the output shows who was logged in and
    // not just that a session was opened.
    auto d = drive(host, c.opts, {"run", "id -un"}, c.env);
    if (c.error.empty()) {
      EXPECT_EQ(d.result.status, 0) << d.result.err << d.log;
      EXPECT_EQ(d.result.out, host.user() + "\n");
    } else {
      EXPECT_EQ(d.result.status, 2) << d.result.out;
      EXPECT_TRUE(util::startsWith(d.result.err, "connect: ")) << d.result.err;
      EXPECT_NE(d.result.err.find(c.error), std::string::npos) << d.result.err;
      EXPECT_RECORD(d.log, "ERROR Failed to connect.");
    }
    for (const auto& record : c.records) {
      EXPECT_RECORD(d.log, record);
    }
  }
}

// The prompt needs a terminal: the driver runs in a pseudo-terminal.
TEST(SshClient, AgentWithoutSocketAsksForThePassword) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  std::string logPath = host.folder() + "/prompt.log";
  auto opts = host.clientOpts("agent");
  auto args = driverArgs(opts, logPath);
  args.insert(args.end(), {"run", "id -un"});
  // localEnv() is left out, and with it an agent socket, so the agent method finds none and falls
  // back to asking for the password. Switching colours off keeps escape sequences out of the
  // prompt text matched below.
  std::map<std::string, std::string> env{{"HOME", host.home()}, {"GORV_CLI_NO_COLORS", "1"}};

  // The prompt names whose password it wants: several servers may ask in one run.
  ASSERT_FALSE(opts.Username.empty());
  PtySession right(driver(), args, host.folder(), env);
  // The password may be sent only once the prompt is there. Sent earlier, it could reach a
  // terminal that still echoes, and the check for an echoed password would fail.
  ASSERT_TRUE(right.expect("? Password for " + opts.Username + "@" + opts.Hostname + " "))
      << right.output();
  right.send(host.password() + PtySession::Enter);
  EXPECT_EQ(right.wait(), 0) << right.output();
  // A terminal turns a line feed in the output into carriage return and line feed, so the name
  // ends with "\r\n" here and with "\n" in runs without a terminal.
  EXPECT_NE(right.output().find(host.user() + "\r\n"), std::string::npos) << right.output();
  EXPECT_EQ(right.output().find(host.password()), std::string::npos) << "password echoed";
  EXPECT_RECORD(readText(logPath), "ERROR SSH_AUTH_SOCK not set or blank");

  // One wrong answer must end the login: nothing more is typed, so if the driver asked a second
  // time it would sit at the prompt and wait() could not return 2.
  PtySession wrong(driver(), args, host.folder(), env);
  ASSERT_TRUE(wrong.expect("Password")) << wrong.output();
  wrong.send(std::string("not-it") + PtySession::Enter);
  EXPECT_EQ(wrong.wait(), 2) << wrong.output();
  EXPECT_NE(wrong.output().find("attempted methods [none password]"), std::string::npos)
      << wrong.output();

  // Ctrl-C at the question stops the login there: no failure is reported.
  PtySession stopped(driver(), args, host.folder(), env);
  ASSERT_TRUE(stopped.expect("Password")) << stopped.output();
  stopped.send(PtySession::CtrlC);
  // 130 is 128 + 2, the shell's convention for a process ended by signal 2, SIGINT, which Ctrl-C
  // raises.
  EXPECT_EQ(stopped.wait(), 130) << stopped.output();
  EXPECT_EQ(stopped.output().find("connect:"), std::string::npos) << stopped.output();
  EXPECT_EQ(stopped.output().find("error:"), std::string::npos) << stopped.output();
}

// Both runs have a pseudo-terminal, so a prompt would be possible and its absence means that the
// client did not ask. The agent run has the host's environment and logs in; the password run gets
// a wrong password and must fail without turning to the keyboard.
TEST(SshClient, AgentKeysAndPasswordMethodNeverPrompt) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  std::map<std::string, std::string> env = host.localEnv();
  env["GORV_CLI_NO_COLORS"] = "1";
  for (auto [method, password, status] :
       {std::tuple{"agent", "", 0}, std::tuple{"password", "wrong", 2}}) {
    SCOPED_TRACE(method);
    ssh::ClientOpts opts = host.clientOpts(method);
    // An empty text in the table means: leave the options as clientOpts() made them. Only the
    // password row replaces its password.
    if (*password != '\0') {
      opts.Password = password;
    }
    auto args = driverArgs(opts, host.folder() + "/pty.log");
    args.insert(args.end(), {"run", "true"});
    PtySession session(driver(), args, host.folder(), env);
    // Nothing is typed into the session, so a prompt would also show as a run that does not end by
    // itself.
    EXPECT_EQ(session.wait(), status) << session.output();
    EXPECT_EQ(session.output().find("Password"), std::string::npos) << session.output();
  }
}

// Runs the same command against one host with an ed25519 and an RSA key, and swaps the contents of
// known_hosts for each row. A row with an empty error must print "in"; the others must stop with
// status 2 before the command runs.
TEST(SshClient, HostKeys) {
  SKIP_UNLESS_TEST_HOST();
  TestHostOptions options;
  options.rsaHostKey = true;
  TestHost host(options);
  // ssh-keygen -H rewrites the file in place and replaces the host names by salted hashes. The
  // client then cannot compare the address as text; it has to hash it with the salt of the entry.
  // A file of its own is used, so building the table leaves the host's known_hosts alone.
  auto hashed = [&](const std::string& line) {
    std::string path = host.folder() + "/hashed_known_hosts";
    writeText(path, line + "\n");
    auto r = runProcess("/usr/bin/ssh-keygen", {"-q", "-H", "-f", path}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    return readText(path);
  };
  struct Case {
    std::string name;
    std::optional<std::string> knownHosts;  // none: no file
    bool skip;
    std::string error;  // empty: connects
  };
  // The unknown host row files the right key under the wrong address. substr() cuts off the
  // recorded name and the blank after it: with a name of 8 characters the rest starts at index 9,
  // where the key type begins.
  std::vector<Case> cases = {
      {"recorded ed25519 key", host.knownHostsLine("ed25519") + "\n", false, ""},
      // Only the RSA key is recorded: the host must be asked for it, not for ed25519.
      {"recorded RSA key only", host.knownHostsLine("rsa") + "\n", false, ""},
      {"hashed entry", hashed(host.knownHostsLine("rsa")), false, ""},
      {"unknown host",
       "# nothing\n127.0.0.1 " + host.knownHostsLine().substr(host.knownHostsName().size() + 1) +
           "\n",
       false, "knownhosts: key is unknown: " + host.address()},
      {"changed key", host.foreignKnownHostsLine("ed25519") + "\n", false,
       "knownhosts: key mismatch: the key of " + host.address()},
      // No file records no host: the same clear refusal as an empty file.
      {"missing known_hosts", std::nullopt, false, "knownhosts: key is unknown: " + host.address()},
      {"empty known_hosts", "", false, "knownhosts: key is unknown: " + host.address()},
      {"skip verification, no known_hosts", std::nullopt, true, ""},
      {"skip verification, changed key", host.foreignKnownHostsLine("rsa") + "\n", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file of the row before must go first. Otherwise a row without contents would run with
    // that file, and "no file" could not be told from "some file".
    std::filesystem::remove(host.knownHostsPath());
    if (c.knownHosts) {
      writeText(host.knownHostsPath(), *c.knownHosts);
    }
    ssh::ClientOpts opts = host.clientOpts("key");
    opts.SkipHostKeyVerification = c.skip;
    auto d = drive(host, opts, {"run", "echo in"});
    if (c.error.empty()) {
      EXPECT_EQ(d.result.status, 0) << d.result.err;
      EXPECT_EQ(d.result.out, "in\n");
    } else {
      EXPECT_EQ(d.result.status, 2);
      EXPECT_NE(d.result.err.find(c.error), std::string::npos) << d.result.err;
    }
    // In these two rows the user has to decide about an unseen key, so the message must give its
    // type, its fingerprint and the file that lacks it. The character class has no "=", because
    // such fingerprints are written without base64 padding. QuoteMeta() escapes the path, in which
    // a dot would otherwise match any character.
    if (c.name == "missing known_hosts" || c.name == "empty known_hosts") {
      EXPECT_TRUE(RE2::PartialMatch(d.result.err, R"(\(ssh-ed25519 SHA256:[A-Za-z0-9+/]+\) is )"
                                                  R"(not recorded in )" +
                                                      RE2::QuoteMeta(host.knownHostsPath())))
          << d.result.err;
      EXPECT_EQ(d.log.find("No such file or directory"), std::string::npos) << d.log;
    }
  }
}

// known_hosts names a host on a port other than 22 as [address]:port. The first run finds the key
// under that name; the second has the same key under the plain address and must be refused.
TEST(SshClient, NonStandardPortIsLookedUpWithBrackets) {
  SKIP_UNLESS_TEST_HOST();
  TestHostOptions options;
  options.port = 2222;
  TestHost host(options);
  ASSERT_EQ(host.knownHostsName(), "[" + host.address() + "]:2222");
  auto d = runOn(host, "echo in");
  EXPECT_EQ(d.result.status, 0) << d.result.err;
  EXPECT_EQ(d.result.out, "in\n");
  EXPECT_RECORD(d.log, "DEBUG Connecting to " + host.address() + ":2222 as " + host.user());

  // The same key recorded for the bare address does not count for this port.
  writeText(
      host.knownHostsPath(),
      host.address() + " " + host.knownHostsLine().substr(host.knownHostsName().size() + 1) + "\n");
  auto bare = runOn(host, "echo in");
  EXPECT_EQ(bare.result.status, 2);
  EXPECT_NE(bare.result.err.find("key is unknown: [" + host.address() + "]:2222"),
            std::string::npos)
      << bare.result.err;
}

// Without --user the client has to take the name of the account it runs under. The driver is
// therefore started as the host's own user, and id -un on the other side must print that same
// name.
TEST(SshClient, EmptyUserNameIsTheLocalLoginName) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  ssh::ClientOpts opts = host.clientOpts("password");
  opts.Username = "";
  std::string logPath = host.folder() + "/as-user.log";
  // The log has to exist and change its owner before the driver starts. Mode 0755 lets other users
  // enter the folder but not create files in it, so under the new uid the driver could not make
  // the log itself.
  writeText(logPath, "");
  auto id = runProcess("/usr/bin/id", {"-u", host.user()}, {});
  // The number also goes into the arguments of setpriv, where the line end printed by id would
  // become part of the value.
  std::string uid = util::trim(id.out);
  ::chmod(host.folder().c_str(), 0755);
  ::chown(logPath.c_str(), static_cast<uid_t>(std::stoul(uid)), static_cast<gid_t>(-1));
  // The driver runs as the throwaway user, whose login name must be used.
  std::vector<std::string> args{"--reuid=" + uid, "--regid=" + uid, "--clear-groups", driver()};
  // setpriv reads its own options up to the program name. What follows driver() belongs to the
  // driver, so its flags and the action are appended there.
  auto rest = driverArgs(opts, logPath);
  args.insert(args.end(), rest.begin(), rest.end());
  args.insert(args.end(), {"run", "id -un"});
  ProcessOptions options;
  // setpriv changes the ids but not the environment, so HOME has to be set to the user's folder
  // here.
  options.env = {{"HOME", host.home()}};
  auto r = runProcess("/usr/bin/setpriv", args, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, host.user() + "\n");
  // The record ends right after "as ": the log shows the user name as it was set, which is empty,
  // and not the login name chosen for it.
  EXPECT_RECORD(readText(logPath), "DEBUG Connecting to " + host.address() + ":22 as ");
}

// Both remote streams come out on the driver's standard output. Only the log keeps them apart:
// DEBUG for a line of standard output, ERROR for one of standard error.
TEST(SshClient, RunMergesStreamsInArrivalOrder) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  // The pauses make the arrival order certain.
  auto d = runOn(host, "echo a; sleep 0.2; echo b >&2; sleep 0.2; echo c");
  EXPECT_EQ(d.result.status, 0) << d.result.err;
  EXPECT_EQ(d.result.out, "a\nb\nc\n");
  auto r = records(d.log);
  auto a = std::find(r.begin(), r.end(), "DEBUG a");
  auto b = std::find(r.begin(), r.end(), "ERROR b");
  auto c = std::find(r.begin(), r.end(), "DEBUG c");
  // A record that was not found is the end iterator, and its position says nothing about order, so
  // the test stops here before the comparison.
  ASSERT_TRUE(a != r.end() && b != r.end() && c != r.end()) << d.log;
  EXPECT_TRUE(a < b && b < c) << d.log;

  struct Case {
    std::string command;
    std::string output;
  };
  // The rows fix how output is cut into lines. A carriage return right before a line feed is
  // dropped, so "x\r\n" becomes "x\n", but one inside a line stays. A last line without an end
  // gets one, empty lines are kept, and a silent command prints nothing. In the script row the
  // first line is a comment to bash.
  for (const auto& c : std::vector<Case>{
           {"printf 'x\\r\\ny\\r\\n'", "x\ny\n"},
           {"printf 'no line end'", "no line end\n"},
           {"printf 'mid\\rdle\\n'", "mid\rdle\n"},
           {"true", ""},
           {"printf '\\n\\n'", "\n\n"},
           {"#!/bin/sh\necho from a script", "from a script\n"},
       }) {
    SCOPED_TRACE(c.command);
    auto run = runOn(host, c.command);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, c.output);
  }
}

// Every command runs under bash, whatever the login shell, and only when it
// arrived whole: start-up files that read standard input stop it unrun.
TEST(SshClient, CommandsRunUnderBashAndOnlyWhole) {
  SKIP_UNLESS_TEST_HOST();
  {
    TestHostOptions options;
    options.loginShell = "/bin/dash";
    TestHost host(options);
    // [[ and BASH_VERSION belong to bash and not to dash, the login shell set above, so the text
    // appears only if bash runs the command. The quotes and the pipe must also pass the login
    // shell unharmed for sed to turn the blank into a hyphen.
    auto d = runOn(host, "[[ -n $BASH_VERSION ]] && echo \"under bash\" | sed 's/ /-/'");
    EXPECT_EQ(d.result.status, 0) << d.result.err;
    EXPECT_EQ(d.result.out, "under-bash\n");
  }
  TestHostOptions options;
  // This start-up file takes one line from standard input, waiting for it 2 seconds at most. The
  // command that the client sends there would lose that line.
  options.homeFiles = {{".bashrc", "read -r -t 2 line\n"}};
  TestHost host(options);
  // In the whole command the second line is plain text inside quotes. With the first line gone it
  // would begin with a touch of its own, so a file ran-anyway would show that a cut command had
  // been run, and ran-whole that the command ran in spite of the reading start-up file.
  auto d = runOn(host, "v='first\ntouch ran-anyway'; touch ran-whole");
  EXPECT_EQ(d.result.status, 1);
  EXPECT_EQ(d.result.err, "error: the login shell's start-up files read standard input on " +
                              host.address() + "; the step was not run\n");
  EXPECT_FALSE(std::filesystem::exists(host.folder() + "/home/ran-anyway"));
  EXPECT_FALSE(std::filesystem::exists(host.folder() + "/home/ran-whole"));
}

// The driver ends with 1 in all rows; the remote status or signal is in the error text. What the
// command printed before it failed must still come out.
TEST(SshClient, RunReportsExitStatusAndSignal) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  struct Case {
    std::string command;
    std::string output;
    std::string error;
  };
  // $$ is the id of the shell that runs the command. KILL cannot be caught, so that shell ends
  // without a status and the message names the signal instead. 127 is the status bash gives for a
  // command it cannot find.
  for (const auto& c : std::vector<Case>{
           {"echo out; echo err >&2; exit 3", "out\nerr\n", "Process exited with status 3"},
           {"exit 1", "", "Process exited with status 1"},
           {"echo before; kill -KILL $$", "before\n", "Process exited with signal KILL"},
           {"no-such-command-here", "bash: line 1: no-such-command-here: command not found\n",
            "Process exited with status 127"},
       }) {
    SCOPED_TRACE(c.command);
    auto d = runOn(host, c.command);
    EXPECT_EQ(d.result.status, 1);
    EXPECT_EQ(d.result.out, c.output);
    EXPECT_EQ(d.result.err, "error: " + c.error + "\n");
    // The record names the command as well as the reason, while standard error carries the reason
    // alone.
    EXPECT_RECORD(d.log, "ERROR Failed to run " + c.command + ": " + c.error);
  }
}

TEST(SshClient, OverlongLineIsDroppedAndTheRestStillRead) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  // 100 KiB without a line end, then more lines on both streams.
  auto d = runOn(host,
                 "echo first; head -c 102400 /dev/zero | tr '\\0' x; echo; echo after; "
                 "sleep 0.2; echo err-after >&2; sleep 0.2; seq 1 300000 | tail -n 3");
  EXPECT_EQ(d.result.status, 0) << d.result.err;
  // 102400 characters exceed the limit of 65536 for one line, so the line of x is dropped whole,
  // without even an empty line in its place, and reading goes on behind the line end that echo
  // adds. The pauses hold err-after between the lines of the other stream.
  EXPECT_EQ(d.result.out, "first\nafter\nerr-after\n299998\n299999\n300000\n");
  EXPECT_NE(d.log.find("ERROR Failed to read stdout: line longer than 65536 bytes, dropped"),
            std::string::npos)
      << d.log;

  // Large output streams through without stalling the command.
  auto big = runOn(host, "seq 1 400000; seq 1 400000 >&2; echo done", "key", {"--hide"});
  EXPECT_EQ(big.result.status, 0) << big.result.err;
  // Two times 400000 numbers and one "done" make 800001 lines, so none may be lost, however the
  // streams mix.
  EXPECT_EQ(std::count(big.result.out.begin(), big.result.out.end(), '\n'), 800001);
  // Where "done" falls among the error lines depends on when each stream is read.
  EXPECT_NE(big.result.out.find("\ndone\n"), std::string::npos);
  // Both streams begin with 1, so this holds whichever is read first.
  EXPECT_TRUE(util::startsWith(big.result.out, "1\n"));
}

// Masking applies to the log only: the driver's standard output still carries the value.
TEST(SshClient, SecretsAreMaskedAndHiddenOutputStaysOutOfTheLog) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  std::string command = "echo token=s3cr3t-value; echo s3cr3t-value >&2; exit 2";
  // The second secret is empty. An empty text is found at each position, so replacing it literally
  // would scatter asterisks over the log; the exact records below show that it is passed over.
  auto masked = runOn(host, command, "key", {"--secret", "s3cr3t-value", "--secret", ""});
  EXPECT_EQ(masked.result.out, "token=s3cr3t-value\ns3cr3t-value\n");
  EXPECT_EQ(masked.log.find("s3cr3t-value"), std::string::npos) << masked.log;
  EXPECT_RECORD(masked.log, "DEBUG token=***");
  EXPECT_RECORD(masked.log, "ERROR ***");
  // The value also stands twice in the command itself, and the failure record quotes the command,
  // so it must be masked there too.
  EXPECT_RECORD(masked.log,
                "ERROR Failed to run echo token=***; echo *** >&2; exit 2: Process exited with "
                "status 2");

  // Hiding keeps lines out of the log but not out of the output. The run after this one repeats
  // the command without --hide and shows that both lines would be logged otherwise.
  auto hidden = runOn(host, "echo shown-line; echo shown-error >&2", "key", {"--hide"});
  EXPECT_EQ(hidden.result.status, 0);
  EXPECT_EQ(hidden.result.out, "shown-line\nshown-error\n");
  EXPECT_EQ(hidden.log.find("shown-"), std::string::npos) << hidden.log;

  auto logged = runOn(host, "echo shown-line; echo shown-error >&2");
  EXPECT_RECORD(logged.log, "DEBUG shown-line");
  EXPECT_RECORD(logged.log, "ERROR shown-error");
}

TEST(SshClient, PackageManagerByDistribution) {
  SKIP_UNLESS_TEST_HOST();
  struct Case {
    std::string os;
    int status;
    std::string out;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {"ubuntu-24.04", 0, "apt\n", ""},
           {"rocky-9.4", 0, "dnf\n", ""},
           {"debian-12", 1, "", "error: Failed to detect package manager\n"},
           {"", 1, "", "error: Failed to detect package manager\n"},
       }) {
    SCOPED_TRACE(c.os);
    TestHostOptions options;
    options.os = c.os;
    TestHost host(options);
    auto d = drive(host, host.clientOpts("key"), {"package-manager"});
    EXPECT_EQ(d.result.status, c.status) << d.result.err;
    EXPECT_EQ(d.result.out, c.out);
    EXPECT_EQ(d.result.err, c.err);
    if (c.status == 0) {
      EXPECT_RECORD(d.log, "DEBUG Detected package manager: " + util::trim(c.out));
    }
    // Runs the detection script alone on the same host. It prints name and version joined by "::",
    // and just "::" when the host has neither. Debian is recognised here and still gets no package
    // manager, so its failure comes from the choice of manager and not from detection.
    auto detected = runOn(host, ssh::osDetectScript);
    std::map<std::string, std::string> expected = {{"ubuntu-24.04", "Ubuntu::24.04\n"},
                                                   {"rocky-9.4", "Rocky Linux::9.4\n"},
                                                   {"debian-12", "Debian GNU/Linux::12\n"},
                                                   {"", "::\n"}};
    // A new row above needs an entry in this map: operator[] gives an empty text for an unknown
    // name, and the comparison fails.
    EXPECT_EQ(detected.result.out, expected[c.os]);
  }
}

TEST(SshClient, EnsureCommandAndPackageRunTheInstaller) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  struct Case {
    std::vector<std::string> action;
    // A call through sudo shows twice, first as sudo with all its arguments, then as the command
    // that sudo starts, there without the DEBIAN_FRONTEND assignment.
    std::vector<std::string> calls;
  };
  // ensure-command takes the package manager, the command to look for and, if the names differ,
  // the package; with no package given the command's name is installed. bash is present, so
  // nothing is called. zypper leads to no call either, and the action still succeeds.
  for (const auto& c : std::vector<Case>{
           {{"ensure-command", "apt", "gorv-absent-tool", "procps"},
            {"sudo DEBIAN_FRONTEND=noninteractive apt-get install -y procps",
             "apt-get install -y procps"}},
           {{"ensure-command", "dnf", "gorv-absent-tool"},
            {"sudo dnf install -y gorv-absent-tool", "dnf install -y gorv-absent-tool"}},
           {{"ensure-command", "apt", "bash", "bash"}, {}},
           {{"ensure-command", "zypper", "gorv-absent-tool"}, {}},
           {{"ensure-package", "apt", "elasticsearch=9.*"},
            {"sudo DEBIAN_FRONTEND=noninteractive apt-get install -y elasticsearch=9.*",
             "apt-get install -y elasticsearch=9.*"}},
           {{"ensure-package", "dnf", "gorv-server-2026.5.*"},
            {"sudo dnf install -y gorv-server-2026.5.*", "dnf install -y gorv-server-2026.5.*"}},
       }) {
    SCOPED_TRACE(util::join(c.action, " "));
    // One host serves all rows, so the calls of the row before would otherwise be compared as
    // well.
    host.clearCalls();
    auto d = drive(host, host.clientOpts("key"), c.action);
    EXPECT_EQ(d.result.status, 0) << d.result.err;
    EXPECT_EQ(host.calls(), c.calls);
  }

  // A failing installer fails the call with its exit status.
  host.answer("apt-get", {"", "E: Unable to locate package procps\n", 100}, "install");
  auto failed =
      drive(host, host.clientOpts("key"), {"ensure-command", "apt", "gorv-absent-tool", "procps"});
  EXPECT_EQ(failed.result.status, 1);
  EXPECT_EQ(failed.result.err, "error: Process exited with status 100\n");
  // What the installer wrote to standard error is found in the log, while the message above holds
  // only its status.
  EXPECT_RECORD(failed.log, "ERROR E: Unable to locate package procps");
}

// Checks the test host itself: it has to show its own files under /etc, record the tools that are
// called and give the answers set with answer().
TEST(TestHost, PresentsItsOwnFilesAndRecordsTools) {
  SKIP_UNLESS_TEST_HOST();
  TestHostOptions options;
  options.os = "rocky-9.4";
  TestHost host(options);
  // The three values are standard output, standard error and exit status.
  host.answer("rpm", {"elasticsearch-9.0.1-1.x86_64\n", "", 0}, "-q");
  host.answer("systemctl", {"", "Failed to start elasticsearch.service\n", 1});
  auto d = runOn(host,
                 ". /etc/os-release; echo $ID $VERSION_ID; "
                 "echo 'cluster.name: dam' | sudo tee /etc/elasticsearch/elasticsearch.yml; "
                 "sudo sed -i 's/dam/dam-cluster/' /etc/elasticsearch/elasticsearch.yml; "
                 "ls -A /etc/yum.repos.d | wc -l; rpm -q elasticsearch; "
                 // One stream: ssh carries standard error apart, so its lines
                 // may arrive after later ones of standard output.
                 "sudo systemctl restart elasticsearch 2>&1 || echo restart failed");
  EXPECT_EQ(d.result.status, 0) << d.result.err;
  // tee prints the line before sed changes the file, so "dam" is expected here and "dam-cluster"
  // in the file read next. The 0 is the number of entries in the yum folder, which starts empty.
  EXPECT_EQ(d.result.out,
            "rocky 9.4\ncluster.name: dam\n0\nelasticsearch-9.0.1-1.x86_64\n"
            "Failed to start elasticsearch.service\nrestart failed\n");
  EXPECT_EQ(readText(host.hostPath("/etc/elasticsearch/elasticsearch.yml")),
            "cluster.name: dam-cluster\n");
  // The calls are listed in the order they were made, with the quotes already removed by the
  // shell. ls and wc are not recorded. For tee and sed only the sudo call shows, for systemctl
  // also the call that sudo makes.
  EXPECT_EQ(host.calls(), (std::vector<std::string>{
                              "sudo tee /etc/elasticsearch/elasticsearch.yml",
                              "sudo sed -i s/dam/dam-cluster/ /etc/elasticsearch/elasticsearch.yml",
                              "rpm -q elasticsearch", "sudo systemctl restart elasticsearch",
                              "systemctl restart elasticsearch"}));
  // This machine's own files are untouched.
  EXPECT_FALSE(std::filesystem::exists("/etc/elasticsearch/elasticsearch.yml"));
  EXPECT_EQ(readText("/etc/os-release").find("Rocky"), std::string::npos);
}

// A server that accepts the connection and never speaks SSH.
TEST(SshClient, SilentServerIsStoppedByTheTimeLimit) {
  // The kernel completes connections to a listening socket by itself, up to the backlog. The
  // client therefore gets its connection although accept() is never called, and then waits for an
  // SSH greeting that does not come.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The braces leave the port at 0, so bind() picks a free one. It is known only after
  // getsockname() has filled the structure again.
  sockaddr_in in{};
  in.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof in;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&in), &length);
  std::string port = std::to_string(ntohs(in.sin_port));

  TempDir home;
  // Written out by hand because there is no TestHost to take options from; this test also runs
  // where the others are skipped.
  std::vector<std::string> args{"--host",
                                "127.0.0.1",
                                "--port",
                                port,
                                "--auth",
                                "password",
                                "--password",
                                "x",
                                "--skip-host-key",
                                "--time-limit-ms",
                                "1000",
                                "--log",
                                home.sub("client.log"),
                                "run",
                                "true"};
  ProcessOptions options;
  // LD_DEBUG=libs makes the dynamic loader of glibc list the libraries it searches for on standard
  // error. The check for libssh at the end reads that list.
  options.env = {{"HOME", home.path()}, {"LD_DEBUG", "libs"}};
  auto started = std::chrono::steady_clock::now();
  auto r = runProcess(driver(), args, options);
  auto took = std::chrono::steady_clock::now() - started;
  ::close(listener);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(
      r.err.find("connect: dial tcp 127.0.0.1:" + port + ": no SSH connection within 1000 ms"),
      std::string::npos)
      << r.err;
  // The bounds lie loosely around the limit of 1000 ms. Less than 900 ms would mean that the
  // client gave up for another reason, 10 seconds or more that something other than the limit
  // ended the wait.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_GE(took, std::chrono::milliseconds(900));
  // The client maps libssh once it connects (the start-up check relies on the name).
  EXPECT_NE(r.err.find("libssh.so"), std::string::npos);
  EXPECT_RECORD(readText(home.sub("client.log")), "ERROR Failed to connect.");
}

}  // namespace
}  // namespace gorv::test
