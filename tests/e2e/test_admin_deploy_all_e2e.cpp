// Whole deployments from one command: the plan, every component in
// installation order, a failure that stops after its component, resuming
// with --pending, servers deployed several at a time, verification of every
// component, and the running time of a step on a terminal.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/deploy_checks.hpp"
#include "support/gorv.hpp"
#include "support/process.hpp"
#include "support/pty.hpp"
#include "support/test_host.hpp"
#include "util/strings.hpp"

namespace gorv::test {
// Named, not anonymous: the unity build compiles this file together with
// other deployment tests whose fixtures have the same names.
namespace deploy_all_e2e {

using nlohmann::json;

const std::string kDetect = "Detect operating system distribution and version";
const std::string kDependencies = "Install system dependencies";
const std::string kDam = "Mave Digital Asset Management (Mave DAM)";

json serverOn(const TestHost& host) {
  return {{"hostname", host.address()}, {"ssh_config", sshKeyConfig(host)}};
}

json stepRecord(const std::string& id, const std::string& description, const std::string& status) {
  return {{"id", id}, {"description", description}, {"status", status}};
}

// The deployment "prod": Elasticsearch and DAM on the given servers, Mave
// Render without any, and the Mave Server connection.
json deploymentOf(const json& esServers, const json& damServers) {
  return {{"name", "prod"},
          {"components",
           json::array({{{"type", "dam"}, {"servers", damServers}},
                        {{"type", "maved"}, {"attributes", {{"maveport", "ssl:mave:1666"}}}},
                        {{"type", "durirezevo"}},
                        {{"type", "elasticsearch"}, {"servers", esServers}}})}};
}

struct Admin {
  explicit Admin(const json& deployment, const std::vector<const TestHost*>& hosts = {}) {
    std::string knownHosts;
    for (const auto* host : hosts) {
      knownHosts += host->knownHostsLine() + "\n";
    }
    writeText(env.path(".ssh/known_hosts"), knownHosts);
    writeText(configPath(), json{{"deployments", json::array({deployment})}}.dump(2));
  }
  std::string configPath() const { return env.path(".gorv/cli/admin_config.json"); }
  std::string logPath() const { return env.path(".gorv/cli/admin_config.log"); }
  json component(size_t index) const {
    return json::parse(readText(configPath()))["deployments"][0]["components"][index];
  }
  ProcessResult run(const std::string& command, std::vector<std::string> extra) const {
    std::vector<std::string> args{"admin", command, "--run", "-d", "prod"};
    args.insert(args.end(), extra.begin(), extra.end());
    return env.run(args);
  }

  GorvEnv env;
};

std::string deploying(const std::string& component, const std::string& host) {
  return "  Deploying " + hb(component) + " on " + hb(host) + "\n";
}

std::string twoSteps(const std::string& component, const std::string& host) {
  return deploying(component, host) + stepLine(1, 2, "B30ea6", kDetect) +
         stepLine(2, 2, "Ae7ac3", kDependencies) + successLine("Server " + hb(host) + " deployed.");
}

const std::string kSkippedRender = "  " + hb("Mave Render") + " has no servers: skipped.\n";

// The summary after the lines of the run: its rows, without the times.
std::vector<std::string> summaryRows(const std::string& out) {
  std::vector<std::string> rows;
  size_t at = out.find("\nSummary:\n");
  if (at == std::string::npos) {
    return rows;
  }
  std::string rest = out.substr(at + 10);
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find('\n', start);
    std::string row = rest.substr(start, end - start);
    // The time taken, a duration, ends each row.
    EXPECT_TRUE(RE2::PartialMatch(row, R"((Time|\d+\.\ds|\dm\d\ds)$)")) << row;
    RE2::Replace(&row, R"(  \S+$)", "");
    rows.push_back(row);
    start = end + 1;
  }
  return rows;
}

TEST(AdminDeployAll, ThePlanShowsEveryServerAndConnectsNowhere) {
  json records = json::array(
      {stepRecord("B30ea6", kDetect, "success"), stepRecord("Ae7ac3", kDependencies, "failure")});
  json es = json::array({{{"hostname", "es1.invalid"}, {"deployment_steps", records}},
                         {{"hostname", "es2.invalid"}}});
  Admin admin(deploymentOf(es, json::array({{{"hostname", "dam.invalid"}}})));
  const std::string before = readText(admin.configPath());

  auto plan = admin.run("deploy", {"--all", "--plan", "--pending", "-t", "B30ea6,Ae7ac3"});
  ASSERT_EQ(plan.status, 0) << plan.out;
  auto row = [](const std::string& verb, const std::string& id, const std::string& state,
                const std::string& description) {
    return "    " + verb + " (" + id + ") " + state + " " + description + "\n";
  };
  const std::string pending = "\x1b[0;38;5;208mpending\x1b[0m";
  const std::string failure = "\x1b[0;38;5;160mfailure\x1b[0m";
  const std::string success = "\x1b[0;38;5;34msuccess\x1b[0m";
  std::string expected =
      "  " + hb("Elasticsearch") + " on " + hb("es1.invalid") + ": 1 of 10 steps to run\n" +
      row("run ", "Ae7ac3", failure, kDependencies) + row("skip", "B30ea6", success, kDetect);
  std::vector<std::string> esSkipped{"E222cd", "D77e65", "E7b6f2", "Ab8389",
                                     "Dba8da", "E47e0e", "Cc4bf0", "A23dd0"};
  std::string leftOut;
  for (const auto& id : esSkipped) {
    size_t index = 0;
    for (; index < kElasticsearchSteps.size() && kElasticsearchSteps[index].first != id; ++index) {
    }
    leftOut += row("skip", id, pending, kElasticsearchSteps[index].second);
  }
  expected += leftOut;
  expected += "  " + hb("Elasticsearch") + " on " + hb("es2.invalid") + ": 2 of 10 steps to run\n" +
              row("run ", "B30ea6", pending, kDetect) +
              row("run ", "Ae7ac3", pending, kDependencies) + leftOut;
  expected += kSkippedRender;
  expected += "  " + hb(kDam) + " on " + hb("dam.invalid") + ": 2 of 13 steps to run\n" +
              row("run ", "B30ea6", pending, kDetect) +
              row("run ", "Ae7ac3", pending, kDependencies);
  for (size_t i = 2; i < kDamSteps.size(); ++i) {
    expected += row("skip", kDamSteps[i].first, pending, kDamSteps[i].second);
  }
  EXPECT_EQ(plan.out, expected);
  EXPECT_EQ(readText(admin.configPath()), before);
  EXPECT_EQ(readText(admin.logPath()).find("Connecting"), std::string::npos);
}

TEST(AdminDeployAll, FlagsThatDoNotGoTogetherAreRefusedBeforeAnythingConnects) {
  Admin admin(deploymentOf(json::array({{{"hostname", "es1.invalid"}}}),
                           json::array({{{"hostname", "dam.invalid"}}})));
  const std::string before = readText(admin.configPath());
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"admin", "deploy", "--run", "-d", "prod", "--all", "-c", "dam"},
       errorLine("--all takes every component and server: leave out --component and --server")},
      {{"admin", "verify", "--run", "-d", "prod", "--all", "-s", "es1.invalid"},
       errorLine("--all takes every component and server: leave out --component and --server")},
      {{"admin", "deploy", "--run", "--all"}, errorLine("Deployment is not provided")},
      {{"admin", "deploy", "--run", "-d", "test", "--all"}, errorLine("Deployment does not exist")},
      {{"admin", "deploy", "--run", "-d", "prod", "-c", "dam", "-j", "2"},
       errorLine(hb("-j") + " deploys the servers of each component at once: it goes with " +
                 hb("--all") + ".")},
      {{"admin", "deploy", "--run", "-d", "prod", "--all", "-j", "two"},
       errorLine("Invalid value " + hb("two") +
                 " for --jobs: give a number of servers to work on at once, or 0 for one per "
                 "core.")},
      {{"admin", "deploy", "--plan", "-d", "prod"},
       errorLine(hb("--plan") + " applies to headless runs: add " + hb("--run") + ".")},
      {{"admin", "deploy", "--all", "-d", "prod"},
       errorLine(hb("--all") + " applies to headless runs: add " + hb("--run") + ".")},
      {{"admin", "deploy", "--run", "-d", "prod", "--all", "-t", "B30ea6,D77e65"},
       errorLine("Not deployment steps of dam: \"D77e65\". Run gorv admin list_steps -c dam to "
                 "see them.")},
  };
  for (const auto& c : cases) {
    auto r = admin.env.run(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back() << r.out;
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(readText(admin.configPath()), before);
  EXPECT_EQ(readText(admin.logPath()).find("Connecting"), std::string::npos);
}

TEST(AdminDeployAll, ParallelRunsRefuseServersThatWouldAskForAPassword) {
  // No SSH agent answers here: "agent" logins fall back to a typed password.
  json agent = {{"auth_method", "agent"}, {"port", "22"}};
  json key = {{"auth_method", "key"}, {"port", "22"}, {"key_path", "/nonexistent"}};
  json es = json::array({{{"hostname", "es1.invalid"}, {"ssh_config", agent}},
                         {{"hostname", "es2.invalid"}, {"ssh_config", agent}},
                         {{"hostname", "es3.invalid"}, {"ssh_config", key}}});
  Admin admin(
      deploymentOf(es, json::array({{{"hostname", "dam.invalid"}, {"ssh_config", agent}}})));
  const std::string before = readText(admin.configPath());
  auto r = admin.run("deploy", {"--all", "-j", "2"});
  EXPECT_EQ(r.status, 1);
  // The first server of a component runs alone and may ask; so does the
  // only server of DAM.
  EXPECT_EQ(r.out, errorLine("es2.invalid logs in with a password typed at the terminal (no SSH "
                             "agent answers), which servers deployed at once cannot ask for: run "
                             "without -j, or give it an SSH key."));
  EXPECT_EQ(readText(admin.configPath()), before);
}

TEST(AdminDeployAll, EveryComponentInOrderThenAFailureStopsAfterItsComponentAndPendingResumes) {
  SKIP_UNLESS_TEST_HOST();
  TestHost first;
  TestHost second;
  Admin admin(deploymentOf(json::array({serverOn(first), serverOn(second)}),
                           json::array({serverOn(first)})),
              {&first, &second});
  // B30ea6 fails on the second host: its system description ends in error.
  second.bindFile("/etc/os-release", "NAME=Ubuntu\nVERSION_ID=24.04\nexit 3\n");

  auto failed = admin.run("deploy", {"--all", "-t", "B30ea6,Ae7ac3"});
  EXPECT_EQ(failed.status, 1);
  std::string expected =
      twoSteps("Elasticsearch", first.address()) + deploying("Elasticsearch", second.address()) +
      stepLine(1, 2, "B30ea6", kDetect) + errorLine("Failed to deploy.") +
      errorLine(hb("Elasticsearch") + " failed; the components after it are not deployed.") +
      "\nSummary:\n";
  EXPECT_EQ(withoutFailureReason(failed.out, admin.logPath()).substr(0, expected.size()), expected)
      << failed.out;
  EXPECT_NE(
      failed.out.find(errorLine("Failed to deploy.") + "  Process exited with status 3. See "),
      std::string::npos)
      << failed.out;
  size_t width = std::max(first.address().size(), second.address().size());
  auto padded = [&](const std::string& text) {
    return text + std::string(width - text.size(), ' ');
  };
  EXPECT_EQ(
      summaryRows(failed.out),
      (std::vector<std::string>{
          "  Component      " + padded("Server") + "  Steps  Result ",
          "  Elasticsearch  " + padded(first.address()) + "  2/2    \x1b[0;38;5;34msuccess\x1b[0m",
          "  Elasticsearch  " + padded(second.address()) +
              "  1/2    \x1b[0;38;5;160mfailure\x1b[0m",
      }));
  EXPECT_EQ(stepStates(admin.component(3)["servers"][0]),
            (std::vector<std::string>{"B30ea6 success", "Ae7ac3 success"}));
  EXPECT_EQ(stepStates(admin.component(3)["servers"][1]),
            (std::vector<std::string>{"B30ea6 failure"}));
  EXPECT_FALSE(admin.component(0)["servers"][0].contains("deployment_steps"));
  std::string log = readText(admin.logPath());
  EXPECT_NE(log.find("INFO Step B30ea6 took "), std::string::npos) << log;

  // Fixed, the same command with --pending runs what is left: nothing on the
  // first host, both steps on the second, then DAM.
  second.bindFile("/etc/os-release", "NAME=Ubuntu\nVERSION_ID=24.04\n");
  auto resumed = admin.run("deploy", {"--all", "--pending", "-t", "B30ea6,Ae7ac3"});
  EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  expected = "  Nothing pending for " + hb("Elasticsearch") + " on " + hb(first.address()) + ".\n" +
             twoSteps("Elasticsearch", second.address()) + kSkippedRender +
             twoSteps(kDam, first.address()) + "\nSummary:\n";
  EXPECT_EQ(resumed.out.substr(0, expected.size()), expected) << resumed.out;
  EXPECT_EQ(summaryRows(resumed.out).size(), 3u) << resumed.out;
  for (size_t index : {0u, 3u}) {
    const json servers = admin.component(index)["servers"];
    for (const auto& server : servers) {
      EXPECT_EQ(stepStates(server), (std::vector<std::string>{"B30ea6 success", "Ae7ac3 success"}));
    }
  }
}

TEST(AdminDeployAll, ServersOfAComponentDeployedAtOnceKeepTheirLinesAndRecords) {
  SKIP_UNLESS_TEST_HOST();
  TestHost a;
  TestHost b;
  TestHost c;
  Admin admin(deploymentOf(json::array({serverOn(a), serverOn(b), serverOn(c)}), json::array()),
              {&a, &b, &c});
  // The third host is slow: the second finishes first and still comes second.
  c.bindFile("/etc/os-release", "NAME=Ubuntu\nVERSION_ID=24.04\n/usr/bin/sleep 1\n");

  auto r = admin.run("deploy", {"--all", "-j", "2", "-t", "B30ea6,Ae7ac3"});
  ASSERT_EQ(r.status, 0) << r.out << readText(admin.logPath());
  std::string expected = twoSteps("Elasticsearch", a.address()) +
                         twoSteps("Elasticsearch", b.address()) +
                         twoSteps("Elasticsearch", c.address()) + kSkippedRender + "  " + hb(kDam) +
                         " has no servers: skipped.\n\nSummary:\n";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
  // Every server's records reached the file, whichever worker saved last.
  const json servers = admin.component(3)["servers"];
  for (const auto& server : servers) {
    EXPECT_EQ(stepStates(server), (std::vector<std::string>{"B30ea6 success", "Ae7ac3 success"}));
    EXPECT_EQ(server["deployment_attributes"], (json{{"os", "ubuntu"}, {"version", "24.04"}}));
  }
  // The log has the records as they happened, each parallel server's named:
  // the slow third server started before the second was done.
  std::string log = readText(admin.logPath());
  size_t bStart =
      log.find("INFO [" + b.address() + "]   Deploying Elasticsearch on " + b.address());
  size_t cStart =
      log.find("INFO [" + c.address() + "]   Deploying Elasticsearch on " + c.address());
  size_t bEnd = log.find("INFO [" + b.address() + "] v Server " + b.address() + " deployed.");
  ASSERT_NE(cStart, std::string::npos) << log;
  ASSERT_NE(bEnd, std::string::npos) << log;
  EXPECT_LT(bStart, bEnd);
  EXPECT_LT(cStart, bEnd);
  EXPECT_NE(log.find("INFO [" + c.address() + "]     Step 2/2: Ae7ac3 (" + kDependencies + ")"),
            std::string::npos)
      << log;
}

// An edit made by hand while a deploy runs is never written over: the run's
// records go beside the file and the run stops naming both files.
TEST(AdminDeployHandEdit, AFileChangedByHandDuringADeployIsNotOverwritten) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  host.bindFile("/etc/os-release", "NAME=Ubuntu\nVERSION_ID=24.04\n/usr/bin/sleep 3\n");
  Admin admin(deploymentOf(json::array({serverOn(host)}), json::array()), {&host});
  PtySession pty(
      gorvBinary(),
      {"admin", "deploy", "--run", "-d", "prod", "-c", "elasticsearch", "-t", "B30ea6,Ae7ac3"}, "",
      admin.env.env());
  ASSERT_TRUE(pty.expect("Step 1/2: B30ea6")) << pty.output();
  json config = json::parse(readText(admin.configPath()));
  config["deployments"].push_back({{"name", "edited by hand"}});
  const std::string byHand = config.dump(2);
  writeText(admin.configPath(), byHand);
  EXPECT_EQ(pty.wait(20000), 1) << pty.output();
  EXPECT_EQ(readText(admin.configPath()), byHand);
  std::vector<std::string> unsaved;
  for (const auto& entry : std::filesystem::directory_iterator(admin.env.path(".gorv/cli"))) {
    if (entry.path().filename().string().rfind("admin_config.json.unsaved-", 0) == 0) {
      unsaved.push_back(entry.path().string());
    }
  }
  ASSERT_EQ(unsaved.size(), 1u);
  json kept = json::parse(readText(unsaved[0]));
  EXPECT_EQ(kept["deployments"].size(), 1u);
  EXPECT_EQ(stepStates(kept["deployments"][0]["components"][3]["servers"][0]),
            std::vector<std::string>{"B30ea6 success"});
  EXPECT_NE(pty.output().find(" was changed by another program during this run; nothing was "
                              "written over it. This run's version is in " +
                              unsaved[0] + ".\r\n"),
            std::string::npos)
      << pty.output();
  EXPECT_EQ(pty.output().find("Step 2/2"), std::string::npos) << pty.output();
}

// Ctrl-C during a one-server run: the step line ends, the run says where it
// stopped and what ran, and ends with status 130; the step is recorded.
TEST(AdminDeployInterrupt, OneServerEndsItsStepLineAndSummarises) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  host.bindFile("/etc/os-release", "NAME=Ubuntu\nVERSION_ID=24.04\n/usr/bin/sleep 8\n");
  Admin admin(deploymentOf(json::array({serverOn(host)}), json::array()), {&host});
  PtySession pty(
      gorvBinary(),
      {"admin", "deploy", "--run", "-d", "prod", "-c", "elasticsearch", "-t", "B30ea6,Ae7ac3"}, "",
      admin.env.env());
  const std::string line = "    Step 1/2: B30ea6 (" + kDetect + ")";
  ASSERT_TRUE(pty.expect(line + " \x1b[0;38;5;37m1s\x1b[0m")) << pty.output();
  auto sent = std::chrono::steady_clock::now();
  pty.send(PtySession::CtrlC);
  EXPECT_EQ(pty.wait(), 130) << pty.output();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(4));
  const std::string& out = pty.output();
  EXPECT_TRUE(RE2::PartialMatch(out, RE2::QuoteMeta(line) +
                                         R"( \x1b\[0;38;5;37m\d\.\ds\x1b\[0m\r\n)"
                                         R"((\^C)?\x1b\[0;1;38;5;160m✘\x1b\[0m Interrupted at )"
                                         R"(step B30ea6 \()" +
                                         RE2::QuoteMeta(kDetect) + R"(\)\.\r\n)"))
      << testing::PrintToString(out);
  EXPECT_NE(out.find("The run was interrupted.\r\n\r\nSummary:\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("1/2    \x1b[0;38;5;160minterrupted"), std::string::npos) << out;
  EXPECT_EQ(out.find("Ae7ac3"), std::string::npos) << out;
  EXPECT_EQ(stepStates(admin.component(3)["servers"][0]),
            std::vector<std::string>{"B30ea6 failure"});
}

// Ctrl-C, SIGTERM or SIGHUP during a step stops the server's command with the
// run (nothing of it runs on afterwards), and --pending then runs exactly
// that step again, once, to its end.
TEST(AdminDeployInterrupt, AStopEndsTheServersCommandAndPendingResumesIt) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  const std::string home = host.folder() + "/home";
  // The first detection runs a long command on the server, which writes its
  // process number down; later ones are quick.
  host.bindFile("/etc/os-release",
                "NAME=Ubuntu\nVERSION_ID=24.04\n"
                "if [ ! -e \"$HOME/slow-once\" ]; then : >\"$HOME/slow-once\"\n"
                "/usr/bin/sleep 60 & echo $! >>\"$HOME/sleeps\"; wait $!; fi\n");
  const std::vector<std::string> args{"admin", "deploy",        "--run", "-d",           "prod",
                                      "-c",    "elasticsearch", "-t",    "B30ea6,Ae7ac3"};
  for (const StopSignal& c : kStopSignals) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home + "/slow-once");
    std::filesystem::remove(home + "/sleeps");
    Admin admin(deploymentOf(json::array({serverOn(host)}), json::array()), {&host});
    PtySession pty(gorvBinary(), args, "", admin.env.env());
    ASSERT_TRUE(awaitFile(home + "/sleeps")) << pty.output();
    pty.stop(c.signal);
    EXPECT_EQ(pty.wait(20000), 128 + c.signal) << pty.output();
    EXPECT_NE(pty.output().find("Interrupted at step B30ea6 (" + kDetect + ")."), std::string::npos)
        << pty.output();
    const std::string sleeper = util::trim(readText(home + "/sleeps"));
    EXPECT_FALSE(processRuns(sleeper)) << "the server's command runs on: " << sleeper;
    EXPECT_EQ(stepStates(admin.component(3)["servers"][0]),
              std::vector<std::string>{"B30ea6 failure"});

    auto resumed = admin.run("deploy", {"-c", "elasticsearch", "-t", "B30ea6,Ae7ac3", "--pending"});
    EXPECT_EQ(resumed.status, 0) << resumed.out << readText(admin.logPath());
    const std::string expected = twoSteps("Elasticsearch", host.address());
    EXPECT_EQ(resumed.out.substr(0, expected.size()), expected) << resumed.out;
    EXPECT_EQ(stepStates(admin.component(3)["servers"][0]),
              (std::vector<std::string>{"B30ea6 success", "Ae7ac3 success"}));
    // The long command ran once, in the interrupted run only.
    EXPECT_EQ(util::trim(readText(home + "/sleeps")), sleeper);
  }
}

// Two runs never run steps on one server at once: the second waits, saying
// for which run, until the first has ended its steps there.
TEST(AdminDeployLock, ASecondRunOnTheSameServerWaitsForTheFirst) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  const std::string runs = host.folder() + "/home/runs";
  host.bindFile("/etc/os-release",
                "NAME=Ubuntu\nVERSION_ID=24.04\n"
                "echo start >>\"$HOME/runs\"; /usr/bin/sleep 3; echo end >>\"$HOME/runs\"\n");
  json deployment = deploymentOf(json::array({serverOn(host)}), json::array());
  Admin first(deployment, {&host});
  Admin second(deployment, {&host});
  const std::vector<std::string> args{"admin", "deploy",        "--run", "-d",    "prod",
                                      "-c",    "elasticsearch", "-t",    "B30ea6"};
  PtySession running(gorvBinary(), args, "", first.env.env());
  ASSERT_TRUE(awaitFile(runs)) << running.output();
  auto waited = second.run("deploy", {"-c", "elasticsearch", "-t", "B30ea6"});
  EXPECT_EQ(waited.status, 0) << waited.out;
  EXPECT_EQ(running.wait(20000), 0) << running.output();
  // Each detection ended before the next began.
  const std::vector<std::string> lines = util::split(util::trim(readText(runs)), '\n');
  EXPECT_GE(lines.size(), 4U);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], i % 2 == 0 ? "start" : "end") << readText(runs);
  }
  const std::string waiting =
      "  Waiting for another run's steps on this server to end (a run from ";
  size_t at = waited.out.find(waiting);
  ASSERT_NE(at, std::string::npos) << waited.out;
  EXPECT_NE(waited.out.find("(process " + std::to_string(running.pid()) + ") since ", at),
            std::string::npos)
      << waited.out;
  EXPECT_LT(at, waited.out.find("Step 1/1: B30ea6")) << waited.out;
  EXPECT_EQ(running.output().find("Waiting"), std::string::npos) << running.output();
  EXPECT_EQ(stepStates(second.component(3)["servers"][0]),
            std::vector<std::string>{"B30ea6 success"});
}

// A server no agent answers for: the login falls back to a password typed at
// the terminal.
json serverAskingItsPassword(const TestHost& host) {
  return {{"hostname", host.address()},
          {"ssh_config",
           {{"auth_method", "agent"},
            {"port", host.portText()},
            {"username_source", "custom"},
            {"username", host.user()}}}};
}

std::string passwordQuestion(const TestHost& host) {
  return "Password for " + host.user() + "@" + host.address();
}

// Runs gorv with `args` on a terminal, answers the SSH password question for
// `host` with Ctrl-C and returns what the terminal showed; the run must end
// there with status 130.
std::string ctrlCAtPasswordQuestion(Admin& admin, const TestHost& host,
                                    const std::vector<std::string>& args) {
  PtySession pty(gorvBinary(), args, "", admin.env.env());
  if (!pty.expect(passwordQuestion(host))) {
    ADD_FAILURE() << "no password question: " << pty.output();
    return pty.output();
  }
  pty.send(PtySession::CtrlC);
  EXPECT_EQ(pty.wait(), 130) << pty.output();
  return pty.output();
}

// Ctrl-C at the SSH password question ends the run there with status 130:
// nothing more is asked, shown or recorded.
TEST(AdminDeployInterrupt, CtrlCAtThePasswordQuestionStopsTheRun) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  Admin admin(deploymentOf(json::array({serverAskingItsPassword(host)}), json::array()), {&host});
  const std::string before = readText(admin.configPath());
  const std::string out = ctrlCAtPasswordQuestion(
      admin, host,
      {"admin", "deploy", "--run", "-d", "prod", "-c", "elasticsearch", "-t", "B30ea6,Ae7ac3"});
  const std::string question = passwordQuestion(host);
  EXPECT_TRUE(out.ends_with(question + "\x1b[0m \r\n")) << testing::PrintToString(out);
  EXPECT_EQ(readText(admin.configPath()), before);
}

// A verification stopped at the password question ends there with status
// 130: its step line ends, nothing else is asked, shown or recorded, and no
// other server is reached.
TEST(AdminDeployInterrupt, CtrlCAtThePasswordQuestionStopsTheVerification) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  TestHost next({.recordCommands = true});
  // DAM's server is checked first.
  Admin admin(
      deploymentOf(json::array({serverOn(next)}), json::array({serverAskingItsPassword(host)})),
      {&host, &next});
  const std::string before = readText(admin.configPath());
  const std::string out =
      ctrlCAtPasswordQuestion(admin, host, {"admin", "verify", "--run", "-d", "prod", "--all"});
  const std::string question = passwordQuestion(host);
  EXPECT_EQ(out.find(question, out.find(question) + 1), std::string::npos) << "asked again";
  EXPECT_TRUE(
      RE2::PartialMatch(out, R"(Check SSL connection\) \x1b\[0;38;5;37m\d\.\ds\x1b\[0m\r\n$)"))
      << testing::PrintToString(out);
  EXPECT_EQ(readText(admin.configPath()), before);
  EXPECT_EQ(next.commandLines(), std::vector<std::string>{});
  const std::string log = readText(admin.logPath());
  EXPECT_EQ(log.find("Connecting to " + next.address()), std::string::npos) << log;
}

// From the menus too: Ctrl-C ends the step and the command with status 130.
TEST(AdminDeployInterrupt, TheStepMenuRunStopsOnCtrlC) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  host.bindFile("/etc/os-release", "NAME=Ubuntu\nVERSION_ID=24.04\n/usr/bin/sleep 8\n");
  Admin admin(deploymentOf(json::array({serverOn(host)}), json::array()), {&host});
  PtySession ui(gorvBinary(), {"admin", "deploy"}, "", admin.env.env());
  for (const char* menu : {"Deployment", "Component", "Server",
                           "Press left arrow and Enter to return to the previous menu."}) {
    ASSERT_TRUE(ui.expect(menu)) << ui.output();
    ui.send(PtySession::Enter);
  }
  ASSERT_TRUE(ui.expect("Step 1/10: B30ea6 (" + kDetect + ") \x1b[0;38;5;37m1s")) << ui.output();
  ui.send(PtySession::CtrlC);
  EXPECT_EQ(ui.wait(), 130) << ui.output();
  EXPECT_NE(ui.output().find("Interrupted at step B30ea6 (" + kDetect + ")."), std::string::npos)
      << ui.output();
  EXPECT_EQ(stepStates(admin.component(3)["servers"][0]),
            std::vector<std::string>{"B30ea6 failure"});
}

// -j on a terminal: one status line while the servers run; their records
// reach the log as they happen; Ctrl-C shows what each server did.
TEST(AdminDeployInterrupt, ParallelServersShowTheirStatusLogAsTheyGoAndEndOnCtrlC) {
  SKIP_UNLESS_TEST_HOST();
  TestHost a;
  TestHost b;
  TestHost c;
  for (const TestHost* slow : {&b, &c}) {
    slow->bindFile("/etc/os-release", "NAME=Ubuntu\nVERSION_ID=24.04\n/usr/bin/sleep 8\n");
  }
  Admin admin(deploymentOf(json::array({serverOn(a), serverOn(b), serverOn(c)}), json::array()),
              {&a, &b, &c});
  PtySession pty(
      gorvBinary(),
      {"admin", "deploy", "--run", "-d", "prod", "--all", "-j", "3", "-t", "B30ea6,Ae7ac3"}, "",
      admin.env.env());
  ASSERT_TRUE(pty.expect("Deploying Elasticsearch: 1 done, 2 running, 0 waiting · " + b.address() +
                         " B30ea6 "))
      << pty.output();
  EXPECT_TRUE(pty.expect(" · " + c.address() + " B30ea6 ")) << pty.output();
  // Nothing of theirs is on the screen yet; the log has it already.
  EXPECT_EQ(pty.output().find("on \x1b[0;1;38;5;37m" + b.address()), std::string::npos);
  std::string log = readText(admin.logPath());
  for (const TestHost* slow : {&b, &c}) {
    EXPECT_NE(log.find("INFO [" + slow->address() + "]     Step 1/2: B30ea6 (" + kDetect + ")"),
              std::string::npos)
        << log;
  }

  auto sent = std::chrono::steady_clock::now();
  pty.send(PtySession::CtrlC);
  EXPECT_EQ(pty.wait(), 130) << pty.output();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(4));
  const std::string& out = pty.output();
  size_t at = 0;
  for (const TestHost* slow : {&b, &c}) {
    at = out.find("Deploying " + hb("Elasticsearch") + " on " + hb(slow->address()), at);
    ASSERT_NE(at, std::string::npos) << out;
    at = out.find("Interrupted at step B30ea6 (" + kDetect + ").", at);
    ASSERT_NE(at, std::string::npos) << out;
  }
  EXPECT_NE(out.find("The run was interrupted.", at), std::string::npos) << out;
  size_t summary = out.find("Summary:");
  ASSERT_NE(summary, std::string::npos) << out;
  EXPECT_NE(out.find("1/2    \x1b[0;38;5;160minterrupted", summary), std::string::npos) << out;
  const json servers = admin.component(3)["servers"];
  EXPECT_EQ(stepStates(servers[0]), (std::vector<std::string>{"B30ea6 success", "Ae7ac3 success"}));
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(stepStates(servers[i]), std::vector<std::string>{"B30ea6 failure"});
  }
  log = readText(admin.logPath());
  for (const TestHost* slow : {&b, &c}) {
    EXPECT_NE(log.find("INFO [" + slow->address() + "] x Interrupted at step B30ea6"),
              std::string::npos)
        << log;
  }
}

TEST(AdminVerifyAll, ChecksTheServersOfEveryComponent) {
  json es = json::array({{{"hostname", "127.0.0.1"}, {"ssh_config", {{"port", "1"}}}}});
  json dam = json::array({{{"hostname", "127.0.0.1"}, {"ssh_config", {{"port", "2"}}}}});
  Admin admin(deploymentOf(es, dam));
  auto r = admin.run("verify", {"--all"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("    Verification step 1/5: Cf21a1 (Check SSL connection)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(errorLine("Deployment verification complete. Failures occurred.")),
            std::string::npos)
      << r.out;
  std::string log = readText(admin.logPath());
  EXPECT_NE(log.find("DEBUG Component: Elasticsearch, Server: 127.0.0.1"), std::string::npos)
      << log;
  EXPECT_NE(log.find("DEBUG Component: " + kDam + ", Server: 127.0.0.1"), std::string::npos) << log;
}

// A step line of a step that ran about two seconds on a terminal: redrawn in
// place with its running time, then ended with its duration.
void expectRedrawnThenTimed(const std::string& screen, const std::string& line) {
  const std::string quoted = RE2::QuoteMeta(line);
  EXPECT_TRUE(
      RE2::PartialMatch(screen, "\r\x1b\\[J" + quoted + R"( \x1b\[0;38;5;37m[1-9]s\x1b\[0m)"))
      << screen;
  EXPECT_TRUE(RE2::PartialMatch(screen, quoted + R"( \x1b\[0;38;5;37m[2-9]\.\ds\x1b\[0m\r\n)"))
      << screen;
}

TEST(AdminDeployTimer, ATerminalSeesTheStepRunningAndItsDuration) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  host.bindFile("/etc/os-release", "NAME=Ubuntu\nVERSION_ID=24.04\n/usr/bin/sleep 2\n");
  Admin admin(deploymentOf(json::array({serverOn(host)}), json::array()), {&host});
  PtySession pty(gorvBinary(),
                 {"admin", "deploy", "--run", "-d", "prod", "-c", "elasticsearch", "-t", "B30ea6"},
                 "", admin.env.env());
  const std::string line = "    Step 1/1: B30ea6 (" + kDetect + ")";
  EXPECT_TRUE(pty.expect(line + " \x1b[0;38;5;37m0s\x1b[0m")) << pty.output();
  EXPECT_TRUE(pty.expect("deployed.")) << pty.output();
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  expectRedrawnThenTimed(pty.output(), line);
  const std::string quoted = RE2::QuoteMeta(line);
  // The log keeps the line as a pipe shows it, and the duration.
  std::string log = readText(admin.logPath());
  EXPECT_NE(log.find("INFO " + line + "\n"), std::string::npos) << log;
  EXPECT_TRUE(RE2::PartialMatch(log, R"(INFO Step B30ea6 took [2-9]\.\ds\n)")) << log;
  EXPECT_EQ(log.find("\x1b"), std::string::npos);

  // Verbose records go above the line, which is drawn again below each.
  PtySession verbose(gorvBinary(),
                     {"admin", "deploy", "--run", "-d", "prod", "-c", "elasticsearch", "-t",
                      "B30ea6", "--verbose"},
                     "", admin.env.env());
  EXPECT_TRUE(verbose.expect("deployed.")) << verbose.output();
  EXPECT_EQ(verbose.wait(), 0) << verbose.output();
  EXPECT_TRUE(RE2::PartialMatch(verbose.output(), R"(Calling B30ea6 \([^\r\n]*\)\r\n)" + quoted +
                                                      R"( \x1b\[0;38;5;37m\ds\x1b\[0m\r\x1b\[J)"))
      << verbose.output();
  EXPECT_TRUE(
      RE2::PartialMatch(verbose.output(), quoted + R"( \x1b\[0;38;5;37m[2-9]\.\ds\x1b\[0m\r\n)"))
      << verbose.output();
}

// Verification steps count their time the same way; the operating system
// check sources the host's os-release, which takes two seconds here.
TEST(AdminDeployTimer, AVerificationStepShowsItsTimeOnATerminal) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  host.bindFile("/etc/os-release", "NAME=Ubuntu\nVERSION_ID=24.04\n/usr/bin/sleep 2\n");
  Admin admin(deploymentOf(json::array({serverOn(host)}), json::array()), {&host});
  PtySession pty(gorvBinary(), {"admin", "verify", "--run", "-d", "prod", "-c", "elasticsearch"},
                 "", admin.env.env());
  const std::string line =
      "    Verification step 3/5: De32b0 (Check if operating system and version are supported)";
  EXPECT_TRUE(pty.expect(line + " \x1b[0;38;5;37m0s\x1b[0m")) << pty.output();
  EXPECT_TRUE(pty.expect("Deployment verification complete.")) << pty.output();
  pty.wait();
  expectRedrawnThenTimed(pty.output(), line);
  std::string log = readText(admin.logPath());
  EXPECT_TRUE(RE2::PartialMatch(log, R"(INFO Verification step De32b0 took [2-9]\.\ds\n)")) << log;
}

}  // namespace deploy_all_e2e
}  // namespace gorv::test
