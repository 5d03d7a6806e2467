// Verification: the rules of the checks as tables, the checks over fake
// connections (which hosts they reach), the runner with its records and
// lines, the step menu, and the Mave Server script run by bash against a
// local archive server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "admin/config/admin_config_services.hpp"
#include "admin/config/catalogue.hpp"
#include "admin/engine/step_engine.hpp"
#include "admin/forms/admin_verification_step_selector.hpp"
#include "admin/verify/deployment_verifier.hpp"
#include "admin/verify/verification_steps.hpp"
#include "captured_output.hpp"
#include "cmd/admin_reports.hpp"
#include "shell/color.hpp"
#include "shell/io_streams.hpp"
#include "ssh/os_helpers.hpp"
#include "support/fake_ssh.hpp"
#include "support/gorv.hpp"
#include "support/mave_archive_server.hpp"
#include "support/process.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

namespace gorv {
namespace {

using admin::config::Component;
using admin::config::Deployment;
using admin::config::Resources;
using admin::config::Server;
using admin::config::SshConfig;
using admin::verify::Distro;
using admin::verify::StepOutcome;
using admin::verify::StepScope;
using admin::verify::VerificationStep;
namespace types = admin::config;
using color::HB;

// Only the host name and port vary between servers built here, so two servers with the same host
// and port have equal SSH settings, and a different port is enough to make them differ. No
// connection is opened and the key path is never read by this helper.
Server server(const std::string& hostname, const std::string& port = "22") {
  Server s;
  s.Hostname = hostname;
  SshConfig ssh;
  ssh.AuthMethod = "key";
  ssh.Port = port;
  ssh.KeyPath = "/keys/id";
  s.SshConfig = ssh;
  return s;
}

// Takes the server list by value and moves it in. Attributes stay unset, and without the second
// argument the component has no servers at all.
Component component(const std::string& type, std::vector<Server> servers = {}) {
  Component c;
  c.Type = type;
  c.Servers = std::move(servers);
  return c;
}

// A Mave Server component with its attributes but no servers, so it puts no host of its own into a
// deployment. The default port starts with "ssl:", which makes the generated script use
// ssl='true'; pass a port without that prefix to leave trust out.
Component maved(const std::string& port = "ssl:mave.example:1666",
                const std::string& password = "secret-pw") {
  Component c = component(types::kMaved);
  c.AddAttribute("maveport", port);
  c.AddAttribute("username", "builder");
  c.AddAttribute("password", password);
  c.AddAttribute("charset", "utf8");
  c.AddAttribute("fingerprint", "AA:BB");
  return c;
}

// ---- rules ----

TEST(VerifyRules, DistroDetectionAndSupport) {
  // With detected false, the last two fields are not looked at, because there is no distro to
  // judge.
  struct Case {
    std::string output;
    std::string type;
    bool detected;
    bool supported;
    std::string version;  // as the unsupported message shows it
  };
  // The input must be exactly two non-empty fields around one "::", so an empty version, a missing
  // separator and a third field all fail. A version without a minor part keeps its dot: "9" is
  // shown as "9.". The minor part decides for Ubuntu, where 22.04 passes but 22.10 and a bare 22
  // do not, while Rocky Linux 9 passes with or without one. Support also depends on the component:
  // the same Rocky Linux 9.4 is refused for the Mave Server.
  const Case cases[] = {
      {"Rocky Linux::9.4\n", types::kDam, true, true, "9.4"},
      {"Rocky Linux::9.4\n", types::kElasticsearch, true, true, "9.4"},
      {"Rocky Linux::9.4\n", types::kDozoZadizi, true, true, "9.4"},
      {"Rocky Linux::9.4\n", types::kDuriRezevo, true, true, "9.4"},
      {"Rocky Linux::9\n", types::kDam, true, true, "9."},
      {"Red Hat Enterprise Linux::8.10\n", types::kDam, true, true, "8.10"},
      {"Ubuntu::22.04\n", types::kDam, true, true, "22.04"},
      {"Ubuntu::24.04\n", types::kDam, true, true, "24.04"},
      {"Ubuntu::22.10\n", types::kDam, true, false, "22.10"},
      {"Ubuntu::22\n", types::kDam, true, false, "22."},
      {"Rocky Linux::10\n", types::kDam, true, false, "10."},
      {"Debian GNU/Linux::12\n", types::kDam, true, false, "12."},
      {"Rocky Linux::9.4\n", types::kMaved, true, false, "9.4"},
      {"Ubuntu::\n", types::kDam, false, false, ""},
      {"::\n", types::kDam, false, false, ""},
      {"Ubuntu 24.04\n", types::kDam, false, false, ""},
      {"a::1::2\n", types::kDam, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output + " " + c.type);
    auto distro = admin::verify::distroFromDetection(c.output);
    // Fatal on purpose: the lines below read either the value or the error of this result, and the
    // wrong one would not be there.
    ASSERT_EQ(distro.has_value(), c.detected);
    if (!c.detected) {
      EXPECT_EQ(distro.error().message, "Cannot detect the operating system and version");
      continue;
    }
    Component target = component(c.type);
    // The component brings its own map of supported systems, so detection stays independent of
    // what is being deployed.
    EXPECT_EQ(admin::verify::isSupportedDistro(*distro, target.SupportedOSMap()), c.supported);
    // The last argument selects styling: false gives the plain text, true the highlighted one
    // tested after the loop. The expected text borrows distro->OS, so this line does not pin how
    // the system name is spelled.
    EXPECT_EQ(admin::verify::unsupportedMessage(target, *distro, false),
              target.Name() + " does not support " + distro->OS + " " + c.version);
  }
  // Pins what the table leaves open: "Ubuntu" from the detection output is shown in lower case,
  // and name, system and version are each highlighted separately.
  auto ubuntu = admin::verify::distroFromDetection("Ubuntu::22.10\n");
  EXPECT_EQ(
      admin::verify::unsupportedMessage(component(types::kDam), *ubuntu, true),
      HB(component(types::kDam).Name()) + " does not support " + HB("ubuntu") + " " + HB("22.10"));
}

TEST(VerifyRules, ResourcesFromOutput) {
  // An empty optional marks input that must be refused; only then is the error text used.
  struct Case {
    std::string output;
    std::optional<Resources> resources;
    std::string error;
  };
  // Fields are memory, cores and storage. Memory and storage are divided by 1,000,000 and cut, not
  // rounded: 7999999 becomes 7, 39999999 becomes 39 and 999999 becomes 0. Cores are taken as they
  // are. Surrounding white space is ignored, but a wrong number of fields, an empty field or a
  // word in place of a number is an error.
  const Case cases[] = {
      {"8000000::2::45000000\n", Resources{8, 2, 45}, ""},
      {"  7999999::4::39999999  \n", Resources{7, 4, 39}, ""},
      {"999999::1::0", Resources{0, 1, 0}, ""},
      {"8000000::2\n", std::nullopt, "Failed to detect server resources"},
      {"8000000::2::3::4\n", std::nullopt, "Failed to detect server resources"},
      {"", std::nullopt, "Failed to detect server resources"},
      {"8000000::two::45000000", std::nullopt, "Failed to detect server resources - "},
      {"::2::45000000", std::nullopt, "Failed to detect server resources - "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto parsed = admin::verify::resourcesFromOutput(c.output);
    if (c.resources) {
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(*parsed, *c.resources);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_TRUE(util::startsWith(parsed.error().message, c.error)) << parsed.error().message;
      // An expected error ending in a space is only a prefix, since the reason for the failed
      // number follows it. Any other must match in full. Reading the last character relies on
      // every failing case having a non-empty error text.
      if (c.error.back() != ' ') {
        EXPECT_EQ(parsed.error().message, c.error);
      }
    }
  }
}

TEST(VerifyRules, HostDemandsSumOverSharedHosts) {
  Deployment deployment;
  // The Mave Server has no servers and so adds no host. Host "one" carries two components, which
  // is what makes the deployment count as shared.
  deployment.Components = {maved(), component(types::kDam, {server("one")}),
                           component(types::kDozoZadizi, {server("one"), server("two")}),
                           component(types::kElasticsearch, {server("three")})};
  bool shared = false;
  auto hosts = admin::verify::hostDemands(deployment, shared);
  EXPECT_TRUE(shared);
  ASSERT_EQ(hosts.size(), 3U);
  EXPECT_EQ(hosts[0].hostname, "one");
  // The sum of both components on the host: 4+2 GB of memory, 2+1 cores and 40+40 GB of storage.
  // The second part can be read off host "two", which runs only that component and needs {2, 1,
  // 40}.
  EXPECT_EQ(hosts[0].required, (Resources{6, 3, 80}));
  // Production figures are summed the same way but kept apart, because falling below them gives a
  // recommendation and not an error.
  EXPECT_EQ(hosts[0].production, (Resources{16, 4, 80}));
  // Names follow the order of the components in the deployment; the messages about a shortage list
  // them in this order.
  EXPECT_EQ(hosts[0].names,
            (std::vector<std::string>{component(types::kDam).Name(), "Mave Search"}));
  EXPECT_FALSE(hosts[0].elasticsearch);
  EXPECT_EQ(hosts[1].required, (Resources{2, 1, 40}));
  EXPECT_TRUE(hosts[2].elasticsearch);

  Deployment apart;
  apart.Components = {component(types::kDam, {server("one")}),
                      component(types::kDozoZadizi, {server("two")})};
  // The flag still holds true from the call above, so the expectation below also proves that the
  // function clears it and does not merely set it.
  admin::verify::hostDemands(apart, shared);
  EXPECT_FALSE(shared);
}

TEST(VerifyRules, ResourceShortagesAndRecommendations) {
  const std::string dam = component(types::kDam).Name();
  // The two triples are the required and the production figures, each as memory, cores and
  // storage. The final flag marks a host that runs Elasticsearch and is what brings in the disk
  // space note.
  admin::verify::HostDemand damOnly{"web", {4, 2, 40}, {8, 2, 40}, {dam}, false};
  admin::verify::HostDemand elastic{"es", {2, 1, 40}, {8, 2, 40}, {"Elasticsearch"}, true};
  const std::string ramNote = HB("web") +
                              " - at least 8 GB of RAM is recommended to run the following "
                              "components in a production environment: " +
                              HB(dam);
  struct Case {
    std::string name;
    admin::verify::HostDemand demand;
    Resources detected;
    std::vector<std::string> errors;
    std::vector<std::string> recommendations;
  };
  // Limits are inclusive: exactly 8 GB and 2 cores raise nothing. With 7 GB the host is above the
  // required 4 but below the production 8, so it gets a recommendation; with 3 GB it gets the
  // error alone, not both. Several shortages give one error each, cores before storage. The
  // Elasticsearch note appears at exactly 40 GB but gives way to the error at 39.
  const Case cases[] = {
      {"at the limits", damOnly, {8, 2, 45}, {}, {}},
      {"below production memory", damOnly, {7, 2, 45}, {}, {ramNote}},
      {"below required memory",
       damOnly,
       {3, 2, 45},
       {"web does not have enough RAM to run the following components: " + dam +
        ". At least 4 GB required."},
       {}},
      {"below required cores and storage",
       damOnly,
       {8, 1, 39},
       {"web does not have enough CPU cores to run the following components: " + dam +
            ". At least 2 required.",
        "web does not have enough storage to run the following components: " + dam +
            ". At least 40 GB required."},
       {}},
      {"elasticsearch disk note",
       elastic,
       {8, 1, 40},
       {},
       {HB("es") +
            " - at least 2 CPU cores are recommended to run the following components in "
            "a production environment: " +
            HB("Elasticsearch"),
        HB("es") + ": The required disk space for " + HB("Elasticsearch") +
            " depends on the volume of data stored in " + HB("Mave Server")}},
      {"elasticsearch short of storage gets no note",
       elastic,
       {8, 2, 39},
       {"es does not have enough storage to run the following components: Elasticsearch. At "
        "least 40 GB required."},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto findings = admin::verify::checkResources(c.demand, c.detected);
    EXPECT_EQ(findings.plainErrors, c.errors);
    EXPECT_EQ(findings.recommendations, c.recommendations);
    // Plain and styled errors come in pairs. The sizes must agree before the loop indexes one list
    // by the length of the other.
    ASSERT_EQ(findings.styledErrors.size(), c.errors.size());
    for (size_t i = 0; i < c.errors.size(); ++i) {
      // Looks only for the highlighted host name; the wording is already pinned by the plain
      // errors.
      EXPECT_NE(findings.styledErrors[i].find(HB(c.demand.hostname)), std::string::npos);
    }
  }
}

TEST(VerifyRules, LastOutputLine) {
  // Trailing blank lines are skipped and the line found is trimmed. A failed script is reported by
  // this line, so a final newline must not hide the reason.
  EXPECT_EQ(admin::engine::lastOutputLine("a\nb\n  Failed to log out  \n\n"), "Failed to log out");
  EXPECT_EQ(admin::engine::lastOutputLine("only"), "only");
  EXPECT_EQ(admin::engine::lastOutputLine(""), "");
}

// Trust depends on the port starting with "ssl:" in any letter case. "tcp:ssl:1666" has a host
// called ssl and must not count, which rules out a simple search for the word.
TEST(VerifyRules, ScriptQuotesEveryValueAndTurnsTrustOnForAnySslCase) {
  for (const auto& [port, ssl] :
       std::vector<std::pair<std::string, std::string>>{{"SSL:mave:1666", "true"},
                                                        {"ssl:mave:1666", "true"},
                                                        {"mave:1666", "false"},
                                                        {"tcp:ssl:1666", "false"}}) {
    auto check = admin::verify::maveServerCheckFor(maved(port));
    EXPECT_EQ(check.ssl, ssl) << port;
  }
  // The password holds both a single quote and a command substitution, the two things that would
  // break out of a careless assignment or run on the server.
  auto check = admin::verify::maveServerCheckFor(maved("mave:1666", "it's $(rm -rf ~)"));
  std::string script = admin::verify::maveServerScript(check);
  // The quote inside the value is written by closing the string, adding an escaped quote and
  // opening it again: it's becomes 'it'\''s'. The $(...) then stays within single quotes, where
  // bash does not expand it.
  EXPECT_NE(script.find("mavepasswd='it'\\''s $(rm -rf ~)'\n"), std::string::npos) << script;
  EXPECT_NE(script.find("maveport='mave:1666'\n"), std::string::npos);
  EXPECT_NE(script.find("mavedownloadurl='" + check.downloadUrl + "'\n"), std::string::npos);
  EXPECT_TRUE(util::endsWith(check.downloadUrl,
                             "/downloads/quenmark/r26.1/bin.linux26x86_64/zelta-core-server.tgz"));
}

// ---- checks over fake connections ----

// Hosts as the checks see them: "unreachable" refuses connections; every
// other host must be sent exactly the commands a test expects of it.
struct FakeNetwork {
  // Holds the commands each host is expected to receive, along with what they answer, and
  // remembers what was sent.
  test::FakeSsh ssh;
  std::vector<std::string> connections;  // "host:port" per connect

  // The returned function keeps a pointer to this object, so the network must outlive the steps
  // that were given the connector.
  admin::verify::Connector connector() {
    return [this](const Server& s) -> Result<std::unique_ptr<ssh::Client>> {
      // Recorded before the refusal below, so a failed attempt is listed too. Tests can therefore
      // tell a host that was tried and refused from one that was never contacted.
      connections.push_back(s.Hostname + ":" + (s.SshConfig ? s.SshConfig->Port : ""));
      if (s.Hostname == "unreachable") {
        return fail("dial tcp: connection refused");
      }
      return ssh.Client(s.Hostname);
    };
  }
};

// Builds a new set of steps for each call, so nothing a step remembers about hosts carries over to
// the next run. The optional pointers narrow the run to one component and server and should point
// into the same deployment.
StepOutcome runStep(const std::string& id, const Deployment& deployment, FakeNetwork& network,
                    const Component* only = nullptr, const Server* onlyServer = nullptr) {
  auto steps = admin::verify::NewVerificationSteps(
      StepScope{&deployment, only, onlyServer, network.connector()});
  for (auto& step : steps) {
    if (step->Id() == id) {
      return step->Run();
    }
  }
  // An empty outcome reads as success, because its error member is a result that is true when
  // nothing failed. Without this explicit failure, a mistyped id could let a test pass.
  ADD_FAILURE() << "no step " << id;
  return {};
}

// Both steps remember a host by its name together with its SSH settings. The same host on port 22
// twice is contacted once; on ports 22 and 2222 it is contacted twice, since one working login
// says nothing about the other.
TEST(VerifySteps, ReachabilityAndSudoCheckAHostOncePerEqualSshSettings) {
  struct Case {
    std::string searchPort;
    size_t connections;
  };
  for (const auto& c : {Case{"22", 1}, Case{"2222", 2}}) {
    for (const char* id : {"Cf21a1", "Fa573f"}) {
      SCOPED_TRACE(std::string(id) + " port " + c.searchPort);
      Deployment deployment;
      deployment.Components = {component(types::kDam, {server("one")}),
                               component(types::kDozoZadizi, {server("one", c.searchPort)})};
      FakeNetwork network;
      std::string expected = std::string(id) == "Cf21a1" ? "date > /dev/null" : "sudo echo 'ok'";
      // One expected command for each connection, so a second visit in the single connection case
      // would have no command waiting for it.
      for (size_t i = 0; i < c.connections; ++i) {
        network.ssh.Expect("one", expected);
      }
      test::LogCapture log;
      auto outcome = runStep(id, deployment, network);
      // True means success here: the member is a result, not a flag that an error occurred.
      EXPECT_TRUE(outcome.error);
      EXPECT_EQ(network.connections.size(), c.connections);
      // The skip must be logged when the second server is left out, and must not be logged when
      // both are contacted.
      EXPECT_EQ(log.text().find("Already verified host. Skipping.") != std::string::npos,
                c.connections == 1);
      EXPECT_EQ(network.ssh.Commands(), std::vector<std::string>(c.connections, expected));
    }
  }
}

TEST(VerifySteps, FailuresAreCombinedInOrderAndEveryServerIsStillChecked) {
  Deployment deployment;
  // The refused host comes first and last, with a working one between, so stopping at the first
  // failure would show. Its two entries differ in port and are therefore both tried.
  deployment.Components = {component(types::kDam, {server("unreachable")}),
                           component(types::kDozoZadizi, {server("two")}),
                           component(types::kElasticsearch, {server("unreachable", "23")})};
  FakeNetwork network;
  network.ssh.Expect("two", "date > /dev/null");
  test::LogCapture log;
  auto outcome = runStep("Cf21a1", deployment, network);
  ASSERT_FALSE(outcome.error);
  // Equal messages are kept, one line for each failed server, in the order of the components.
  EXPECT_EQ(outcome.error.error().message,
            "dial tcp: connection refused\ndial tcp: connection refused");
  EXPECT_EQ(network.connections,
            (std::vector<std::string>{"unreachable:22", "two:22", "unreachable:23"}));
}

// Unlike the reachability step, detection is keyed by host name alone: "one" is listed with ports
// 22 and 2222 but contacted only on the first, since the system is the same whichever port is
// used. The stored answer is then tested against each component on that host.
TEST(VerifySteps, OperatingSystemIsDetectedOncePerHostAndTestedPerComponent) {
  Deployment deployment;
  deployment.Components = {component(types::kDam, {server("one")}),
                           component(types::kDozoZadizi, {server("one", "2222")}),
                           component(types::kElasticsearch, {server("old")}),
                           component(types::kDuriRezevo, {server("broken")})};
  FakeNetwork network;
  network.ssh.Expect("one", ssh::osDetectScript, "Ubuntu::24.04\n");
  network.ssh.Expect("old", ssh::osDetectScript, "Ubuntu::22.10\n");
  // Output without "::" cannot be parsed, so this host fails at detection and never reaches the
  // support test.
  network.ssh.Expect("broken", ssh::osDetectScript, "nothing\n");
  test::LogCapture log;
  auto outcome = runStep("De32b0", deployment, network);
  EXPECT_EQ(network.connections, (std::vector<std::string>{"one:22", "old:22", "broken:22"}));
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.error.error().message, HB("Elasticsearch") + " does not support " +
                                               HB("ubuntu") + " " + HB("22.10") +
                                               "\nCannot detect the operating system and version");
  // The log gets the plain text, while the returned error above carries the highlighting.
  EXPECT_NE(log.text().find("Elasticsearch does not support ubuntu 22.10"), std::string::npos)
      << log.text();
}

TEST(VerifySteps, ResourcesOfARestrictedRunStillSumTheWholeHost) {
  Deployment deployment;
  deployment.Components = {component(types::kDam, {server("one")}),
                           component(types::kDozoZadizi, {server("one")})};
  FakeNetwork network;
  // 5999999 is cut to 5 GB. That would satisfy the 2 GB of the selected component alone, but not
  // the 6 GB both components need together, so the error appears only if the whole host is summed.
  // Cores and storage are sufficient.
  network.ssh.Expect("one", admin::verify::resourcesScript, "5999999::4::80000000\n");
  // Has to be a reference into the deployment, not a copy, as the pointers passed below refer to
  // its members.
  const Component& search = deployment.Components[1];
  auto outcome = runStep("51ee22", deployment, network, &search, &search.Servers[0]);
  EXPECT_EQ(network.connections.size(), 1U);
  ASSERT_FALSE(outcome.error);
  std::string names = component(types::kDam).Name() + ", Mave Search";
  EXPECT_EQ(outcome.error.error().message,
            "one does not have enough RAM to run the following components: " + names +
                ". At least 6 GB required.");
  // Fatal because the next line reads the first element. The advice to separate components comes
  // first, before any about single resources.
  ASSERT_GE(outcome.recommendations.size(), 1U);
  EXPECT_EQ(outcome.recommendations[0], "Deploy each component on a separate server");
}

// The step contacts only the hosts of the Dam and Mave Search components. Host "one" runs both but
// is visited once, and "three" and "four" are never contacted. Restricting the run to a component
// that does not use the check is a success without any connection, while a deployment lacking the
// Mave Server component is an error before any connection.
TEST(VerifySteps, MaveServerCheck) {
  struct Case {
    std::string name;
    bool withMaved;
    std::string only;  // component type the run is restricted to
    // Keyed by host: an entry makes the script fail there with this output, and a host without one
    // succeeds.
    std::map<std::string, std::string> scriptOutput;
    std::vector<std::string> connections;
    std::string error;
  };
  const Case cases[] = {
      {"dam and search on one host", true, "", {}, {"one:22", "two:22"}, ""},
      {"no Mave Server component", false, "", {}, {}, "Mave Server component is not configured"},
      {"restricted to elasticsearch", true, types::kElasticsearch, {}, {}, ""},
      {"restricted to render", true, types::kDuriRezevo, {}, {}, ""},
      {"script failure",
       true,
       "",
       {{"two", "mave\nServer address: x\nIncorrect Mave Server charset\n"}},
       {"one:22", "two:22"},
       "Mave Server configuration error - Incorrect Mave Server charset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deployment deployment;
    if (c.withMaved) {
      deployment.Components.push_back(maved());
    }
    deployment.Components.push_back(component(types::kDam, {server("one")}));
    deployment.Components.push_back(component(types::kDozoZadizi, {server("one"), server("two")}));
    deployment.Components.push_back(component(types::kElasticsearch, {server("three")}));
    deployment.Components.push_back(component(types::kDuriRezevo, {server("four")}));
    const Component* only = nullptr;
    const Server* onlyServer = nullptr;
    if (!c.only.empty()) {
      // Looked up only after the last component has been added, because adding more could move the
      // components and leave these pointers dangling.
      only = deployment.FindComponentByType(c.only);
      onlyServer = &only->Servers[0];
    }
    FakeNetwork network;
    // Each Dam and Mave Search host: its package manager, the two tools, then the script.
    std::string script =
        admin::verify::maveServerScript(admin::verify::maveServerCheckFor(maved()));
    for (const auto& connection : c.connections) {
      // Cuts the port off "one:22", since expected commands are registered by host name.
      std::string host = connection.substr(0, connection.find(':'));
      network.ssh.Expect(host, ssh::osDetectScript, "Ubuntu::24.04\n");
      network.ssh.Expect(host, "command -v wget", "/usr/bin/wget\n");
      network.ssh.Expect(host, "command -v tar", "/usr/bin/tar\n");
      auto failing = c.scriptOutput.find(host);
      if (failing == c.scriptOutput.end()) {
        network.ssh.Expect(host, script);
      } else {
        // Output and exit error are both given. The message shown to the user is built from the
        // last output line, not from "exit status 1".
        network.ssh.Expect(host, script, failing->second, "exit status 1");
      }
    }
    test::LogCapture log;
    auto outcome = runStep("D659fa", deployment, network, only, onlyServer);
    EXPECT_EQ(network.connections, c.connections);
    // Both sides are true on success: the result holds a value exactly when no error text is
    // expected.
    EXPECT_EQ(outcome.error.has_value(), c.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(outcome.error.error().message, c.error);
    }
    for (const auto& sent : network.ssh.SentCommands()) {
      // The script is recognised by its first assignment. Its text contains the password, so the
      // command has to be sent together with that password as a declared secret.
      if (util::startsWith(sent.command, "mavedownloadurl=")) {
        EXPECT_EQ(sent.secrets, std::vector<std::string>{"secret-pw"});
        EXPECT_NE(sent.command.find("ssl='true'\n"), std::string::npos);
      }
    }
  }
}

// ---- the runner ----

class ScriptedStep : public VerificationStep {
 public:
  // The outcome is fixed in advance, which lets the runner be tested without any host or
  // connection.
  ScriptedStep(std::string id, std::string description, StepOutcome outcome)
      : id_(std::move(id)), description_(std::move(description)), outcome_(std::move(outcome)) {}
  std::string Id() const override { return id_; }
  std::string Description() const override { return description_; }
  StepOutcome Run() override {
    ++runs;
    return outcome_;
  }
  // Lets a test tell a step that was skipped from one that ran and left no visible trace.
  int runs = 0;

 private:
  std::string id_, description_;
  StepOutcome outcome_;
};

struct RunnerFixture {
  test::TempDir tmp;
  admin::config::AdminConfig config = admin::config::NewAdminConfig();
  Deployment* deployment = nullptr;
  RunnerFixture() {
    Deployment d;
    d.Name = "prod";
    d.Components = {component(types::kDam, {server("one")})};
    // An old failure record is present from the start, so tests can see whether a new run replaces
    // the record with the same id or adds a second one.
    d.VerificationSteps = {{"B00002", "old text", "failure"}};
    config.AddDeployment(d);
    // Points at the deployment held by the configuration, not at the local one above. The verifier
    // writes its records through this pointer, and they reach the saved file only if they belong
    // to the configuration that is saved.
    deployment = &config.Deployments->front();
  }
};

TEST(VerifyRunner, VerifyPrintsLinesRecordsEveryStepAndSavesTheRecordForm) {
  RunnerFixture f;
  std::string path = f.tmp.sub("cli/admin_config.json");
  // Makes this text a secret known to the configuration; the failing step below repeats it in its
  // error.
  f.deployment->Components.front().Attributes["admin_password"] = "dam-pw-7";
  admin::verify::DeploymentVerifierService verifier({path}, f.config, *f.deployment);
  ScriptedStep ok("A00001", "First", {{"note one"}, {}});
  // The reason contains a line break, the password and two control characters, each of which the
  // terminal line has to treat differently.
  ScriptedStep bad("B00002", "Second",
                   {{"note two"}, fail("broken\nbroken by dam-pw-7\x1b]0;t\a")});
  CapturedOutput out;
  // The empty last argument concerns the final lines only. The log path shown under a failed step
  // is derived from the configuration path: admin_config.json becomes admin_config.log in the same
  // folder.
  cmd::TerminalVerificationReporter terminal(IOStreams::process(), f.config, path, "");
  auto outcome = verifier.Verify({&ok, &bad}, terminal);
  // The reason sits under its step: one printable line, secrets masked, and where to read more.
  EXPECT_EQ(out.text(),
            "    Verification step 1/2: A00001 (First)\n"
            "      " +
                color::GB("✓") +
                " Verification step A00001 (First) was successful\n"
                "    Verification step 2/2: B00002 (Second)\n"
                "      " +
                color::RB("✘") +
                " Verification step B00002 (Second) failed\n"
                "        broken; broken by ***\uFFFD]0;t\uFFFD. See " +
                HB(f.tmp.sub("cli/admin_config.log")) + ".\n");
  // Notes are gathered from passing and failing steps alike, in the order the steps ran.
  EXPECT_EQ(outcome.recommendations, (std::vector<std::string>{"note one", "note two"}));
  ASSERT_FALSE(outcome.error);
  // The returned error stays unchanged. Masking the password, joining lines with "; " and
  // replacing control characters belong to the terminal reporter, so other callers of the error
  // have to do their own masking.
  EXPECT_EQ(outcome.error.error().message, "broken\nbroken by dam-pw-7\x1b]0;t\a");
  ASSERT_EQ(f.deployment->VerificationSteps.size(), 2U);
  // The old record keeps its place and gets the new description and status, although its step ran
  // second. A00001 had no record and is added after it.
  EXPECT_EQ(f.deployment->VerificationSteps[0].Id, "B00002");
  EXPECT_EQ(f.deployment->VerificationSteps[0].Description, "Second");
  EXPECT_EQ(f.deployment->VerificationSteps[0].Status, "failure");
  EXPECT_EQ(f.deployment->VerificationSteps[1].Id, "A00001");
  EXPECT_EQ(f.deployment->VerificationSteps[1].Status, "success");
  std::string saved = test::readText(path);
  // The name is written before the components, which keeps the saved file in its expected form.
  EXPECT_LT(saved.find("\"name\": \"prod\""), saved.find("\"components\"")) << saved;
  EXPECT_NE(saved.find("\"verification_steps\": [\n        {\n          \"id\": \"B00002\",\n"
                       "          \"description\": \"Second\",\n          \"status\": \"failure\""),
            std::string::npos)
      << saved;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file holds passwords, so only its owner may read or write it. The mask removes the file
  // type bits that st_mode also contains.
  EXPECT_EQ(st.st_mode & 0777, 0600U);
}

// Results that cannot be saved fail the run: every step still runs, and the
// final lines say so and why.
TEST(VerifyRunner, SaveFailureFailsTheRun) {
  RunnerFixture f;
  // A regular file stands where the path needs a folder, so opening anything below it fails. This
  // works for root as well, which a folder without write permission would not.
  test::writeText(f.tmp.sub("file"), "");
  admin::verify::DeploymentVerifierService verifier({f.tmp.sub("file/admin_config.json")}, f.config,
                                                    *f.deployment);
  ScriptedStep ok("A00001", "First", {{}, {}});
  ScriptedStep alsoOk("C00003", "Third", {{}, {}});
  test::LogCapture log;
  CapturedOutput out;
  cmd::TerminalVerificationReporter terminal(IOStreams::process(), f.config,
                                             f.tmp.sub("file/admin_config.json"), "");
  // False although both steps succeed: a result that could not be stored counts as a failed run.
  EXPECT_FALSE(admin::verify::verifyDeployment(verifier, {&ok, &alsoOk}, terminal));
  EXPECT_EQ(ok.runs + alsoOk.runs, 2);
  ASSERT_TRUE(verifier.SaveFailure());
  std::string reason = verifier.SaveFailure()->message;
  EXPECT_NE(reason.find("file/admin_config.json"), std::string::npos) << reason;
  // Only the end is compared, as the lines of the single steps come before it. The reason for the
  // failed save follows the overall result.
  EXPECT_TRUE(util::endsWith(
      out.text(), test::errorLine("Deployment verification complete. Failures occurred.") +
                      test::errorLine("Failed to save admin config - " + reason)))
      << out.text();
  EXPECT_EQ(out.text().find("No failures occurred"), std::string::npos) << out.text();
  EXPECT_NE(log.text().find("Failed to save admin config - "), std::string::npos) << log.text();
  // Records in memory are updated even when saving fails: the old B00002 plus the two steps that
  // ran.
  EXPECT_EQ(f.deployment->VerificationSteps.size(), 3U);

  // A later run whose saves succeed is a success again.
  admin::verify::DeploymentVerifierService saving({f.tmp.sub("admin_config.json")}, f.config,
                                                  *f.deployment);
  cmd::TerminalVerificationReporter savingTerminal(IOStreams::process(), f.config,
                                                   f.tmp.sub("admin_config.json"), "");
  EXPECT_TRUE(admin::verify::verifyDeployment(saving, {&ok}, savingTerminal));
  // The failure belongs to one verifier. The new one starts without it, so its run is judged by
  // its own saves.
  EXPECT_FALSE(saving.SaveFailure());
}

// The log path is mentioned only after a failure and only when one was given; a success leaves it
// out even with a path. Recommendations follow the result line as a list.
TEST(VerifyRunner, FinalLinesAndRecommendations) {
  struct Case {
    std::string name;
    StepOutcome outcome;
    std::string logPath;
    bool ok;
    std::string tail;
  };
  const Case cases[] = {
      {"success",
       {{}, {}},
       "/l/admin_config.log",
       true,
       test::successLine("Deployment verification complete. No failures occurred.")},
      {"failure with log path",
       {{}, fail("x")},
       "/l/admin_config.log",
       false,
       test::errorLine("Deployment verification complete. Failures occurred. See " +
                       HB("/l/admin_config.log") + ".")},
      {"failure without path, with recommendations",
       {{"r1", "r2"}, fail("x")},
       "",
       false,
       test::errorLine("Deployment verification complete. Failures occurred.") +
           "\nRecommendations:\n- r1\n- r2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerFixture f;
    admin::verify::DeploymentVerifierService verifier({f.tmp.sub("admin_config.json")}, f.config,
                                                      *f.deployment);
    // One step is enough, since the final lines depend on the combined outcome and not on how many
    // steps there were.
    ScriptedStep step("A00001", "First", c.outcome);
    CapturedOutput out;
    cmd::TerminalVerificationReporter terminal(IOStreams::process(), f.config,
                                               f.tmp.sub("admin_config.json"), c.logPath);
    EXPECT_EQ(admin::verify::verifyDeployment(verifier, {&step}, terminal), c.ok);
    EXPECT_TRUE(util::endsWith(out.text(), c.tail)) << out.text();
  }
}

// Keeps what a verification tells its reporter instead of showing it.
struct RecordingVerificationReporter : admin::verify::VerificationReporter {
  // The number is counted from one, as shown to the user, so the first of two steps is "1/2".
  void StepStarted(size_t number, size_t count, const admin::engine::Step& step) override {
    events.push_back("step " + std::to_string(number) + "/" + std::to_string(count) + " " +
                     step.Id + " " + step.Description);
  }
  // Reported between the start and the end of a step, whether it passed or failed.
  void StepStopped(const admin::engine::Step& step) override {
    events.push_back("stopped " + step.Id);
  }
  // The notes given here are not the recommendations of the step: in the test below a step with a
  // recommendation ends without any, and the recommendation appears only when the whole
  // verification ends.
  void StepEnded(const admin::engine::Step& step, const Result<void>& outcome,
                 const std::vector<std::string>& notes) override {
    events.push_back("ended " + step.Id +
                     (outcome ? " ok" : " failed: " + outcome.error().message) +
                     (notes.empty() ? "" : " notes: " + util::join(notes, "; ")));
  }
  // The error text is dropped because it contains a temporary path that changes with each run.
  void SaveFailed(const Error&) override { events.push_back("save failed"); }
  // The outcome of the steps and the failure to save are passed separately, so a run can end "ok"
  // and still be "unsaved".
  void VerificationEnded(const StepOutcome& outcome,
                         const std::optional<Error>& saveFailure) override {
    events.push_back(std::string("verification ended ") + (outcome.error ? "ok" : "failed") +
                     " recommendations: " + util::join(outcome.recommendations, "; ") +
                     (saveFailure ? " unsaved" : ""));
  }
  void VerificationInterrupted(const admin::engine::Step& at,
                               const std::vector<std::string>& notRun) override {
    events.push_back("interrupted at " + at.Id + " not run: " + util::join(notRun, " "));
  }
  std::vector<std::string> events;
};

// The verifier decides and records; the reporter given shows, and nothing
// else reaches the screen.
TEST(VerifyRunner, AVerificationTellsItsReporterAndPrintsNothingItself) {
  RunnerFixture f;
  std::string path = f.tmp.sub("admin_config.json");
  admin::verify::DeploymentVerifierService verifier({path}, f.config, *f.deployment);
  ScriptedStep ok("A00001", "First", {{"note one"}, {}});
  ScriptedStep bad("B00002", "Second", {{"note two"}, fail("broken")});
  RecordingVerificationReporter reporter;
  CapturedOutput out;
  test::LogCapture log;
  EXPECT_FALSE(admin::verify::verifyDeployment(verifier, {&ok, &bad}, reporter));
  // No save event appears when saving works; the reporter hears about saving only when it fails.
  EXPECT_EQ(reporter.events,
            (std::vector<std::string>{
                "step 1/2 A00001 First", "stopped A00001", "ended A00001 ok",
                "step 2/2 B00002 Second", "stopped B00002", "ended B00002 failed: broken",
                "verification ended failed recommendations: note one; note two"}));
  // The terminal reporter is not involved here, so any text captured would have been printed by
  // the verifier itself.
  EXPECT_EQ(out.text(), "");
  // Nor is anything shown in the log: no lines, no step record of its own.
  EXPECT_EQ(log.text().find("Verification step"), std::string::npos) << log.text();
  ASSERT_EQ(f.deployment->VerificationSteps.size(), 2U);
  EXPECT_NE(test::readText(path).find("\"id\": \"A00001\""), std::string::npos);

  // A save that fails is told to the reporter, and at the end.
  test::writeText(f.tmp.sub("file"), "");
  admin::verify::DeploymentVerifierService unsaved({f.tmp.sub("file/admin_config.json")}, f.config,
                                                   *f.deployment);
  RecordingVerificationReporter told;
  EXPECT_FALSE(admin::verify::verifyDeployment(unsaved, {&ok}, told));
  // The save is attempted after the step has ended, so its failure follows that event. The steps
  // count as "ok", yet the call above returns false because of the save.
  EXPECT_EQ(told.events,
            (std::vector<std::string>{"step 1/1 A00001 First", "stopped A00001", "ended A00001 ok",
                                      "save failed",
                                      "verification ended ok recommendations: note one unsaved"}));
  EXPECT_EQ(out.text(), "");
}

// A step during which a stop signal came is shown and recorded as it ended;
// no later step runs, and the reporter hears where the run stopped instead of
// how it ended. (In a child process: the stop, once asked for, stays.)
TEST(VerifyRunner, AStopSignalDuringAStepEndsTheRunAfterItsRecord) {
  // In this style the child starts the test program anew and runs this test up to the exit
  // statement, instead of continuing from a forked copy of a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    RunnerFixture f;
    std::string path = f.tmp.sub("admin_config.json");
    admin::verify::DeploymentVerifierService verifier({path}, f.config, *f.deployment);
    ScriptedStep ok("A00001", "First", {{}, {}});
    struct StoppedStep : ScriptedStep {
      using ScriptedStep::ScriptedStep;
      StepOutcome Run() override {
        // Asks for the stop while the step is running, as a signal arriving at that moment would.
        // The step still returns its outcome, so the runner has a result to record before it ends
        // the run.
        util::requestInterrupt(SIGTERM);
        // The qualified name calls the base version; a plain Run() would call this function again
        // without end.
        return ScriptedStep::Run();
      }
    } stopped("B00002", "Second", {{}, fail("interrupted; the command on the server was stopped")});
    ScriptedStep later("C00003", "Third", {{}, {}});
    RecordingVerificationReporter reporter;
    bool verified = admin::verify::verifyDeployment(verifier, {&ok, &stopped, &later}, reporter);
    // The interruption takes the place of the "verification ended" event. The stopped step is
    // complete with its own end event, and only the step that never started is listed as not run.
    std::vector<std::string> expected{
        "step 1/3 A00001 First",
        "stopped A00001",
        "ended A00001 ok",
        "step 2/3 B00002 Second",
        "stopped B00002",
        "ended B00002 failed: interrupted; the command on the server was stopped",
        "interrupted at B00002 not run: C00003"};
    std::vector<std::string> records;
    for (const auto& record : f.deployment->VerificationSteps) {
      records.push_back(record.Id + "=" + record.Status);
    }
    // The fixture starts with a record of B00002: compared without order.
    std::sort(records.begin(), records.end());
    // The record must also have reached the file, since a stopped run should leave its last result
    // behind.
    bool saved = test::readText(path).find("\"B00002\"") != std::string::npos;
    // Shown by the death test when the run did not go so.
    std::fprintf(stderr, "events: %s; records: %s; verified %d, later runs %d, saved %d\n",
                 util::join(reporter.events, " | ").c_str(), util::join(records, " ").c_str(),
                 verified ? 1 : 0, later.runs, saved ? 1 : 0);
    // Expectations that fail in the child do not mark the test in the parent, so every condition
    // is folded into the exit status. The text printed above is then the only hint at which one
    // was not met.
    std::exit(!verified && reporter.events == expected && later.runs == 0 &&
                      records == std::vector<std::string>{"A00001=success", "B00002=failure"} &&
                      saved
                  ? 0
                  : 1);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

// The steps go from basic to specific, connection first, and a selection is put back into this
// order whatever order the ids were asked in. Unknown ids are dropped without an error.
TEST(VerifyRunner, AllStepsAndStepsByIdsKeepTheFixedOrder) {
  RunnerFixture f;
  admin::verify::DeploymentVerifierService verifier({f.tmp.sub("a.json")}, f.config, *f.deployment);
  std::vector<std::string> ids;
  for (auto* step : verifier.AllSteps()) {
    ids.push_back(step->Id() + " " + step->Description());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "Cf21a1 Check SSL connection",
                     "Fa573f Check if 'sudo' command is available without a password",
                     "De32b0 Check if operating system and version are supported",
                     "51ee22 Check server resources",
                     "D659fa Check Mave Server configuration and connection"}));
  auto chosen = verifier.StepsByIDs({"Fa573f", "nope", "Cf21a1"});
  ASSERT_EQ(chosen.size(), 2U);
  EXPECT_EQ(chosen[0]->Id(), "Cf21a1");
  EXPECT_EQ(chosen[1]->Id(), "Fa573f");
  // Compares pointers: both calls must hand out the same step objects. The verifier owns them, so
  // they should not be used after it is gone.
  EXPECT_EQ(verifier.AllSteps()[0], chosen[0]);  // made once and kept
}

// ---- the step menu ----

TEST(VerifyMenu, StatesDefaultsAndChosenIdentifiers) {
  Deployment deployment;
  // Covers three stored states, with no record for D659fa. The unknown status "odd" is treated as
  // success, as only "failure" counts as failed.
  deployment.VerificationSteps = {
      {"Cf21a1", "", "success"}, {"De32b0", "", "failure"}, {"51ee22", "", "odd"}};
  std::vector<admin::forms::VerificationStepEntry> entries = {
      {"Cf21a1", "Check SSL connection"},
      {"De32b0", "Check if operating system and version are supported"},
      {"51ee22", "Check server resources"},
      {"D659fa", "Check Mave Server configuration and connection"}};
  auto form = admin::forms::NewAdminVerificationStepSelector(entries, deployment);
  const auto& question = form.Fields().front().Question;
  EXPECT_EQ(question.message(),
            "The selected verification steps will be run on the server. \n  Press left arrow "
            "and Enter to return to the previous menu.");
  EXPECT_EQ(question.pageSize(), 30);
  EXPECT_FALSE(question.hasValidator());
  std::vector<std::string> options = {
      "(Cf21a1) " + color::G("success") + " Check SSL connection",
      "(De32b0) " + color::R("failure") + " Check if operating system and version are supported",
      "(51ee22) " + color::G("success") + " Check server resources",
      "(D659fa) " + color::O("pending") + " Check Mave Server configuration and connection"};
  EXPECT_EQ(question.options(), options);
  // Steps that failed or have never run are selected in advance; those that passed are not. Here
  // that means the second and fourth entries.
  EXPECT_EQ(question.defaultOptions(), (std::vector<std::string>{options[1], options[3]}));
  // The answers arrive out of menu order, and one has no identifier and an index beyond the list.
  // That one is ignored, and the other two come back with Cf21a1 first although it was picked
  // last.
  form.Fields().front().SetAnswer(
      std::vector<forms::OptionAnswer>{{options[3], 3}, {options[0], 0}, {"no id", 9}});
  EXPECT_EQ(form.StepIDs(), (std::vector<std::string>{"Cf21a1", "D659fa"}));
}

// ---- the Mave Server script, run by bash against a local archive ----

struct ScriptRun {
  test::ProcessResult result;
  // One entry for each call of the client, in order, as read back from its log.
  std::vector<std::string> calls;
};

// Runs the real generated script, with the client downloaded from a local server. That client
// writes each call to calls.log and takes its behaviour from small files in the controls folder,
// so a test can make a single command fail without changing the script.
class MaveScriptTest : public ::testing::Test {
 public:
  // Also called directly by the test that loops over cases, so it must be repeatable. It restores
  // the accepted password and charset and empties the log, but does not delete control files that
  // a test added.
  void SetUp() override {
    test::makeDirs(tmp.sub("controls"));
    test::writeText(tmp.sub("calls.log"), "");
    test::writeText(tmp.sub("controls/mave.password"), "secret-pw");
    test::writeText(tmp.sub("controls/mave.charset"), "utf8");
  }

  // Only the download address is replaced after the usual conversion, so the other values are what
  // a real deployment would give. The default port has no "ssl:" prefix, hence no trust command
  // unless a test asks for one.
  admin::verify::MaveServerCheck check(const std::string& port = "mave:1666",
                                       const std::string& password = "secret-pw") {
    auto values = admin::verify::maveServerCheckFor(maved(port, password));
    values.downloadUrl = server.url();
    return values;
  }

  // HOME and the working folder are both temporary, so files the script or the client writes there
  // do not touch the account running the tests. The call log is read after the script has ended
  // and is not emptied first, so a second run would show the calls of both.
  ScriptRun run(const admin::verify::MaveServerCheck& values) {
    test::ProcessOptions options;
    options.env = {{"PATH", "/usr/bin:/bin"},
                   {"HOME", tmp.path()},
                   {"STANDIN_LOG", tmp.sub("calls.log")},
                   {"STANDIN_CONTROLS", tmp.sub("controls")}};
    options.cwd = tmp.path();
    ScriptRun ran;
    ran.result =
        test::runProcess("/bin/bash", {"-c", admin::verify::maveServerScript(values)}, options);
    ran.calls = util::split(util::trim(test::readText(tmp.sub("calls.log"))), '\n');
    return ran;
  }

  test::TempDir tmp;
  // Within this fixture and its tests the name means this member and hides the free function
  // server() above.
  test::MaveArchiveServer server;
};

// The calls without the folder they ran in.
std::vector<std::string> withoutFolders(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& call : calls) {
    out.push_back(call.substr(0, call.find(" @")));
  }
  return out;
}

TEST_F(MaveScriptTest, AllChecksPassInAPrivateFolderThatIsRemovedAfterwards) {
  // The upper case prefix shows that trust is set up for any spelling, while the port is passed on
  // as written.
  auto ran = run(check("SSL:mave:1666"));
  ASSERT_EQ(ran.result.status, 0) << ran.result.out << ran.result.err;
  // The order matters: trust has to exist before the first contact, the login prints the ticket
  // that later calls depend on, and the logout ends that session last.
  EXPECT_EQ(
      withoutFolders(ran.calls),
      (std::vector<std::string>{
          "mave -p SSL:mave:1666 trust -i AA:BB", "mave -p SSL:mave:1666 info",
          "mave -p SSL:mave:1666 -u builder login -p", "mave -p SSL:mave:1666 -u builder login -s",
          "mave -C utf8 -p SSL:mave:1666 -u builder client -o",
          "mave -p SSL:mave:1666 -u builder logout"}));
  // The ticket printed by the login is the one later calls use.
  EXPECT_NE(ran.calls[3].find("ticket=0123456789ABCDEF0123456789ABCDEF"), std::string::npos);
  // Takes what follows the mark in the first call, which gives the folder the client was unpacked
  // into. It must be neither the shared temporary folder nor the working folder, and must be gone
  // when the script ends.
  std::string folder = ran.calls[0].substr(ran.calls[0].find(" @") + 2);
  EXPECT_NE(folder, "/tmp");
  EXPECT_NE(folder, tmp.path());
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  EXPECT_EQ(server.downloads(), 1);
  EXPECT_EQ(ran.result.out.find("secret-pw"), std::string::npos);
}

TEST_F(MaveScriptTest, TicketPasswordSkipsTheLogin) {
  // A password of 32 hexadecimal digits, in either case, is taken for a ticket that already
  // exists. The script then leaves out "login -p" but still tests the ticket with "login -s" and
  // logs out. No trust command appears, as the port has no "ssl:" prefix.
  auto ran = run(check("mave:1666", "0123456789abcdef0123456789ABCDEF"));
  ASSERT_EQ(ran.result.status, 0) << ran.result.out;
  EXPECT_NE(ran.result.out.find("Ticket-based authentication detected.\n"), std::string::npos);
  auto calls = withoutFolders(ran.calls);
  EXPECT_EQ(calls, (std::vector<std::string>{"mave -p mave:1666 info",
                                             "mave -p mave:1666 -u builder login -s",
                                             "mave -C utf8 -p mave:1666 -u builder client -o",
                                             "mave -p mave:1666 -u builder logout"}));
  // The ticket is handed to the client exactly as given, with its mixed letter case.
  EXPECT_NE(ran.calls[1].find("ticket=0123456789abcdef0123456789ABCDEF"), std::string::npos);
}

TEST_F(MaveScriptTest, TheFirstFailingCheckIsTheLastLine) {
  struct Case {
    std::string name;
    // Receives both the fixture and the values, so a case can either spoil a setting or place a
    // control file that changes how the client behaves.
    std::function<void(MaveScriptTest&, admin::verify::MaveServerCheck&)> arrange;
    std::string lastLine;
  };
  const Case cases[] = {
      {"download", [](MaveScriptTest&, auto& v) { v.downloadUrl += ".missing"; },
       "Failed to download mave CLI client"},
      {"checksum", [](MaveScriptTest&, auto& v) { v.archiveSha256 = std::string(64, '0'); },
       "Mave CLI client archive does not match its SHA-256"},
      {"trust",
       [](MaveScriptTest& t, auto& v) {
         // Set directly because the default port leaves trust off, and the failing trust command
         // would then never be called.
         v.ssl = "true";
         test::writeText(t.tmp.sub("controls/mave.trust.status"), "1");
       },
       "Failed to setup trust to Mave Server"},
      {"info",
       [](MaveScriptTest& t, auto&) {
         test::writeText(t.tmp.sub("controls/mave.info.status"), "1");
       },
       "Failed to test connection to Mave Server"},
      {"password", [](MaveScriptTest&, auto& v) { v.password = "wrong"; },
       "Failed to login as builder user"},
      {"no ticket",
       [](MaveScriptTest& t, auto&) {
         // The login succeeds but prints nothing that looks like a ticket, which separates this
         // failure from a refused login.
         test::writeText(t.tmp.sub("controls/mave.login.out"), "Done\n");
         test::writeText(t.tmp.sub("controls/mave.login.status"), "0");
       },
       "Failed to extract maveticket."},
      {"charset", [](MaveScriptTest&, auto& v) { v.charset = "iso8859-1"; },
       "Incorrect Mave Server charset"},
      {"logout",
       [](MaveScriptTest& t, auto&) {
         // Everything before has passed, so this shows that a failing logout alone is enough to
         // fail the script.
         test::writeText(t.tmp.sub("controls/mave.logout.status"), "1");
       },
       "Failed to log out from Mave Server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    test::writeText(tmp.sub("calls.log"), "");
    // Control files from earlier cases have to go, since SetUp does not remove them. A leftover
    // mave.info.status of 1, for example, would stop the password case at the connection test and
    // give the wrong last line. The password and charset files match neither pattern and stay.
    for (const auto& entry : std::filesystem::directory_iterator(tmp.sub("controls"))) {
      if (entry.path().filename().string().find(".status") != std::string::npos ||
          entry.path().filename().string().find(".out") != std::string::npos) {
        std::filesystem::remove(entry.path());
      }
    }
    auto values = check();
    // Applied last, after the clean-up and after the default values are built, so that neither can
    // undo what the case changes.
    c.arrange(*this, values);
    auto ran = run(values);
    EXPECT_EQ(ran.result.status, 1) << ran.result.out;
    // The last line is what the verification step reports as its reason, so the script must print
    // nothing after the message of the failed check.
    EXPECT_EQ(admin::engine::lastOutputLine(ran.result.out), c.lastLine) << ran.result.out;
  }
}

TEST_F(MaveScriptTest, MatchingChecksumPasses) {
  auto values = check();
  // The digest is taken from the archive the local server really delivers; it is the counterpart
  // of the checksum case above.
  values.archiveSha256 = server.sha256();
  auto ran = run(values);
  EXPECT_EQ(ran.result.status, 0) << ran.result.out;
}

// Files planted under the names the client once used in the shared /tmp are
// neither unpacked nor run.
TEST_F(MaveScriptTest, FilesPlantedInTmpAreNeverUsed) {
  const std::string plantedArchive = "/tmp/zelta-core-server.tgz";
  const std::string plantedClient = "/tmp/mave";
  for (const auto& path : {plantedArchive, plantedClient}) {
    // These are real paths outside the test folder. A file already there may belong to someone
    // else, so the test is skipped rather than overwriting and later deleting it.
    if (std::filesystem::exists(path)) {
      GTEST_SKIP() << path << " exists on this machine; not planting over it";
    }
  }
  std::string marker = tmp.sub("planted-ran");
  // Leaves a marker file when run and exits with 0, so its use would be noticed even if the script
  // carried on as if nothing had happened.
  std::string evil = "#!/bin/sh\necho planted >" + marker + "\nexit 0\n";
  // The archive and the unpacked client are both planted, to catch a script that skips the
  // download as well as one that skips the unpacking.
  test::makeMaveArchive(plantedArchive, evil);
  test::writeText(plantedClient, evil);
  ::chmod(plantedClient.c_str(), 0755);
  auto ran = run(check());
  // Removed before the results are examined, so that a failed expectation leaves nothing in the
  // shared folder that would make the next run skip.
  std::filesystem::remove(plantedArchive);
  std::filesystem::remove(plantedClient);
  EXPECT_EQ(ran.result.status, 0) << ran.result.out;
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The connection test, the two login commands, the charset query and the logout; there is no
  // trust call without an "ssl:" port. Together with the single download this shows that the
  // client from the server did the work.
  EXPECT_EQ(ran.calls.size(), 5U);
  EXPECT_EQ(server.downloads(), 1);
}

}  // namespace
}  // namespace gorv
