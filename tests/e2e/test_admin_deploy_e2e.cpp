// gorv admin deploy as a user runs it: headless and through the menus in a
// pseudo-terminal, against test hosts whose stand-ins record every command.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "admin/deploy/package_sources.hpp"
#include "ssh/os_helpers.hpp"
#include "support/deploy_checks.hpp"
#include "support/gorv.hpp"
#include "support/process.hpp"
#include "support/pty.hpp"
#include "support/test_host.hpp"
#include "util/strings.hpp"

namespace gorv::test {
namespace {

using nlohmann::json;
namespace sources = admin::deploy::sources;

// Goes out as the reset tool's reply, must come back unchanged in the stored attributes, and must
// not turn up in the log or on stdout. The punctuation in it would show a password that is cut
// short or altered while being read from the reply.
const std::string kElasticPassword = "Qx7-secret_Es+pw9=";

// The deployments built by elasticsearchDeployment and unreachableDeployment put this component
// first, which places elasticsearch at index 1. Admin::server() and the tests that edit the
// deployment JSON rely on that index. It is also a component that deploy does not offer, as the
// "connection" deployment in the notices test shows.
json mavedComponent() {
  return {{"type", "maved"},
          {"attributes",
           {{"maveport", "ssl:mave.example.test:1666"},
            {"username", "mave-admin"},
            {"password", "mave-pass-31"}}}};
}

// Builds one deployment object, not the array that Admin takes. It has exactly one server, so
// headless runs can leave out -s; with two servers the same call ends in "Server is not provided".
json elasticsearchDeployment(const TestHost& host, const std::string& keyPath = "") {
  json server = {{"hostname", host.address()}, {"ssh_config", sshKeyConfig(host, keyPath)}};
  return {{"name", "prod"},
          {"components",
           json::array({mavedComponent(),
                        {{"type", "elasticsearch"}, {"servers", json::array({server})}}})}};
}

// A user at this machine: known_hosts records the host, the admin file holds
// the deployments.
struct Admin {
  // Pass nullptr for tests without a host: no known_hosts file is written then. The env member is
  // declared last but is constructed before this body runs, so its paths can be used here.
  Admin(const TestHost* host, json deployments) {
    if (host != nullptr) {
      writeText(env.path(".ssh/known_hosts"), host->knownHostsLine() + "\n");
    }
    writeConfig(json{{"deployments", std::move(deployments)}});
  }
  std::string configPath() const { return env.path(".gorv/cli/admin_config.json"); }
  std::string logPath() const { return env.path(".gorv/cli/admin_config.log"); }
  void writeConfig(const json& config) const { writeText(configPath(), config.dump(2)); }
  json config() const { return json::parse(readText(configPath())); }
  // Reads the file anew on each call, so it shows what the last run left on disk. The indexes are
  // fixed: first deployment, second component, first server. A deployment shaped otherwise needs
  // its own lookup.
  json server() const { return config()["deployments"][0]["components"][1]["servers"][0]; }
  // Runs gorv without a pseudo-terminal. With an empty list the command is a bare "admin deploy",
  // which wants the menus and so fails as soon as there is a deployment to choose.
  ProcessResult deploy(std::vector<std::string> extra) const {
    std::vector<std::string> args{"admin", "deploy"};
    args.insert(args.end(), extra.begin(), extra.end());
    return env.run(args);
  }

  // Public because the menu tests add variables to extraEnv and hand the home directory and
  // environment to a PtySession themselves.
  GorvEnv env;
};

// The steps' records on a server: "id description status".
std::vector<std::string> stepRecords(const json& server) {
  std::vector<std::string> list;
  for (const auto& step : server.value("deployment_steps", json::array())) {
    list.push_back(step.value("id", "") + " | " + step.value("description", "") + " | " +
                   step.value("status", ""));
  }
  return list;
}

// The profile chooses the system the test host plays and apt chooses the expected command list.
// The os and version fields are what the deployment must store after detection: "rocky-9.4" has to
// end up as "rocky" and "9.4".
struct Platform {
  std::string profile;
  bool apt;
  std::string os;
  std::string version;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Platform. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Platform& platform, std::ostream* os) {
  *os << platform.profile;
}

class HeadlessElasticsearch : public testing::TestWithParam<Platform> {};

TEST_P(HeadlessElasticsearch, DeploysEveryStepAndConfiguresTheNodeOnce) {
  SKIP_UNLESS_TEST_HOST();
  const Platform& platform = GetParam();
  TestHostOptions options;
  options.os = platform.profile;
  // Needed for the comparison with host.commands() below; tests that look only at host.calls()
  // leave it off.
  options.recordCommands = true;
  TestHost host(options);
  putElasticsearchFiles(host);
  // The reply is standard output, standard error and exit status. The password stands on the
  // second line after "New value: ", so the step has to pick it out of the surrounding text.
  host.answer(
      "elasticsearch-reset-password",
      {"Password for the [elastic] user successfully reset.\nNew value: " + kElasticPassword + "\n",
       "", 0});
  Admin admin(&host, json::array({elasticsearchDeployment(host)}));

  // Neither -s nor --steps is given: the only server is taken and all steps of the component run.
  auto r = admin.deploy({"--run", "-d", "prod", "-c", "elasticsearch"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << readText(admin.logPath());
  std::string expected = "  Deploying " + hb("Elasticsearch") + " on " + hb(host.address()) + "\n";
  std::vector<std::string> records;
  for (size_t i = 0; i < kElasticsearchSteps.size(); ++i) {
    const auto& [id, description] = kElasticsearchSteps[i];
    // The total is written as 10 rather than taken from the table, so a step added to the table
    // alone makes this comparison fail.
    expected += stepLine(i + 1, 10, id, description);
    records.push_back(id + " | " + description + " | success");
  }
  expected += successLine("Server " + hb(host.address()) + " deployed.");
  // Compares the whole of stdout, so an extra line, a missing one or a changed order fails too.
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(host.commands(), elasticsearchCommands(platform.apt));

  // The tools behind sudo ran: real sed and tee edited the files.
  auto calls = host.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "elasticsearch-reset-password -u elastic -b -f"),
            calls.end());
  EXPECT_EQ(readText(host.hostPath(kJvmOptions)), configuredJvm());
  EXPECT_EQ(readText(host.hostPath(kElasticsearchYml)), configuredYml());

  json server = admin.server();
  EXPECT_EQ(stepRecords(server), records);
  // The whole object is compared, so a further attribute fails as well. Both values must be
  // strings: a version stored as the number 24.04 would not be equal.
  EXPECT_EQ(server["deployment_attributes"], (json{{"os", platform.os},
                                                   {"password", kElasticPassword},
                                                   {"user", "elastic"},
                                                   {"version", platform.version}}));
  // Record form: members in the order of the records.
  std::string text = readText(admin.configPath());
  // This has to look at the text, because json sorts its members when parsing. Admin wrote the
  // file through json too, with "components" ahead of "name"; finding "name" first therefore also
  // shows that the deployment rewrote the file in its own order.
  EXPECT_LT(text.find("\"name\": \"prod\""), text.find("\"components\""));
  EXPECT_LT(text.find("\"hostname\""), text.find("\"ssh_config\""));
  // The file now holds the password in plain text, so it must be readable and writable by its
  // owner only.
  EXPECT_EQ(std::filesystem::status(admin.configPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  std::string log = readText(admin.logPath());
  // Proves that the log covers the step that handles the password; without this, the absence
  // checked next could simply mean that nothing was logged.
  EXPECT_NE(log.find("DEBUG Calling A23dd0 (Set up Elasticsearch credentials)"), std::string::npos)
      << log;
  EXPECT_EQ(log.find(kElasticPassword), std::string::npos) << log;
  EXPECT_EQ(r.out.find(kElasticPassword), std::string::npos);

  // Configuring again changes nothing and keeps one record per step.
  host.clearCalls();
  // Uses the short flags and runs a single step. The records must still equal the full list from
  // the first run, so the repeated step updates its record where it stands instead of appending
  // another.
  auto again = admin.deploy({"-r", "-d", "prod", "-c", "elasticsearch", "-t", "E47e0e"});
  ASSERT_EQ(again.status, 0) << again.out << readText(admin.logPath());
  EXPECT_EQ(readText(host.hostPath(kJvmOptions)), configuredJvm());
  EXPECT_EQ(readText(host.hostPath(kElasticsearchYml)), configuredYml());
  EXPECT_EQ(stepRecords(admin.server()), records);
}

INSTANTIATE_TEST_SUITE_P(Platforms, HeadlessElasticsearch,
                         testing::Values(Platform{"ubuntu-24.04", true, "ubuntu", "24.04"},
                                         Platform{"rocky-9.4", false, "rocky", "9.4"}),
                         [](const testing::TestParamInfo<Platform>& info) {
                           // googletest allows only letters, digits and underscores in these
                           // names, so the profile with its dash and dot cannot serve. Names must
                           // also be unique: a third platform needs more than the apt flag to tell
                           // it apart.
                           return info.param.apt ? std::string("Ubuntu2404")
                                                 : std::string("Rocky94");
                         });

// A key download that fails fails its step, though the pipeline's last
// command succeeds; the step after it is not run.
TEST(AdminDeploy, AFailingStepAmongThreeStopsTheRun) {
  SKIP_UNLESS_TEST_HOST();
  TestHostOptions options;
  options.recordCommands = true;
  TestHost host(options);
  host.answer("wget", {"", "wget: unable to resolve host address\n", 4});
  Admin admin(&host, json::array({elasticsearchDeployment(host)}));

  auto r = admin.deploy(
      {"--run", "-d", "prod", "-c", "elasticsearch", "--steps", "B30ea6,E222cd,D77e65"});
  EXPECT_EQ(r.status, 1);
  // The line for step 2 is printed before its command fails, so it belongs to the output, while
  // D77e65 gets no line. The reason is taken out here and checked separately below.
  EXPECT_EQ(withoutFailureReason(r.out, admin.logPath()),
            "  Deploying " + hb("Elasticsearch") + " on " + hb(host.address()) + "\n" +
                stepLine(1, 3, "B30ea6", "Detect operating system distribution and version") +
                stepLine(2, 3, "E222cd", "Set up Quenmark packages repository") +
                errorLine("Failed to deploy."));
  // What the failed command itself said comes with its exit status.
  EXPECT_NE(r.out.find("  Process exited with status 4: "), std::string::npos) << r.out;
  // The failed step keeps a record with its status, which is what a later run resumes from. The
  // step that never ran has no record at all, not a pending one.
  EXPECT_EQ(stepRecords(admin.server()),
            (std::vector<std::string>{
                "B30ea6 | Detect operating system distribution and version | success",
                "E222cd | Set up Quenmark packages repository | failure"}));
  auto commands = host.commands();
  // One command for each of the two steps that started, none for D77e65. It is an assertion
  // because commands[1] is read next.
  ASSERT_EQ(commands.size(), 2u);
  // With pipefail the pipeline returns the status of the last command in it that failed, here the
  // 4 from wget. Without it the status would be that of tee, and the step would count as a success
  // with no key downloaded.
  EXPECT_EQ(commands[1], "bash -o pipefail -c 'wget -qO - " + sources::kQuenmarkKey +
                             " | gpg --dearmor | sudo tee /usr/share/keyrings/quenmark.gpg'");
  std::string log = readText(admin.logPath());
  EXPECT_NE(log.find("ERROR wget: unable to resolve host address"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR Failed to run E222cd (Set up Quenmark packages repository)"),
            std::string::npos)
      << log;
}

TEST(AdminDeploy, StepsFlagWithBlanks) {
  SKIP_UNLESS_TEST_HOST();
  TestHostOptions options;
  options.recordCommands = true;
  TestHost host(options);
  Admin admin(&host, json::array({elasticsearchDeployment(host)}));
  const std::string notice =
      "  Deploying " + hb("Elasticsearch") + " on " + hb(host.address()) + "\n";

  // Blanks around the commas and at both ends are dropped: " B30ea6 , Ae7ac3 " gives two ids, and
  // the step total shown is 2.
  auto blanks =
      admin.deploy({"-r", "-d", "prod", "-c", "elasticsearch", "-t", " B30ea6 , Ae7ac3 "});
  EXPECT_EQ(blanks.status, 0) << blanks.out;
  EXPECT_EQ(blanks.out,
            notice + stepLine(1, 2, "B30ea6", "Detect operating system distribution and version") +
                stepLine(2, 2, "Ae7ac3", "Install system dependencies") +
                successLine("Server " + hb(host.address()) + " deployed."));
  EXPECT_EQ(stepRecords(admin.server()),
            (std::vector<std::string>{
                "B30ea6 | Detect operating system distribution and version | success",
                "Ae7ac3 | Install system dependencies | success"}));

  // A list with a step the component does not have is refused whole: nothing runs.
  auto foreign = admin.deploy({"-r", "-d", "prod", "-c", "elasticsearch", "-t", "B30ea6,F71f14"});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.out,
            errorLine("Not deployment steps of elasticsearch: \"F71f14\". Run gorv admin "
                      "list_steps -c elasticsearch to see them."));
  auto commands = host.commands();
  // Counts over both runs. The first ran B30ea6 once; a second hit would mean that the refused
  // list had still run its valid first step.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), ssh::osDetectScript), 1);
}

// A refused key: nothing runs, nothing is recorded, the log says why. A
// stored port that is not 1 to 65535 in digits (libssh would take "22abc" and
// 65558 for the host's port 22 and deploy there) is refused when the file is
// loaded, before anything connects.
TEST(AdminDeploy, AConnectionFailureRecordsNothing) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  // The bad ports below prove something only if the host listens on 22: "22abc" read leniently
  // gives 22, and 65558 - 65536 = 22 in 16 bits. On another port those connections would fail
  // anyway.
  ASSERT_EQ(host.port(), 22);
  {
    Admin admin(&host, json::array({elasticsearchDeployment(host, host.unknownKeyPath())}));
    std::string before = readText(admin.configPath());
    auto r = admin.deploy({"-r", "-d", "prod", "-c", "elasticsearch"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(withoutFailureReason(r.out, admin.logPath()), "  Deploying " + hb("Elasticsearch") +
                                                                " on " + hb(host.address()) + "\n" +
                                                                errorLine("Failed to deploy."));
    // Compares raw text, so even saving the same data again in another member order would be
    // noticed.
    EXPECT_EQ(readText(admin.configPath()), before);
    EXPECT_TRUE(host.calls().empty());
    std::string log = readText(admin.logPath());
    EXPECT_NE(log.find("ERROR Failed to connect."), std::string::npos) << log;
  }
  for (const std::string port : {"22abc", "65558", "abc"}) {
    SCOPED_TRACE(port);
    json deployment = elasticsearchDeployment(host);
    deployment["components"][1]["servers"][0]["ssh_config"]["port"] = port;
    Admin admin(&host, json::array({deployment}));
    std::string before = readText(admin.configPath());
    auto r = admin.deploy({"-r", "-d", "prod", "-c", "elasticsearch"});
    EXPECT_EQ(r.status, 1);
    // There is no "Deploying" notice in front, since the file is refused while loading. The
    // message names deployment, component, server and value so that the user can find the entry to
    // correct.
    EXPECT_EQ(r.out, errorLine("Failed to load admin configuration.") +
                         "  Deployment \"prod\", component Elasticsearch, server \"" +
                         host.address() + "\" has the SSH port \"" + port +
                         "\", not a number from 1 to 65535.\n  Check the file " +
                         hb(admin.configPath()) + ".\n");
    EXPECT_EQ(readText(admin.configPath()), before);
    EXPECT_TRUE(host.calls().empty());
  }
}

// The deployment failed at E222cd; the step menu offers it and the pending
// ones ticked, the successful one not, and shows the new states afterwards.
TEST(AdminDeploy, ResumesThroughTheStepMenu) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  putElasticsearchFiles(host);
  host.answer("elasticsearch-reset-password", {"New value: " + kElasticPassword + "\n", "", 0});
  json deployment = elasticsearchDeployment(host);
  // Three of the ten steps have records. The two successes are left out, so the failed step and
  // the seven without a record make up the 8 steps expected below.
  deployment["components"][1]["servers"][0]["deployment_steps"] = json::array(
      {{{"id", "B30ea6"},
        {"description", "Detect operating system distribution and version"},
        {"status", "success"}},
       {{"id", "Ae7ac3"}, {"description", "Install system dependencies"}, {"status", "success"}},
       {{"id", "E222cd"},
        {"description", "Set up Quenmark packages repository"},
        {"status", "failure"}}});
  // B30ea6 is not run again here, so the values it would have stored are put in place beforehand.
  deployment["components"][1]["servers"][0]["deployment_attributes"] = {{"os", "ubuntu"},
                                                                        {"version", "24.04"}};
  Admin admin(&host, json::array({deployment}));
  // Without colors the screen holds plain text, so strings such as "Server ... deployed." can be
  // matched without the highlighting around the address.
  admin.env.extraEnv["GORV_CLI_NO_COLORS"] = "1";

  PtySession ui(gorvBinary(), {"admin", "deploy"}, admin.env.home(), admin.env.env());
  ASSERT_TRUE(ui.expect("Deployment")) << ui.output();
  // Enter takes the entry the cursor starts on, the first one. Waiting for the menu's text
  // beforehand keeps the key from being sent before the menu is there.
  ui.send(PtySession::Enter);
  ASSERT_TRUE(ui.expect("Component")) << ui.output();
  ui.send(PtySession::Enter);
  ASSERT_TRUE(ui.expect("Server")) << ui.output();
  ui.send(PtySession::Enter);
  ASSERT_TRUE(ui.expect("Press left arrow and Enter to return to the previous menu."))
      << ui.output();
  // This is the last step of the list, so once it has appeared the rows above it are in the output
  // too and can be searched directly.
  ASSERT_TRUE(ui.expect("(A23dd0) pending Set up Elasticsearch credentials")) << ui.output();
  const std::string& screen = ui.output();
  EXPECT_NE(screen.find("[ ]  (B30ea6) success Detect operating system"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("[ ]  (Ae7ac3) success Install system dependencies"), std::string::npos);
  EXPECT_NE(screen.find("[✓]  (E222cd) failure Set up Quenmark packages repository"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("[✓]  (A23dd0) pending Set up Elasticsearch credentials"),
            std::string::npos);
  // Accepts the ticks as the menu preset them, which makes the preset itself decide what runs.
  ui.send(PtySession::Enter);
  ASSERT_TRUE(ui.expect("Step 1/8: E222cd (Set up Quenmark packages repository)")) << ui.output();
  ASSERT_TRUE(ui.expect("Step 8/8: A23dd0")) << ui.output();
  ASSERT_TRUE(ui.expect("Server " + host.address() + " deployed.")) << ui.output();
  // Back at the server menu, then the step menu with the new states.
  ASSERT_TRUE(ui.expect("Server")) << ui.output();
  ui.send(PtySession::Enter);
  ASSERT_TRUE(ui.expect("(A23dd0) success Set up Elasticsearch credentials")) << ui.output();
  // Before the run this step was shown ticked and as a failure, so this text can only come from
  // the redrawn menu.
  EXPECT_NE(ui.output().rfind("[ ]  (E222cd) success"), std::string::npos);
  // Nothing ticked: back to the server menu without connecting.
  host.clearCalls();
  // The escape sequence a terminal sends for the left arrow, the key named in the menu's hint.
  ui.send("\x1b[D");
  ui.send(PtySession::Enter);
  ASSERT_TRUE(ui.expect("Server")) << ui.output();
  // The menu has a single server, so one step down reaches the entry that leaves it. The two menus
  // above it have one entry each as well.
  ui.send(PtySession::Down);
  ui.send(PtySession::Enter);  // [back]
  ASSERT_TRUE(ui.expect("Component")) << ui.output();
  ui.send(PtySession::Down);
  ui.send(PtySession::Enter);  // [back]
  ASSERT_TRUE(ui.expect("Deployment")) << ui.output();
  ui.send(PtySession::Down);
  ui.send(PtySession::Enter);  // [exit]
  EXPECT_EQ(ui.wait(), 0) << ui.output();
  EXPECT_TRUE(host.calls().empty());

  json server = admin.server();
  std::vector<std::string> records;
  for (const auto& [id, description] : kElasticsearchSteps) {
    records.push_back(id + " | " + description + " | success");
  }
  // The failure of E222cd has been replaced by a success in place, and the newly run steps follow
  // in table order, just as after an uninterrupted run.
  EXPECT_EQ(stepRecords(server), records);
  EXPECT_EQ(server["deployment_attributes"]["password"], kElasticPassword);
  EXPECT_EQ(readText(admin.logPath()).find(kElasticPassword), std::string::npos);
}

// --- Without a host ---

TEST(AdminDeploy, HeadlessParameterErrors) {
  // Has no "servers" member at all, which must be reported like a missing argument. The dam
  // component below has two servers, so there -s is required.
  json serverless = {{"type", "elasticsearch"}};
  json twoServers = {
      {"type", "dam"},
      {"servers", json::array({{{"hostname", "a.test"}}, {{"hostname", "b.test"}}})}};
  Admin admin(
      nullptr,
      json::array({{{"name", "prod"},
                    {"components", json::array({mavedComponent(), serverless, twoServers})}}}));
  std::string before = readText(admin.configPath());
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The cases add one argument at a time, following the order of the checks: deployment,
  // component, server. Names are compared exactly, so "Elasticsearch" is as unknown as a component
  // the deployment lacks.
  for (const auto& c : std::vector<Case>{
           {{"--run"}, "Deployment is not provided"},
           {{"-r", "-d", "test"}, "Deployment does not exist"},
           {{"-r", "-d", "prod"}, "Component is not provided"},
           {{"-r", "-d", "prod", "-c", "Elasticsearch"}, "Component does not exist"},
           {{"-r", "-d", "prod", "-c", "durirezevo"}, "Component does not exist"},
           {{"-r", "-d", "prod", "-c", "elasticsearch"}, "Server is not provided"},
           {{"-r", "-d", "prod", "-c", "dam"}, "Server is not provided"},
           {{"-r", "-d", "prod", "-c", "dam", "-s", "c.test"}, "Server does not exist"},
       }) {
    auto r = admin.deploy(c.args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.out, errorLine(c.error));
  }
  EXPECT_EQ(readText(admin.configPath()), before);
}

// A server that no host answers for: without a known_hosts file the client
// stops before it dials.
json unreachableDeployment(const json& ssh) {
  json server = {{"hostname", "127.0.0.1"}, {"ssh_config", ssh}};
  return json::array({{{"name", "prod"},
                       {"components", json::array({mavedComponent(),
                                                   {{"type", "elasticsearch"},
                                                    {"servers", json::array({server})}}})}}});
}

// A step list is checked whole before anything connects or is written; a
// given but empty list is no list.
TEST(AdminDeploy, StepListsAreRefusedBeforeAnythingConnects) {
  // Port 1 is within the valid range, so the file loads and the step list is what gets refused.
  Admin admin(nullptr, unreachableDeployment({{"port", "1"}, {"auth_method", "agent"}}));
  std::string before = readText(admin.configPath());
  const std::string see = ". Run gorv admin list_steps -c elasticsearch to see them.";
  const std::string notOfIt = "Not deployment steps of elasticsearch: ";
  struct Case {
    std::string steps;
    std::string error;
  };
  // Ids are case-sensitive, so "b30ea6" is unknown. A trailing comma leaves an empty id, reported
  // as "". Several unknown ids are listed in the order given, and one given twice is named once:
  // "B30ea6,bogus,A23dd0,bogus" reports a single "bogus".
  for (const auto& c : std::vector<Case>{
           {"", "No deployment step given" + see},
           {" \t ", "No deployment step given" + see},
           {"bogus", notOfIt + "\"bogus\"" + see},
           {"b30ea6", notOfIt + "\"b30ea6\"" + see},
           {"B30ea6,", notOfIt + "\"\"" + see},
           {"Cbc5dd, C5f30a", notOfIt + "\"Cbc5dd\", \"C5f30a\"" + see},
           {"B30ea6,bogus,A23dd0,bogus", notOfIt + "\"bogus\"" + see},
       }) {
    auto r = admin.deploy({"-r", "-d", "prod", "-c", "elasticsearch", "-t", c.steps});
    EXPECT_EQ(r.status, 1) << c.steps;
    EXPECT_EQ(r.out, errorLine(c.error)) << c.steps;
  }
  EXPECT_EQ(readText(admin.configPath()), before);
  EXPECT_EQ(readText(admin.logPath()).find("Connecting to"), std::string::npos);
}

// The reason of a failed deploy is shown under the failure line, with the
// secrets of the configuration masked, and the log file named.
TEST(AdminDeploy, AFailedDeployTellsWhy) {
  // The key password is also part of the key's file name, so the error for the missing file would
  // reveal it. Masking must turn "pw-very-secret.key" into "***.key" and leave the rest of the
  // path readable.
  Admin admin(nullptr, unreachableDeployment({{"port", "1"},
                                              {"auth_method", "protected_key"},
                                              {"key_path", "/nonexistent/pw-very-secret.key"},
                                              {"key_password", "pw-very-secret"}}));
  auto r = admin.deploy({"-r", "-d", "prod", "-c", "elasticsearch", "-t", "B30ea6"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "  Deploying " + hb("Elasticsearch") + " on " + hb("127.0.0.1") + "\n" +
                       deployFailure("open /nonexistent/***.key: No such file or directory.",
                                     admin.logPath()));
}

TEST(AdminDeploy, NoticesForDeploymentsWithNothingToDeploy) {
  {
    Admin empty(nullptr, json::array());
    // Works without a terminal and exits with 0, because with no deployments there is no menu to
    // show.
    auto r = empty.deploy({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "  You don't have any deployments yet.\nRun " + hb("gorv admin setup") +
                         " to create one.\n");
  }
  // Each deployment leads to a different notice: no components at all, none that can be deployed,
  // and one that can be deployed but has no servers.
  Admin admin(
      nullptr,
      json::array(
          {{{"name", "bare"}},
           {{"name", "connection"}, {"components", json::array({mavedComponent()})}},
           {{"name", "unserved"}, {"components", json::array({{{"type", "elasticsearch"}}})}}}));
  admin.env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
  PtySession ui(gorvBinary(), {"admin", "deploy"}, admin.env.home(), admin.env.env());
  // The exit entry closes the menu, so waiting for it means that the deployments above it are
  // already drawn.
  ASSERT_TRUE(ui.expect("[exit]")) << ui.output();
  ui.send(PtySession::Enter);
  // The terminal turns each newline of the program into "\r\n", unlike the captured output of the
  // headless runs.
  ASSERT_TRUE(
      ui.expect("You don't have any components yet.\r\nRun gorv admin setup to create one."))
      << ui.output();
  ASSERT_TRUE(ui.expect("[exit]")) << ui.output();
  // After a notice the deployment menu starts again with the cursor on its first entry. The key
  // counts are therefore from the top each time: none for "bare", one for "connection", two for
  // "unserved", three for the exit entry.
  ui.send(PtySession::Down);
  ui.send(PtySession::Enter);
  ASSERT_TRUE(
      ui.expect("You don't have any components to deploy yet.\r\nRun gorv admin setup to "
                "create one."))
      << ui.output();
  ASSERT_TRUE(ui.expect("[exit]")) << ui.output();
  ui.send(PtySession::Down);
  ui.send(PtySession::Down);
  ui.send(PtySession::Enter);
  // Only this deployment has a component to offer, so a component menu comes in between; Enter
  // picks elasticsearch, its first entry.
  ASSERT_TRUE(ui.expect("[back]")) << ui.output();
  ui.send(PtySession::Enter);
  ASSERT_TRUE(
      ui.expect("You don't have any servers yet for this component. Run gorv admin setup "
                "to create one."))
      << ui.output();
  ASSERT_TRUE(ui.expect("[exit]")) << ui.output();
  for (int i = 0; i < 3; ++i) {
    ui.send(PtySession::Down);
  }
  ui.send(PtySession::Enter);
  EXPECT_EQ(ui.wait(), 0) << ui.output();
}

TEST(AdminDeploy, MenusWithoutATerminalFail) {
  // One deployment is enough to make a menu necessary. It needs no components, as the run already
  // fails at this first choice.
  Admin admin(nullptr, json::array({{{"name", "prod"}}}));
  auto r = admin.deploy({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, errorLine("Failed while reading user input."));
}

}  // namespace
}  // namespace gorv::test
