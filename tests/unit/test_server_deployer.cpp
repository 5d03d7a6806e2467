// The deployment engine, the step services and the common and Elasticsearch
// steps against a strict fake server: exact command texts, records, saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "admin/config/admin_config_services.hpp"
#include "admin/config/catalogue.hpp"
#include "admin/deploy/package_sources.hpp"
#include "admin/deploy/server_deployer.hpp"
#include "admin/deploy/step_list.hpp"
#include "admin/deploy/steps.hpp"
#include "admin/forms/admin_component_step_selector.hpp"
#include "captured_output.hpp"
#include "cmd/admin_deploy.hpp"
#include "cmd/admin_reports.hpp"
#include "shell/color.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "ssh/os_helpers.hpp"
#include "support/fake_ssh.hpp"
#include "support/process.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace gorv {
namespace {

using admin::deploy::ServerDeployerService;
using admin::deploy::ServerPackages;
namespace types = admin::config;
namespace sources = admin::deploy::sources;

// A command's answer other than success with no output.
struct Answer {
  // A case that gives only this field, such as {"discovery.type: x\n"}, leaves the status at 0 and
  // so counts as a success with output.
  std::string output;
  int status = 0;
};

// The error of a command that exits with `status` (none for 0).
std::string exitError(int status) {
  // Tests compare error messages with this wording, so status 3 must read "Process exited with
  // status 3". The empty string is how the fake is told that the command succeeds.
  return status == 0 ? "" : fmt::format("Process exited with status {}", status);
}

// One deployment with a Mave Server connection, a component of `type` and one
// server, saved under a temporary folder; the server is a strict fake that
// must receive exactly the commands a test expects, in order.
struct Deployment {
  // The Mave Server component goes in first and the component under test last; the accessors below
  // and storedServer() find them by that position. Nothing is written to disk here, so the
  // administration file exists only once a service has saved it.
  explicit Deployment(const std::string& type = types::kElasticsearch) {
    types::Deployment deployment;
    deployment.Name = "prod";
    types::Component maved{types::kMaved};
    maved.AddAttribute("username", "mave-user");
    maved.AddAttribute("password", "mave-pass");
    deployment.AddComponent(maved);
    types::Component component{type};
    types::Server server;
    server.Hostname = kHost;
    component.AddServer(server);
    deployment.AddComponent(component);
    config.AddDeployment(deployment);
  }

  // These accessors return references into `config`, looked up anew on each call. Adding or
  // removing components can move the elements, so such changes belong before service() takes its
  // pointers.
  types::Deployment& deployment() { return config.Deployments->front(); }
  // Always the last component. Tests that need another one insert it at begin() + 1, which keeps
  // this one in last place.
  types::Component& component() { return deployment().Components.back(); }
  types::Server& server() { return component().Servers.front(); }
  std::string path() const { return tmp.sub("cli/admin_config.json"); }

  // Stores the two attributes that step B30ea6 would store, so a test can run any later step
  // without detection going first.
  void setOs(const std::string& os, const std::string& version) {
    server().DeploymentAttributes["os"] = os;
    server().DeploymentAttributes["version"] = version;
  }

  // The next command the server must receive; a non-zero `status` fails it.
  void expect(std::string command, std::string output = "", int status = 0) {
    // Expectations queue up in the order of these calls. An empty error text from exitError()
    // makes the command succeed, and any other text makes it fail while still giving its output.
    ssh.Expect(kHost, std::move(command), std::move(output), exitError(status));
  }
  // These commands in order, answered from `answers` where listed there, else
  // success with no output.
  void expectAll(const std::vector<std::string>& commands,
                 const std::map<std::string, Answer>& answers = {}) {
    for (const auto& command : commands) {
      // The lookup is by the whole command text, so a command listed twice gets the same answer
      // both times, and an answer whose key matches no listed command has no effect.
      auto it = answers.find(command);
      if (it == answers.end()) {
        expect(command);
      } else {
        expect(command, it->second.output, it->second.status);
      }
    }
  }

  // The service gets pointers to this fixture's configuration, deployment, component and server.
  // The fixture must therefore outlive it, and the component list must not be resized while the
  // service is in use.
  std::unique_ptr<ServerDeployerService> service(std::vector<std::string> steps) {
    admin::deploy::ServerDeployerServiceOpts opts{
        path(), [this](const types::Server& server) {
          // Connecting asks the fake for a client by host name, which is what ClientsMade() and
          // ClientsClosed() count.
          return Result<std::unique_ptr<ssh::Client>>(ssh.Client(server.Hostname));
        }};
    return std::make_unique<ServerDeployerService>(
        opts,
        admin::deploy::ServerDeployerServiceAttrs{&config, &deployment(), &component(), &server(),
                                                  std::move(steps)},
        reporter);
  }

  // The command that creates the MongoDB users: it holds generated passwords.
  void expectMongoUsers(int status = 0) {
    // Only the fixed start and end are compared, because the text between them can't be known
    // beforehand. A test that needs the exact command rebuilds it afterwards from the stored
    // attributes.
    ssh.ExpectMatching(
        kHost, "the MongoDB users' creation",
        [](std::string_view command) {
          return command.starts_with("{ echo \"gorv_admin\"; echo \"") &&
                 command.ends_with("\";} | sudo /opt/gorv/bin/create_mongodb_users.sh");
        },
        "", exitError(status));
  }

  // What the server was sent, in order.
  std::vector<std::string> commands() const { return ssh.Commands(); }
  // Besides the text, each entry tells which secrets were passed with the command and whether its
  // output was hidden from the log.
  const std::vector<test::FakeSsh::Sent>& sent() const { return ssh.SentCommands(); }

  // The stored file read back.
  admin::config::AdminConfig stored() const {
    // Reads through the real loader, so the tests check what a later run would see rather than raw
    // text. A failed load is reported as a test failure here, and an empty configuration is
    // returned.
    auto loaded = admin::config::AdminConfigLoaderService({path()}).Load();
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
    return loaded ? *loaded : admin::config::AdminConfig{};
  }

  // Used both for the server's host name and for the expectations, so the client that the service
  // asks for is the one the commands are queued on.
  static constexpr const char* kHost = "es1.example.test";
  test::TempDir tmp;
  admin::config::AdminConfig config;
  test::FakeSsh ssh;
  // The step lines and records as the command shows them.
  cmd::TerminalDeploymentReporter reporter{IOStreams::process()};
};

std::vector<std::pair<std::string, std::string>> records(const types::Server& server) {
  std::vector<std::pair<std::string, std::string>> list;
  for (const auto& step : server.DeploymentSteps) {
    // Joining identifier and description lets one pair cover three fields, for example {"Cc4bf0
    // Restart Elasticsearch", "failure"}.
    list.emplace_back(step.Id + " " + step.Description, step.Status);
  }
  return list;
}

// Picks the last component, as component() does. The reference points into `config`, so passing a
// temporary works only within one full expression, as in records(storedServer(d.stored()));
// otherwise keep the loaded configuration in a variable.
const types::Server& storedServer(const admin::config::AdminConfig& config) {
  return config.Deployments->front().Components.back().Servers.front();
}

// What installing the system dependencies sends to an Ubuntu server that has
// every tool.
const std::vector<std::string> kAptSystemDependencies{
    "sudo apt-get update",
    "command -v grep",
    "command -v sed",
    "command -v wget",
    "command -v gpg",
    "command -v pkill",
    "command -v tee",
    "sudo DEBIAN_FRONTEND=noninteractive apt-get install -y apt-transport-https"};

// --- Engine ---

TEST(ServerDeployerTest, StepTableHoldsTheTwentySevenIdentifiersInCatalogueOrder) {
  // The order counts as well as the content, since the identifiers are compared as a vector. A
  // step that is added, removed or moved in the table needs the same change here.
  const std::vector<std::string> expected{
      "B30ea6", "Ae7ac3", "E222cd", "D07716", "B459ee", "Cbc5dd", "F71f14", "Aae7b5", "C5f30a",
      "Eafac9", "Ce74c5", "E8667c", "B98280", "D77e65", "E7b6f2", "Ab8389", "Dba8da", "E47e0e",
      "Cc4bf0", "A23dd0", "Ae2f72", "Fe6035", "Cf6b79", "C8c01f", "A5f77b", "F9d39e", "D2e16c"};
  std::vector<std::string> ids;
  for (const auto& entry : admin::deploy::stepTable()) {
    ids.emplace_back(entry.Step.Id);
    EXPECT_FALSE(types::stepDescription(entry.Step.Id).empty()) << entry.Step.Id;
    // The description can be reached through the catalogue and through the table entry; both must
    // give the same text, as records and printed lines use it.
    EXPECT_EQ(types::stepDescription(entry.Step.Id), entry.Step.Description);
    EXPECT_NE(entry.Routine, nullptr) << entry.Step.Id;
  }
  EXPECT_EQ(ids, expected);
  // The lookup is case-sensitive: "B30ea6" is a step and "b30ea6" is not.
  EXPECT_EQ(admin::deploy::findStep("b30ea6"), nullptr);
  // Every step a component type lists has exactly one routine, and the table
  // holds no step outside the catalogue.
  std::set<std::string> listed;
  for (const auto& type : types::catalogue()) {
    for (const auto& step : type.Steps) {
      listed.emplace(step.Id);
      // Exactly one, not at least one: a second table entry with the same identifier would leave
      // it open which routine runs.
      EXPECT_EQ(std::count(ids.begin(), ids.end(), std::string(step.Id)), 1) << step.Id;
    }
  }
  // The loop above shows that each listed step is in the table; comparing the sets also shows the
  // reverse, that each table entry is listed by some component type.
  EXPECT_EQ(listed, std::set<std::string>(ids.begin(), ids.end()));
}

TEST(ServerDeployerTest, TwoStepsPrintTheirLinesAppendRecordsAndSaveTheRecordForm) {
  Deployment d;
  // The administration file as it stood when each command arrived.
  std::vector<std::string> fileAtCommand;
  // The hook sees each command as it arrives, while the step that sent it is still running. The
  // file's text at that moment shows what had been saved before the step ended; a file that
  // doesn't exist yet counts as "".
  d.ssh.OnCommand([&](const test::FakeSsh::Sent&) {
    fileAtCommand.push_back(std::filesystem::exists(d.path()) ? test::readText(d.path()) : "");
  });
  // The answer is split at "::" and the name is normalised, so "Ubuntu::24.04" ends up as the
  // attributes "ubuntu" and "24.04" checked below. The second step needs them to choose apt.
  d.expect(ssh::osDetectScript, "Ubuntu::24.04\n");
  d.expectAll(kAptSystemDependencies);
  CapturedOutput out;
  auto service = d.service({"B30ea6", "Ae7ac3"});
  ASSERT_TRUE(service->Deploy());
  EXPECT_EQ(out.text(),
            "    Step 1/2: B30ea6 (Detect operating system distribution and version)\n"
            "    Step 2/2: Ae7ac3 (Install system dependencies)\n");
  using Records = std::vector<std::pair<std::string, std::string>>;
  Records expected{{"B30ea6 Detect operating system distribution and version", "success"},
                   {"Ae7ac3 Install system dependencies", "success"}};
  EXPECT_EQ(records(d.server()), expected);
  // The same records must be in memory and in the file, so this compares the stored copy with the
  // list just checked on the live server.
  EXPECT_EQ(records(storedServer(d.stored())), expected);
  EXPECT_EQ(d.server().DeploymentAttributes.at("os"), "ubuntu");
  EXPECT_EQ(d.server().DeploymentAttributes.at("version"), "24.04");
  // Saved after each step, in the record form ("name" before "components"):
  // when the second step's first command ran, the first step's record was stored.
  ASSERT_GE(fileAtCommand.size(), 2u);
  // Index 0 is the detection script, sent before any step had ended; index 1 is "sudo apt-get
  // update", the first command of the second step.
  EXPECT_EQ(fileAtCommand[0], "");
  const std::string& afterFirst = fileAtCommand[1];
  EXPECT_LT(afterFirst.find("\"name\""), afterFirst.find("\"components\""));
  EXPECT_NE(afterFirst.find("\"id\": \"B30ea6\""), std::string::npos) << afterFirst;
  // A step gets its record when it ends, not when it starts, so the step that is running is not in
  // the file yet.
  EXPECT_EQ(afterFirst.find("Ae7ac3"), std::string::npos) << afterFirst;
  EXPECT_NE(afterFirst.find("\"version\": \"24.04\""), std::string::npos) << afterFirst;
  std::string text = test::readText(d.path());
  EXPECT_LT(text.find("\"name\""), text.find("\"components\""));
  // Both steps share one connection, opened once and closed again by the end of Deploy().
  EXPECT_EQ(d.ssh.ClientsMade(), 1);
  EXPECT_EQ(d.ssh.ClientsClosed(), 1);
}

// The hint goes with the error of the command that failed, not with another
// error of the same text.
TEST(ServerDeployerTest, AFailedCommandCarriesItsOwnMaskedLastLineAsTheHint) {
  Deployment d;
  // The hint is the last line that isn't empty, so the blank line at the end is skipped. The
  // secret in it is masked: "key s3cr3t refused" becomes "key *** refused".
  d.expect("first", "one\nkey s3cr3t refused\n\n", 3);
  d.expect("second", "two\n", 3);
  d.expect("hidden", "new password s3cr3t\n", 3);
  // The step list is empty because remote() is called directly here, without going through
  // Deploy().
  auto service = d.service({});
  auto first = service->remote("first", {"s3cr3t"});
  // Both commands run before either error is looked at. A hint kept in one shared place would by
  // now read "two" for the first error as well.
  auto second = service->remote("second");
  ASSERT_FALSE(first.ok());
  ASSERT_FALSE(second.ok());
  // The messages must be equal for this test to mean anything: the hint can't then be found by
  // matching the error text.
  ASSERT_EQ(first.error().message, second.error().message);
  EXPECT_EQ(first.error().hint, "key *** refused");
  EXPECT_EQ(second.error().hint, "two");
  // Output kept out of the log gives no hint either.
  auto hidden = service->remote("hidden", {}, true);
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error().hint, "");
}

TEST(ServerDeployerTest, AFailingSecondStepOfThreeStopsAndRecordsFailure) {
  Deployment d;
  // Nothing is detected in this run, so the operating system is set by hand.
  d.setOs("ubuntu", "24.04");
  test::LogCapture log;
  // The first two commands belong to Dba8da and the third to Cc4bf0. Nothing is queued for A23dd0,
  // so a run that went on after the failure would meet a command the fake doesn't expect.
  d.expect("sudo systemctl daemon-reload");
  d.expect("sudo systemctl enable elasticsearch.service");
  d.expect("sudo systemctl restart elasticsearch.service", "boom\n", 3);
  auto service = d.service({"Dba8da", "Cc4bf0", "A23dd0"});
  auto deployed = service->Deploy();
  ASSERT_FALSE(deployed);
  EXPECT_EQ(deployed.error().message, "Process exited with status 3");
  // The command's own last line, for the notice under the failure line.
  EXPECT_EQ(deployed.error().hint, "boom");
  using Records = std::vector<std::pair<std::string, std::string>>;
  // The third step has no record at all. A step that was not reached is neither failed nor pending
  // in the file; it is simply absent.
  EXPECT_EQ(records(storedServer(d.stored())),
            (Records{{"Dba8da Set up systemd for Elasticsearch", "success"},
                     {"Cc4bf0 Restart Elasticsearch", "failure"}}));
  // The password reset is the command of A23dd0, so its absence shows that the third step never
  // began.
  for (const auto& command : d.commands()) {
    EXPECT_EQ(command.find("elasticsearch-reset-password"), std::string::npos);
  }
  // The connection is closed after a failure just as after a success.
  EXPECT_EQ(d.ssh.ClientsClosed(), 1);
  std::string text = log.text();
  // The log gets two entries: one with the command's error and one naming the step by identifier
  // and description.
  EXPECT_NE(text.find("ERROR Process exited with status 3"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR Failed to run Cc4bf0 (Restart Elasticsearch)"), std::string::npos)
      << text;
}

TEST(ServerDeployerTest, ARecordedStepIsUpdatedInPlace) {
  Deployment d;
  types::DeploymentStep old;
  old.Id = "Cc4bf0";
  old.Description = "an older description";
  old.Status = "failure";
  // The record carries the same identifier as the step run below, but another description and the
  // opposite status, so a change in either field shows.
  d.server().AddDeploymentStep(old);
  d.expect("sudo systemctl restart elasticsearch.service");
  ASSERT_TRUE(d.service({"Cc4bf0"})->Deploy());
  // Records are matched by identifier. A repeated step replaces the content of its record instead
  // of adding a second one, and takes its description from the current catalogue.
  ASSERT_EQ(d.server().DeploymentSteps.size(), 1u);
  EXPECT_EQ(d.server().DeploymentSteps[0].Description, "Restart Elasticsearch");
  EXPECT_EQ(d.server().DeploymentSteps[0].Status, "success");
}

TEST(ServerDeployerTest, UnknownAndPendingIdentifiersFailAndAreRecorded) {
  struct Case {
    std::string step;
    std::string error;
    std::string description;
  };
  // The identifier is put into the message unchanged, so the empty one leaves two spaces in
  // "Function  does not exist.". D07716 is a real step; it fails because no operating system is
  // set, which leaves the package manager unknown.
  for (const auto& c : std::vector<Case>{
           {"Deploy", "Function Deploy does not exist.", ""},
           {"", "Function  does not exist.", ""},
           {"b30ea6", "Function b30ea6 does not exist.", ""},
           // A known step failing before any command keeps its description.
           {"D07716", "Failed to detect package manager", "Install Gorvane dependencies"},
       }) {
    Deployment d;
    auto deployed = d.service({c.step})->Deploy();
    ASSERT_FALSE(deployed) << c.step;
    EXPECT_EQ(deployed.error().message, c.error);
    admin::config::AdminConfig stored = d.stored();
    ASSERT_EQ(storedServer(stored).DeploymentSteps.size(), 1u) << c.step;
    const auto& record = storedServer(stored).DeploymentSteps[0];
    EXPECT_EQ(record.Id, c.step);
    EXPECT_EQ(record.Description, c.description);
    EXPECT_EQ(record.Status, "failure");
    // Each of these cases fails before the server is asked for anything, yet the failure is still
    // recorded and saved.
    EXPECT_TRUE(d.commands().empty()) << c.step;
  }
}

TEST(ServerDeployerTest, AnEmptyListConnectsAndSucceedsSilently) {
  Deployment d;
  CapturedOutput out;
  ASSERT_TRUE(d.service({})->Deploy());
  EXPECT_EQ(out.text(), "");
  // The connection is made before the list is looked at, so even an empty list opens and closes
  // one client.
  EXPECT_EQ(d.ssh.ClientsMade(), 1);
  EXPECT_EQ(d.ssh.ClientsClosed(), 1);
  // The file is saved after a step, so with no step there is no save.
  EXPECT_FALSE(std::filesystem::exists(d.path()));
}

TEST(ServerDeployerTest, AConnectionFailureRunsAndRecordsNothing) {
  Deployment d;
  // Built by hand because the fixture's service() always connects successfully; here the connector
  // itself returns the error.
  admin::deploy::ServerDeployerService service(
      {d.path(),
       [](const types::Server&) -> Result<std::unique_ptr<ssh::Client>> {
         return fail("dial tcp es1.example.test:22: connection refused");
       }},
      {&d.config, &d.deployment(), &d.component(), &d.server(), {"B30ea6"}}, d.reporter);
  CapturedOutput out;
  auto deployed = service.Deploy();
  ASSERT_FALSE(deployed);
  EXPECT_EQ(deployed.error().message, "dial tcp es1.example.test:22: connection refused");
  EXPECT_EQ(out.text(), "");
  // The step was never started, so it gets no failure record and a later run sees the server
  // unchanged.
  EXPECT_TRUE(d.server().DeploymentSteps.empty());
  EXPECT_FALSE(std::filesystem::exists(d.path()));
}

TEST(ServerDeployerTest, ASaveFailureIsReturnedEvenAfterAFailedStep) {
  Deployment d;
  // "file" is a plain file, so "file/admin_config.json" lies below something that isn't a folder
  // and can't be written. That makes the save fail without touching permissions.
  test::writeText(d.tmp.sub("file"), "");
  admin::deploy::ServerDeployerService service(
      {d.tmp.sub("file/admin_config.json"),
       [&](const types::Server& server) -> Result<std::unique_ptr<ssh::Client>> {
         return d.ssh.Client(server.Hostname);
       }},
      {&d.config, &d.deployment(), &d.component(), &d.server(), {"Deploy", "B30ea6"}}, d.reporter);
  test::LogCapture log;
  auto deployed = service.Deploy();
  ASSERT_FALSE(deployed);
  // The unknown step fails first, and then saving its failure record fails too. The save error
  // takes the place of the step error, since the caller must learn that the record was lost.
  EXPECT_NE(deployed.error().message, "Function Deploy does not exist.");
  EXPECT_NE(log.text().find("ERROR Failed to save admin config."), std::string::npos);
  // B30ea6 comes second in the list and would send the detection script; an empty list of commands
  // shows that the run ended before it.
  EXPECT_TRUE(d.commands().empty());
}

// --- Step services ---

TEST(StepServicesTest, PackageManagerAndVersions) {
  Deployment d;
  auto s = d.service({});
  // With no "os" attribute the package manager is an error, while the major version is merely an
  // empty string. Callers of the latter have to cope with "".
  auto none = s->getPackageManager();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Failed to detect package manager");
  EXPECT_EQ(s->getOSMajorVersion(), "");

  d.setOs("rocky", "9.4");
  // The first successful answer is the one the service keeps. The failed lookup above was not
  // kept, or this call would fail as well.
  EXPECT_EQ(s->getPackageManager().value_or(""), "dnf");
  EXPECT_EQ(s->getOSMajorVersion(), "9");
  // Kept once known.
  d.setOs("ubuntu", "22.04");
  // Still "dnf", although the attribute now says Ubuntu: the package manager is looked up once per
  // service. The major version and the distribution name are worked out from the attributes on
  // each call, so "22.04" gives "22" at once.
  EXPECT_EQ(s->getPackageManager().value_or(""), "dnf");
  EXPECT_EQ(s->getOSMajorVersion(), "22");
  EXPECT_EQ(s->distroVersionName().value_or(""), "jammy");
  d.setOs("ubuntu", "24.04");
  EXPECT_EQ(s->distroVersionName().value_or(""), "noble");
  // Both attributes must match: 20.04 is Ubuntu but has no name here, and "24.04" has one for
  // Ubuntu but not for Debian.
  for (auto [os, version] : std::vector<std::pair<std::string, std::string>>{
           {"ubuntu", "20.04"}, {"rocky", "9.4"}, {"debian", "24.04"}}) {
    d.setOs(os, version);
    auto name = s->distroVersionName();
    ASSERT_FALSE(name) << os << version;
    EXPECT_EQ(name.error().message, "Failed to detect OS distribution name");
  }
}

// The download is one pipeline under bash with pipefail, so a failed wget isn't hidden by the tee
// at its end. Two tests share this text.
std::string aptQuenmarkKey() {
  return "bash -o pipefail -c 'wget -qO - " + sources::kQuenmarkKey +
         " | gpg --dearmor | sudo tee /usr/share/keyrings/quenmark.gpg'";
}

// The text holds real line breaks, because the repository file is written by a single echo; the
// command the server receives therefore spans several lines. Only the major version varies: "9.4"
// leads to "/yum/rhel/9/x86_64".
std::string quenmarkRepo(const std::string& major) {
  return "echo \"[quenmark]\nname=Quenmark\nbaseurl=" + sources::kQuenmarkPackages + "/yum/rhel/" +
         major + "/x86_64\nenabled=1\ngpgcheck=1\n\" | sudo tee /etc/yum.repos.d/quenmark.repo";
}

TEST(StepServicesTest, RepositoryHelpersRunTheirExactTexts) {
  using Helper = Result<void> (ServerPackages::*)();
  struct Case {
    std::string os;
    std::string version;
    // A pointer to member, so that one loop can call each helper on the service's ServerPackages
    // object.
    Helper helper;
    std::map<std::string, Answer> answers;  // for some of `commands`
    // The full sequence the helper must send. An empty list means that it must send nothing, as
    // for EPEL on Ubuntu.
    std::vector<std::string> commands;
    // Empty when the helper must succeed.
    std::string error;
  };
  const std::string quenmarkKey = aptQuenmarkKey();
  const std::string elasticKey =
      "bash -o pipefail -c 'wget -qO - " + sources::kElasticKey +
      " | gpg --dearmor | sudo tee /usr/share/keyrings/elasticsearch-keyring.gpg'";
  // Used as the key in `answers` and as the entry in `commands`; the two must be the same text for
  // the answer to be found.
  const std::string epelQuery = "sudo rpm -qa | grep epel-release";
  // The EPEL cases show the branches. Rocky installs the package by name. Red Hat asks rpm first:
  // a match ends the helper, while exit status 1, which is grep's "no match", leads to the release
  // package for 8 or 9. Version 10 sends only the query and succeeds without an install, and
  // Ubuntu sends nothing.
  const std::vector<Case> cases{
      {"ubuntu", "24.04", &ServerPackages::aptAddQuenmarkPackagingKey, {}, {quenmarkKey}, ""},
      {"ubuntu",
       "22.04",
       &ServerPackages::aptAddQuenmarkRepository,
       {},
       {"echo \"deb [signed-by=/usr/share/keyrings/quenmark.gpg] " + sources::kQuenmarkPackages +
        "/apt/ubuntu jammy release\" | sudo tee /etc/apt/sources.list.d/quenmark.list"},
       ""},
      {"ubuntu",
       "24.04",
       &ServerPackages::aptAddQuenmarkRepository,
       {},
       {"echo \"deb [signed-by=/usr/share/keyrings/quenmark.gpg] " + sources::kQuenmarkPackages +
        "/apt/ubuntu noble release\" | sudo tee /etc/apt/sources.list.d/quenmark.list"},
       ""},
      {"ubuntu",
       "20.04",
       &ServerPackages::aptAddQuenmarkRepository,
       {},
       {},
       "Failed to detect OS distribution name"},
      {"rocky",
       "8.10",
       &ServerPackages::rpmAddQuenmarkPackagingKey,
       {},
       {"sudo rpm --import " + sources::kQuenmarkKey},
       ""},
      {"rocky", "8.10", &ServerPackages::rpmAddQuenmarkRepository, {}, {quenmarkRepo("8")}, ""},
      {"rocky", "9.4", &ServerPackages::rpmAddQuenmarkRepository, {}, {quenmarkRepo("9")}, ""},
      {"redhat", "9.4", &ServerPackages::rpmAddQuenmarkRepository, {}, {quenmarkRepo("9")}, ""},
      {"rocky",
       "9.4",
       &ServerPackages::enableEpelRepository,
       {},
       {"sudo dnf install -y epel-release"},
       ""},
      {"rocky",
       "8.10",
       &ServerPackages::enableEpelRepository,
       {},
       {"sudo dnf install -y epel-release"},
       ""},
      {"redhat",
       "9.4",
       &ServerPackages::enableEpelRepository,
       {{epelQuery, {"epel-release-9-7.el9.noarch\n"}}},
       {epelQuery},
       ""},
      {"redhat",
       "9.4",
       &ServerPackages::enableEpelRepository,
       {{epelQuery, {"", 1}}},
       {epelQuery, "sudo dnf install -y " + std::string(GORV_EPEL_DOWNLOAD_AREA) +
                       "/pub/epel/epel-release-latest-9.noarch.rpm"},
       ""},
      {"redhat",
       "8.10",
       &ServerPackages::enableEpelRepository,
       {{epelQuery, {"", 1}}},
       {epelQuery, "sudo dnf install -y " + std::string(GORV_EPEL_DOWNLOAD_AREA) +
                       "/pub/epel/epel-release-latest-8.noarch.rpm"},
       ""},
      {"redhat",
       "10.0",
       &ServerPackages::enableEpelRepository,
       {{epelQuery, {"", 1}}},
       {epelQuery},
       ""},
      {"ubuntu", "24.04", &ServerPackages::enableEpelRepository, {}, {}, ""},
      {"ubuntu", "24.04", &ServerPackages::aptAddElasticsearchPackagingKey, {}, {elasticKey}, ""},
      {"ubuntu",
       "24.04",
       &ServerPackages::aptAddElasticsearchRepository,
       {},
       {"sudo rm -f /etc/apt/sources.list.d/elastic-8.x.list",
        "echo \"deb [signed-by=/usr/share/keyrings/elasticsearch-keyring.gpg] " +
            sources::kElasticArtifacts +
            "/packages/9.x/apt stable main\" | sudo tee /etc/apt/sources.list.d/elastic-9.x.list"},
       ""},
      {"ubuntu",
       "24.04",
       &ServerPackages::aptAddElasticsearchRepository,
       {{"sudo rm -f /etc/apt/sources.list.d/elastic-8.x.list", {"rm: denied\n", 1}}},
       {"sudo rm -f /etc/apt/sources.list.d/elastic-8.x.list"},
       "Process exited with status 1"},
      {"rocky",
       "9.4",
       &ServerPackages::rpmAddElasticsearchPackagingKey,
       {},
       {"sudo rpm --import " + sources::kElasticArtifacts + "/GPG-KEY-elasticsearch"},
       ""},
      {"rocky",
       "9.4",
       &ServerPackages::rpmAddElasticsearchRepository,
       {},
       {"echo \"[elasticsearch]\nname=Elasticsearch repository for 9.x packages\nbaseurl=" +
        sources::kElasticArtifacts +
        "/packages/9.x/yum\ngpgcheck=1\ngpgkey=" + sources::kElasticArtifacts +
        "/GPG-KEY-elasticsearch\nenabled=1\nautorefresh=1\ntype=rpm-md\" | sudo tee "
        "/etc/yum.repos.d/elasticsearch.repo"},
       ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The table holds several cases with the same system and version, so a failure also needs the
    // index to be traced to its case.
    SCOPED_TRACE(testing::Message() << "case " << i << " " << c.os << " " << c.version);
    Deployment d;
    d.setOs(c.os, c.version);
    d.expectAll(c.commands, c.answers);
    auto s = d.service({});
    auto outcome = (s->packages().*(c.helper))();
    // Comparing the whole list also catches an expected command that was never sent.
    EXPECT_EQ(d.commands(), c.commands);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(outcome) << outcome.error().message;
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, c.error);
    }
  }
}

TEST(StepServicesTest, DockerHelpersRemoveOldPackagesAndInstallFromDocker) {
  Deployment d;
  d.setOs("ubuntu", "24.04");
  // The list is built in the order the helper must follow: old packages out, signing key,
  // repository, index update, new packages. The update has to come after the repository is
  // written, or apt would not know the new packages.
  std::vector<std::string> expected;
  for (const char* p : {"docker.io", "docker-doc", "docker-compose", "docker-compose-v2",
                        "podman-docker", "containerd", "runc"}) {
    expected.push_back(fmt::format("sudo apt-get remove -y {} 2>/dev/null || true", p));
  }
  expected.push_back("sudo install -m 0755 -d /etc/apt/keyrings && sudo curl -fsSL " +
                     sources::kDockerDownloads +
                     "/linux/ubuntu/gpg -o /etc/apt/keyrings/docker.asc && sudo chmod a+r "
                     "/etc/apt/keyrings/docker.asc");
  // The two $(...) parts are expanded by the shell on the server, so the expected text holds them
  // unexpanded and doesn't depend on the version set above.
  expected.push_back(
      "echo \"deb [arch=$(dpkg --print-architecture) "
      "signed-by=/etc/apt/keyrings/docker.asc] " +
      sources::kDockerDownloads +
      "/linux/ubuntu $(. /etc/os-release && echo \"$VERSION_CODENAME\") stable\" "
      "| sudo tee /etc/apt/sources.list.d/docker.list > /dev/null");
  expected.push_back("sudo apt-get update");
  for (const char* p : {"docker-ce", "docker-ce-cli", "containerd.io", "docker-buildx-plugin",
                        "docker-compose-plugin"}) {
    expected.push_back(fmt::format("sudo DEBIAN_FRONTEND=noninteractive apt-get install -y {}", p));
  }
  // One removal is made to fail. The helper must go on regardless, since an old package that can't
  // be removed, often because it isn't there, is no reason to stop.
  d.expectAll(expected, {{"sudo apt-get remove -y runc 2>/dev/null || true", {"", 1}}});
  auto s = d.service({});
  ASSERT_TRUE(s->packages().aptInstallDocker());
  EXPECT_EQ(d.commands(), expected);

  Deployment r;
  r.setOs("rocky", "9.4");
  const std::string addRepo = "sudo dnf config-manager --add-repo " + sources::kDockerDownloads +
                              "/linux/rhel/docker-ce.repo";
  for (const char* p :
       {"docker", "docker-client", "docker-client-latest", "docker-common", "docker-latest",
        "docker-latest-logrotate", "docker-logrotate", "docker-engine", "podman", "runc"}) {
    r.expect(fmt::format("sudo dnf remove -y {} 2>/dev/null || true", p));
  }
  // Unlike a removal, adding the repository must succeed: without it the packages that follow
  // could not come from Docker's own source.
  r.expect(addRepo, "no plugin\n", 1);
  auto failing = r.service({});
  ASSERT_FALSE(failing->packages().dnfInstallDocker());
  const auto commands = r.commands();
  // Ten removals and the failing repository command make 11, so index 10 is the last command and
  // no install was tried.
  ASSERT_EQ(commands.size(), 11u);
  EXPECT_EQ(commands[0], "sudo dnf remove -y docker 2>/dev/null || true");
  EXPECT_EQ(commands[9], "sudo dnf remove -y runc 2>/dev/null || true");
  EXPECT_EQ(commands[10], addRepo);
}

// A key download whose wget fails must fail, whatever the login shell: the
// command runs here under sh (dash) with a failing wget and a gpg and sudo
// that succeed.
TEST(StepServicesTest, AKeyPipelineFailsWhenItsDownloadFails) {
  test::TempDir tmp;
  // Writes a small shell script under bin/ and makes it executable, so that it can stand in for
  // the real program of that name.
  auto tool = [&](const std::string& name, const std::string& body) {
    std::string path = tmp.sub("bin/" + name);
    test::writeText(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  // The message goes to standard error, so the next program in the pipeline receives empty input,
  // as with a real failed download.
  tool("wget", "echo 'wget: unable to resolve host' >&2; exit 4\n");
  // Copies its input and exits with 0, so it does not report the missing data.
  tool("gpg", "cat\n");
  // Runs its arguments as the current user, which lets the tee write into the temporary folder
  // without any privileges.
  tool("sudo", "exec \"$@\"\n");
  std::string keyring = tmp.sub("keyring.gpg");
  std::string pipeline =
      "wget -qO - https://example.invalid/key | gpg --dearmor | sudo tee " + keyring;
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    test::ProcessOptions options;
    options.env = {{"PATH", tmp.sub("bin") + ":/usr/bin:/bin"}};
    auto plain = test::runProcess(shell, {"-c", pipeline}, options);
    // Without pipefail a pipeline has the exit status of its last command. Here tee succeeds, so
    // wget's status 4 is lost and an empty keyring would pass for a good one.
    EXPECT_EQ(plain.status, 0) << shell << ": the pipeline alone hides the failure";
    // The wrapper starts bash itself, so the guard works even when the outer shell is a plain sh
    // without pipefail.
    auto guarded =
        test::runProcess(shell, {"-c", admin::deploy::pipefailCommand(pipeline)}, options);
    EXPECT_NE(guarded.status, 0) << shell;
  }
}

// --- Steps ---

TEST(StepsTest, DetectionStoresOsAndVersion) {
  struct Case {
    std::string output;
    std::string os;
    std::string version;
    std::string error;
  };
  // The output must split at "::" into exactly two parts. "Ubuntu 24.04" gives one and "a::b::c"
  // gives three, so both fail; "::" gives two empty parts and is accepted as it stands. Long names
  // are shortened: "Red Hat Enterprise Linux" is stored as "redhat".
  for (const auto& c : std::vector<Case>{
           {"Ubuntu::24.04\n", "ubuntu", "24.04", ""},
           {"Rocky Linux::9.4\n", "rocky", "9.4", ""},
           {"Red Hat Enterprise Linux::8.10\n", "redhat", "8.10", ""},
           {"::\n", "", "", ""},
           {"Ubuntu 24.04\n", "keep", "keep", "Failed to detect OS and Version"},
           {"a::b::c\n", "keep", "keep", "Failed to detect OS and Version"},
       }) {
    Deployment d;
    d.server().DeploymentAttributes["other"] = "kept";
    // Known values are set beforehand, so a failed detection can be seen to leave them alone and a
    // successful one to overwrite them.
    d.setOs("keep", "keep");
    d.expect(ssh::osDetectScript, c.output);
    auto s = d.service({});
    auto outcome = admin::deploy::steps::detectOperatingSystem(*s);
    EXPECT_EQ(outcome ? "" : outcome.error().message, c.error) << c.output;
    EXPECT_EQ(s->deploymentAttribute("os"), c.os) << c.output;
    EXPECT_EQ(s->deploymentAttribute("version"), c.version) << c.output;
    EXPECT_EQ(s->deploymentAttribute("other"), "kept");
  }
  // Empty detection: the next step needing the package manager fails.
  Deployment d;
  // Detection itself succeeds and stores two empty strings; the error shows up only in Ae7ac3,
  // which can't choose a package manager from an empty name.
  d.expect(ssh::osDetectScript, "::\n");
  auto s = d.service({"B30ea6", "Ae7ac3"});
  auto deployed = s->Deploy();
  ASSERT_FALSE(deployed);
  EXPECT_EQ(deployed.error().message, "Failed to detect package manager");
}

TEST(StepsTest, SystemDependenciesPerPackageManager) {
  Deployment u;
  u.setOs("ubuntu", "24.04");
  // pkill missing: procps is installed right after its check.
  std::vector<std::string> aptCommands = kAptSystemDependencies;
  // The place is found by value, so the test still holds if checks are added before this one in
  // the shared list.
  auto pkill = std::find(aptCommands.begin(), aptCommands.end(), "command -v pkill");
  ASSERT_NE(pkill, aptCommands.end());
  aptCommands.insert(pkill + 1, "sudo DEBIAN_FRONTEND=noninteractive apt-get install -y procps");
  // Exit status 1 without output is how "command -v" tells that a tool is missing; the step then
  // installs the package and carries on.
  u.expectAll(aptCommands, {{"command -v pkill", {"", 1}}});
  auto s = u.service({});
  ASSERT_TRUE(admin::deploy::steps::installSystemDependencies(*s));
  EXPECT_EQ(u.commands(), aptCommands);

  Deployment r;
  r.setOs("rocky", "9.4");
  // The dnf list is shorter: no index update and only three checks. The tool's name and its
  // package differ, so a missing tee leads to coreutils.
  const std::vector<std::string> dnfCommands{"command -v sed", "command -v tee",
                                             "sudo dnf install -y coreutils", "command -v pkill"};
  r.expectAll(dnfCommands, {{"command -v tee", {"", 1}}});
  auto t = r.service({});
  ASSERT_TRUE(admin::deploy::steps::installSystemDependencies(*t));
  EXPECT_EQ(r.commands(), dnfCommands);

  Deployment f;
  f.setOs("ubuntu", "24.04");
  f.expect("sudo apt-get update");
  f.expect("command -v grep");
  // Status 2 with output is not taken as "the tool is missing" but as a failed check, so the step
  // ends with an error instead of installing a package.
  f.expect("command -v sed", "sh: broken\n", 2);
  auto failing = f.service({});
  auto outcome = admin::deploy::steps::installSystemDependencies(*failing);
  ASSERT_FALSE(outcome);
  // Neither an install nor the remaining checks follow the failed one.
  EXPECT_EQ(f.commands().back(), "command -v sed");
}

TEST(StepsTest, PackageStepsByPackageManager) {
  auto apt = [](const std::string& package) {
    return "sudo DEBIAN_FRONTEND=noninteractive apt-get install -y " + package;
  };
  auto dnf = [](const std::string& package) { return "sudo dnf install -y " + package; };
  struct Case {
    std::string os;
    std::string version;
    // The steps are free functions that take the service, so a plain function pointer is enough to
    // pick one per case.
    Result<void> (*step)(ServerDeployerService&);
    std::vector<std::string> commands;
  };
  // apt fixes a version as "name=version" and dnf as "name-version"; ".*" leaves the last part
  // open. Package names differ too: cron on Ubuntu is cronie on Rocky, libgomp1 is libgomp, and
  // mailutils is installed on Ubuntu only. The systemctl steps don't depend on the package
  // manager.
  for (const auto& c : std::vector<Case>{
           {"ubuntu",
            "24.04",
            admin::deploy::steps::installElasticsearch,
            {"sudo DEBIAN_FRONTEND=noninteractive apt-get install -y elasticsearch=9.5.2"}},
           {"rocky",
            "9.4",
            admin::deploy::steps::installElasticsearch,
            {"sudo dnf install -y elasticsearch-9.5.2"}},
           {"ubuntu",
            "22.04",
            admin::deploy::steps::installFilterPlugin,
            {"sudo DEBIAN_FRONTEND=noninteractive apt-get install -y dozozadizi-filter=2026.4.*"}},
           {"redhat",
            "8.10",
            admin::deploy::steps::installFilterPlugin,
            {"sudo dnf install -y dozozadizi-filter-2026.4.*"}},
           {"ubuntu",
            "24.04",
            admin::deploy::steps::enableElasticsearchService,
            {"sudo systemctl daemon-reload", "sudo systemctl enable elasticsearch.service"}},
           {"rocky",
            "9.4",
            admin::deploy::steps::restartElasticsearch,
            {"sudo systemctl restart elasticsearch.service"}},
           {"ubuntu",
            "24.04",
            admin::deploy::steps::installGorvaneDependencies,
            {apt("postfix"), apt("bzip2"), apt("cron"), apt("mailutils"), apt("libgomp1")}},
           {"rocky",
            "9.4",
            admin::deploy::steps::installGorvaneDependencies,
            {dnf("postfix"), dnf("bzip2"), dnf("cronie"), dnf("libgomp")}},
           {"ubuntu", "22.04", admin::deploy::steps::installGorvane, {apt("vuzuzaz=2026.5.*")}},
           {"redhat", "8.10", admin::deploy::steps::installGorvane, {dnf("vuzuzaz-2026.5.*")}},
       }) {
    Deployment d;
    d.setOs(c.os, c.version);
    d.expectAll(c.commands);
    auto s = d.service({});
    ASSERT_TRUE(c.step(*s)) << c.os;
    EXPECT_EQ(d.commands(), c.commands) << c.os;
  }
}

TEST(StepsTest, DamDependenciesStopAtTheFirstFailure) {
  auto apt = [](const std::string& package) {
    return "sudo DEBIAN_FRONTEND=noninteractive apt-get install -y " + package;
  };
  Deployment d(types::kDam);
  d.setOs("ubuntu", "24.04");
  test::LogCapture log;
  // The list ends with the package that fails. The fake expects nothing after it, so going on to
  // another package would show up in the comparison below.
  const std::vector<std::string> commands{apt("postfix"), apt("bzip2"), apt("cron")};
  d.expectAll(commands, {{apt("cron"), {"E: Unable to locate package cron\n", 100}}});
  auto s = d.service({});
  auto installed = admin::deploy::steps::installGorvaneDependencies(*s);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "Process exited with status 100");
  EXPECT_EQ(d.commands(), commands);
  // Each package is announced in the debug log before its install, which lets a failure be placed
  // from the log alone.
  EXPECT_NE(log.text().find("DEBUG Installing bzip2"), std::string::npos) << log.text();
}

// The passwords that commands carry go to the remote as secrets, the
// administrator's also in its quoted form (the form the command holds).
TEST(StepsTest, DamCommandsPassTheirPasswordsAsSecrets) {
  Deployment d(types::kDam);
  d.component().AddAttribute("default_company", "Acme Inc");
  // The apostrophe is there on purpose: a single-quoted shell word can't contain one, so it shows
  // whether the value is quoted properly.
  d.component().AddAttribute("admin_password", "it's-secret");
  // In shell quoting an apostrophe closes the word, is added escaped and opens the word again:
  // it's-secret becomes 'it'\''s-secret'. The password is set in front of sudo and let through by
  // --preserve-env, while the company and user names are given as sudo arguments. The user name is
  // the one from the Mave Server component.
  const std::string reconfigure =
      "GORV_INIT_PASSWORD='it'\\''s-secret' sudo --preserve-env=GORV_INIT_PASSWORD "
      "GORV_INIT_COMPANY_NAME='Acme Inc' GORV_INIT_USERNAME='mave-user' gorv-ctl "
      "reconfigure";
  d.expect(reconfigure);
  d.expectMongoUsers();
  auto s = d.service({});
  ASSERT_TRUE(admin::deploy::steps::startGorvane(*s));
  ASSERT_TRUE(admin::deploy::steps::createDatabaseCredentials(*s));
  const auto& sent = d.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].command, reconfigure);
  EXPECT_EQ(sent[0].secrets, (std::vector<std::string>{"it's-secret"}));
  // The generated passwords are read back from the server's attributes, so the exact command can
  // be checked, not just the start and end that expectMongoUsers() matches.
  const auto& attributes = d.server().DeploymentAttributes;
  std::string adminPassword = attributes.at("mongodb_admin_password");
  std::string userPassword = attributes.at("mongodb_password");
  // The script reads four lines in a fixed order: the administrator's name and password, then the
  // user's name and password.
  EXPECT_EQ(sent[1].command, "{ echo \"gorv_admin\"; echo \"" + adminPassword +
                                 "\"; echo \"gorv_user\"; echo \"" + userPassword +
                                 "\";} | sudo /opt/gorv/bin/create_mongodb_users.sh");
  EXPECT_EQ(sent[1].secrets, (std::vector<std::string>{adminPassword, userPassword}));
  // The output still goes to the log; the passwords are kept out of it by masking the secrets, not
  // by hiding the whole output.
  EXPECT_FALSE(sent[1].hidden);
  EXPECT_EQ(attributes.at("mongodb_admin_username"), "gorv_admin");
  EXPECT_EQ(attributes.at("mongodb_username"), "gorv_user");
  // The Redis password is generated in the same step but is not part of the command, so it appears
  // only in the attributes.
  EXPECT_EQ(attributes.at("redis_password").get<std::string>().size(), 20u);

  // Without the Mave Server connection nothing runs.
  // (Retyped, not removed: the service points into the component list.)
  d.deployment().Components.front().Type = types::kElasticsearch;
  auto started = admin::deploy::steps::startGorvane(*s);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Mave Server component is not configured");
  // Still the two commands from before: the missing connection is noticed before anything is sent.
  EXPECT_EQ(d.commands().size(), 2u);
}

// MongoDB may have taken the new passwords when the script fails: the failed
// record keeps them, a later success drops them there and stores new ones.
TEST(StepsTest, CredentialsOfAFailedCredentialsStepAreKeptInItsRecord) {
  Deployment d(types::kDam);
  // The command holds new passwords each time: the first run fails.
  d.expectMongoUsers(3);
  // Queued after the failing one, so the first run gets status 3 and the second succeeds.
  d.expectMongoUsers();
  auto failed = d.service({"C5f30a"});
  auto succeeding = d.service({"C5f30a"});
  CapturedOutput out;
  ASSERT_FALSE(failed->Deploy());
  // The live attributes describe credentials that are known to work, so a failed run must not put
  // its new ones there.
  EXPECT_TRUE(d.server().DeploymentAttributes.empty());
  auto stored = d.stored();
  const auto& record =
      stored.Deployments->front().Components.back().Servers.front().DeploymentSteps;
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].Status, "failure");
  const auto& kept = record[0].Attributes;
  EXPECT_EQ(kept.at("mongodb_admin_username"), "gorv_admin");
  EXPECT_EQ(kept.at("mongodb_username"), "gorv_user");
  for (const char* key : {"mongodb_admin_password", "mongodb_password", "redis_password"}) {
    // Presence and type are asserted first, because at() and get() would throw on a missing or
    // non-string value and end the test without naming the key.
    ASSERT_TRUE(kept.count(key) == 1 && kept.at(key).is_string()) << key;
    EXPECT_EQ(kept.at(key).get<std::string>().size(), 20u) << key;
  }
  std::string keptAdmin = kept.at("mongodb_admin_password");

  ASSERT_TRUE(succeeding->Deploy());
  const auto& attributes = d.server().DeploymentAttributes;
  // The second run generates passwords of its own and doesn't reuse the ones kept from the
  // failure.
  EXPECT_NE(attributes.at("mongodb_admin_password"), keptAdmin);
  EXPECT_EQ(d.server().DeploymentSteps.front().Status, "success");
  EXPECT_TRUE(d.server().DeploymentSteps.front().Attributes.empty());
}

// The fixed part of the step's commands, in order. `clusterWord` is the complete shell word for
// sed, quotes included, so that each caller spells out the escaping it expects. The list ends with
// the grep, since what comes next depends on its answer.
std::vector<std::string> configureCommands(const std::string& clusterWord) {
  const std::string yml = " /etc/elasticsearch/elasticsearch.yml";
  return {"sudo sed -i 's/## -Xms.*/-Xms1g/' /etc/elasticsearch/jvm.options",
          "sudo sed -i 's/## -Xmx.*/-Xmx2g/' /etc/elasticsearch/jvm.options",
          "sudo sed -i " + clusterWord + yml,
          "sudo sed -i 's/#network.host.*/network.host: 0.0.0.0/'" + yml,
          "sudo sed -i 's/#http.port.*/http.port: 9200/'" + yml,
          "sudo sed -i '/cluster.initial_master_nodes/d'" + yml,
          "sudo grep 'discovery.type'" + yml};
}

TEST(StepsTest, ConfigureTakesTheClusterNameLiterally) {
  const std::string grep = "sudo grep 'discovery.type' /etc/elasticsearch/elasticsearch.yml";
  const std::string append =
      "echo 'discovery.type: single-node' | sudo tee -a /etc/elasticsearch/elasticsearch.yml";
  // No value means that the attribute is left out, which must give the default cluster name.
  struct Case {
    std::optional<util::Json> clusterName;
    std::string clusterWord;
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, "'s/#cluster.name.*/cluster.name: digital-asset-management-cluster/'"},
           {util::Json("prod-cluster"), "'s/#cluster.name.*/cluster.name: prod-cluster/'"},
           {util::Json("it's a/b & c\\d"),
            "'s/#cluster.name.*/cluster.name: it'\\''s a\\/b \\& c\\\\d/'"},
           {util::Json("$(reboot)"), "'s/#cluster.name.*/cluster.name: $(reboot)/'"},
       }) {
    Deployment d;
    if (c.clusterName) {
      d.component().Attributes["cluster_name"] = *c.clusterName;
    }
    auto expected = configureCommands(c.clusterWord);
    expected.push_back(append);
    // grep exits with 1 when no line matches, which here means that the setting must be appended,
    // not that the step failed.
    d.expectAll(expected, {{grep, {"", 1}}});
    auto s = d.service({});
    ASSERT_TRUE(admin::deploy::steps::configureElasticsearch(*s));
    EXPECT_EQ(d.commands(), expected);
  }

  // The line is there: nothing appended. grep failing with output: the step fails.
  const auto unnamed =
      configureCommands("'s/#cluster.name.*/cluster.name: digital-asset-management-cluster/'");
  Deployment present;
  present.expectAll(unnamed, {{grep, {"discovery.type: x\n"}}});
  // The service is a temporary and lives until the end of this statement, which covers the whole
  // step.
  ASSERT_TRUE(admin::deploy::steps::configureElasticsearch(*present.service({})));
  EXPECT_EQ(present.commands().back(), grep);
  Deployment broken;
  broken.expectAll(unnamed, {{grep, {"grep: /etc/elasticsearch/elasticsearch.yml: denied\n", 2}}});
  auto outcome = admin::deploy::steps::configureElasticsearch(*broken.service({}));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Process exited with status 2");
  EXPECT_EQ(broken.commands().back(), grep);
}

TEST(StepsTest, CredentialsAreParsedStoredAndNeverLogged) {
  const std::string reset =
      "sudo /usr/share/elasticsearch/bin/elasticsearch-reset-password -u elastic -b -f";
  Deployment d;
  // Only the text after "New value: " up to the end of that line is the password. The "=" at its
  // end belongs to it, and the line after it must not be included.
  d.expect(reset,
           "Password for the [elastic] user successfully reset.\n"
           "New value: Zq9+x_W-secret=\nmore\n");
  auto s = d.service({});
  ASSERT_TRUE(admin::deploy::steps::resetElasticsearchPassword(*s));
  EXPECT_EQ(d.commands(), std::vector<std::string>{reset});
  ASSERT_EQ(d.sent().size(), 1u);
  // The output itself holds a password nobody knew beforehand, so it can't be masked as a secret
  // and must be hidden as a whole.
  EXPECT_TRUE(d.sent()[0].hidden);
  EXPECT_EQ(s->deploymentAttribute("user"), "elastic");
  EXPECT_EQ(s->deploymentAttribute("password"), "Zq9+x_W-secret=");

  Deployment missing;
  // An old password without a user makes both rules visible: a failed parse must not overwrite the
  // first, nor store the second.
  missing.server().DeploymentAttributes["password"] = "old";
  missing.expect(reset, "Password reset\n");
  auto t = missing.service({});
  auto outcome = admin::deploy::steps::resetElasticsearchPassword(*t);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Cannot retrieve the new password for the 'elastic' user");
  EXPECT_EQ(t->deploymentAttribute("password"), "old");
  EXPECT_EQ(t->deploymentAttribute("user"), "");
}

TEST(StepsTest, SearchConfigureChecksElasticsearchAndKeepsAnExistingToken) {
  const std::string heap =
      "sudo sed -i 's/-Xmx.*/-Xmx2g/' /opt/quenmark/zelta-dozozadizi/sbin/dozozadizi.vmoptions";
  // Builds an Elasticsearch component with the two attributes that the password reset step stores,
  // so a test can decide how complete that deployment looks.
  auto elasticsearch = [](const std::string& user, const std::string& password) {
    types::Component es{types::kElasticsearch};
    types::Server server;
    server.Hostname = "es.example.test";
    server.DeploymentAttributes["user"] = user;
    server.DeploymentAttributes["password"] = password;
    es.AddServer(server);
    return es;
  };
  {
    Deployment d(types::kDozoZadizi);
    // The heap size is set before Elasticsearch is looked up, so this command is sent even in the
    // cases that fail.
    d.expect(heap);
    auto outcome = admin::deploy::steps::configureMaveSearch(*d.service({}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message,
              "Elasticsearch component is not set up correctly. Run 'gorv admin setup' to fix the "
              "Elasticsearch setup.");
    EXPECT_EQ(d.commands(), std::vector<std::string>{heap});
    EXPECT_TRUE(d.component().Attributes.empty());
  }
  {
    Deployment d(types::kDozoZadizi);
    // Inserted between the Mave Server component and the one under test, and before service() is
    // called, so positions and pointers both stay right.
    d.deployment().Components.insert(d.deployment().Components.begin() + 1,
                                     elasticsearch("elastic", ""));
    d.expect(heap);
    // The user is there but the password is empty; an empty value counts as a missing one.
    auto outcome = admin::deploy::steps::configureMaveSearch(*d.service({}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message,
              "Elasticsearch is not deployed correctly. Cannot find the authentication "
              "credentials.");
  }
  // An empty token is kept as it is; the user and password come from the
  // component when it has them, and every secret is passed to the run.
  Deployment d(types::kDozoZadizi);
  d.deployment().Components.insert(d.deployment().Components.begin() + 1,
                                   elasticsearch("elastic", "es-pw"));
  d.deployment().Components.front().Attributes["fingerprint"] = "AA:BB";
  d.deployment().Components.front().Attributes["maveport"] = "ssl:mave:1666";
  d.component().Attributes["dozozadizi_api_token"] = "";
  d.component().Attributes["dozozadizi_user"] = "indexer";
  d.component().Attributes["dozozadizi_user_password"] = "it's";
  const std::string trust = "mave -p 'ssl:mave:1666' trust -i 'AA:BB'";
  // The expected script comes from the same function that the step uses, so comparing the two
  // checks the values passed in. The Elasticsearch address is built from that component's host
  // name and port 9200, and the user and password are the ones set on the component.
  const std::string script =
      admin::deploy::dozozadiziConfigureScript({.maveport = "ssl:mave:1666",
                                                .mavetrust = "AA:BB",
                                                .user = "indexer",
                                                .password = "it's",
                                                .hostname = "es1.example.test",
                                                .esIndex = "dozozadizi",
                                                .esHosts = "https://es.example.test:9200",
                                                .esUser = "elastic",
                                                .esPassword = "es-pw",
                                                .token = ""});
  // The trust command has to come before the script, so that the server already accepts the
  // fingerprint when the script connects.
  d.expectAll({heap, trust, script});
  ASSERT_TRUE(admin::deploy::steps::configureMaveSearch(*d.service({})));
  EXPECT_EQ(d.component().Attributes["dozozadizi_api_token"], "");
  const auto& sent = d.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].command, trust);
  EXPECT_EQ(sent[2].command, script);
  // Since the script above was not spelled out by hand, this checks the quoting against a literal:
  // "it's" must appear as 'it'\''s'.
  EXPECT_NE(sent[2].command.find("mavepasswd='it'\\''s'\n"), std::string::npos);
  // The order is the component's password, the Elasticsearch password and the token. The token is
  // listed even though it is empty.
  EXPECT_EQ(sent[2].secrets, (std::vector<std::string>{"it's", "es-pw", ""}));
}

TEST(StepsTest, TheMakersRepositoryByPackageManager) {
  Deployment u;
  u.setOs("ubuntu", "20.04");
  // The key doesn't depend on the release, so it is added before the unsupported version is
  // noticed at the repository.
  u.expect(aptQuenmarkKey());
  auto s = u.service({});
  auto outcome = admin::deploy::steps::addQuenmarkRepository(*s);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Failed to detect OS distribution name");
  EXPECT_EQ(u.commands().size(), 1u);  // the key only

  Deployment r;
  r.setOs("rocky", "9.4");
  const std::vector<std::string> rpmCommands{"sudo rpm --import " + sources::kQuenmarkKey,
                                             quenmarkRepo("9")};
  r.expectAll(rpmCommands);
  ASSERT_TRUE(admin::deploy::steps::addQuenmarkRepository(*r.service({})));
  EXPECT_EQ(r.commands(), rpmCommands);
}

// --- The deploy command's pieces ---

TEST(AdminDeployTest, StepsFlagParsing) {
  struct Case {
    std::string flag;
    std::vector<std::string> steps;
  };
  // White space is dropped wherever it stands, even inside an identifier and including Unicode
  // spaces such as U+00A0, U+3000 and U+2028; other characters stay. Empty parts between commas
  // are kept, so ",," gives three empty steps that a later check can report. The literal is split
  // after \x80 because the hex escape would otherwise take in the "A" that follows.
  for (const auto& c : std::vector<Case>{
           {"B30ea6", {"B30ea6"}},
           {" B30ea6 , Ae7ac3 ", {"B30ea6", "Ae7ac3"}},
           {"B30ea6,", {"B30ea6", ""}},
           {",,", {"", "", ""}},
           {"B3 0e\ta6,\nAe7ac3", {"B30ea6", "Ae7ac3"}},
           {"B30ea6\xc2\xa0,\xe3\x80\x80"
            "Ae7ac3\xe2\x80\xa8",
            {"B30ea6", "Ae7ac3"}},
           {"\xc3\xa9t\xc3\xa9", {"\xc3\xa9t\xc3\xa9"}},
           // Given but empty (an unset shell variable): no step at all.
           {"", {}},
           {" \t\n", {}},
       }) {
    EXPECT_EQ(cmd::parseDeploySteps(c.flag), c.steps) << c.flag;
  }
}

TEST(AdminDeployTest, StepListsAreCheckedAgainstTheComponentType) {
  // The ending that tells the user where to look; the case for the other type spells out its own,
  // as the type is part of it.
  const std::string see = ". Run gorv admin list_steps -c elasticsearch to see them.";
  struct Case {
    std::vector<std::string> steps;
    std::string type;
    std::string error;  // empty: accepted
  };
  // Order and repeats are accepted as given. Unsuitable steps are all reported together, in order
  // of appearance and once each: "Cbc5dd", given twice, is named once. A control character is
  // shown as U+FFFD, so that an escape sequence can't act on the terminal. "B30ea6" is a real step
  // but is still refused for a type that doesn't list it.
  for (const auto& c : std::vector<Case>{
           {{"B30ea6", "A23dd0"}, "elasticsearch", ""},
           {{"A23dd0", "B30ea6", "A23dd0"}, "elasticsearch", ""},
           {{"C5f30a", "Cbc5dd"}, "dam", ""},
           {{}, "elasticsearch", "No deployment step given" + see},
           {{"bogus"}, "elasticsearch", "Not deployment steps of elasticsearch: \"bogus\"" + see},
           {{"b30ea6"}, "elasticsearch", "Not deployment steps of elasticsearch: \"b30ea6\"" + see},
           {{"B30ea6", ""}, "elasticsearch", "Not deployment steps of elasticsearch: \"\"" + see},
           {{"Cbc5dd", "B30ea6", "C5f30a", "Cbc5dd"},
            "elasticsearch",
            "Not deployment steps of elasticsearch: \"Cbc5dd\", \"C5f30a\"" + see},
           {{"x\x1b[2J"},
            "elasticsearch",
            "Not deployment steps of elasticsearch: \"x\uFFFD[2J\"" + see},
           {{"B30ea6"},
            "maved",
            "Not deployment steps of maved: \"B30ea6\". Run gorv admin list_steps -c maved to see "
            "them."},
       }) {
    auto checked = admin::deploy::checkStepsForComponent(c.steps, c.type);
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.error)
        << util::join(c.steps, ",");
  }
}

TEST(AdminDeployTest, StepSelectorShowsStatesAndTicksWhatIsLeft) {
  types::Component component{types::kElasticsearch};
  types::Server server;
  auto add = [&](const char* id, const char* status) {
    types::DeploymentStep step;
    step.Id = id;
    step.Status = status;
    server.AddDeploymentStep(step);
  };
  // Three different states in the records; the remaining steps have no record and so count as
  // pending.
  add("B30ea6", "success");
  add("Ae7ac3", "failure");
  add("E222cd", "unknown");
  auto form = admin::forms::NewAdminDeploymentStepSelector(component, server);
  const auto& question = form.Fields().front().Question;
  EXPECT_EQ(question.message(),
            "The selected deployment steps will be run on the server. \n  Press left arrow and "
            "Enter to return to the previous menu.");
  EXPECT_EQ(question.pageSize(), 30);
  // One option for each step of the component type, recorded or not, in the type's own order.
  ASSERT_EQ(question.options().size(), 10u);
  EXPECT_EQ(question.options()[0], "(B30ea6) " + color::G("success") +
                                       " Detect operating system distribution and version");
  EXPECT_EQ(question.options()[1],
            "(Ae7ac3) " + color::R("failure") + " Install system dependencies");
  // A status of "unknown" is shown as success and, as checked below, is not ticked.
  EXPECT_EQ(question.options()[2],
            "(E222cd) " + color::G("success") + " Set up Quenmark packages repository");
  EXPECT_EQ(question.options()[3],
            "(D77e65) " + color::O("pending") + " Set up Elasticsearch packages repository");
  // Ticked are the failed step at index 1 and the pending ones from index 3 on, eight in all. The
  // failed one is put in front because the ticks follow the order of the options.
  std::vector<std::string> defaults(question.options().begin() + 3, question.options().end());
  defaults.insert(defaults.begin(), question.options()[1]);
  EXPECT_EQ(question.defaultOptions(), defaults);

  // The answer is given out of order and with an entry that names no step. Steps() must return the
  // identifiers in list order, Ae7ac3 (index 1) before Ab8389 (index 5), and leave out "[none]".
  form.Fields().front().SetAnswer(std::vector<forms::OptionAnswer>{
      {question.options()[5], 5}, {question.options()[1], 1}, {"[none]", 9}});
  EXPECT_EQ(form.Steps(), (std::vector<std::string>{"Ae7ac3", "Ab8389"}));
}

}  // namespace
}  // namespace gorv
