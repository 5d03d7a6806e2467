// gorv admin deploy of Mave Search and Mave Render, headless, on test hosts
// whose stand-ins record every command, with real sed rewriting the property
// files and real curl talking to a stand-in Mave Search on the host's address.
#include <gtest/gtest.h>

#include <re2/re2.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "admin/deploy/steps.hpp"
#include "support/deploy_checks.hpp"
#include "support/gorv.hpp"
#include "support/mave_search_server.hpp"
#include "support/process.hpp"
#include "support/pty.hpp"
#include "support/test_host.hpp"
#include "util/strings.hpp"

namespace gorv::test {
namespace {

using nlohmann::json;

const std::string kSearchMavePort = "ssl:mave.example.test:1666";
const std::string kSearchFingerprint = "AB:CD:EF:01:23:45";
// Values that a careless sed replacement or shell quoting would change.
const std::string kSearchMavePassword = "mave/pa&ss'w\\d";
// A slash would end a sed s/// expression early, an ampersand would paste the matched text back
// in, a backslash would escape what follows, and $HOME would expand inside double quotes. The
// single quote also ends a single-quoted shell word.
const std::string kSearchElasticPassword = "Es/p&w\\d|'x\"$HOME #1";
// Issued by the test login, never typed in as a password. It is 32 hex digits long, the shape the
// configure script takes for a ticket when it finds it in the password setting.
const std::string kSearchTicket = "9F8E7D6C5B4A39281706F5E4D3C2B1A0";
const std::string kEsHost = "es.search.test";

// Builds one deployment of four components that all point at the test machine, except
// Elasticsearch. Tests change it by position: 0 is maved, 1 elasticsearch, 2 search, 3 render, so
// a new component must go at the end or those indexes shift. A null searchAttributes leaves the
// "attributes" key out altogether, which is a different input from an empty object.
json searchDeployment(const TestHost& host, json searchAttributes) {
  json server = {{"hostname", host.address()}, {"ssh_config", sshKeyConfig(host)}};
  json maved = {{"type", "maved"},
                {"attributes",
                 {{"maveport", kSearchMavePort},
                  {"fingerprint", kSearchFingerprint},
                  {"username", "mave-admin"},
                  {"password", kSearchMavePassword}}}};
  json elasticsearch = {
      {"type", "elasticsearch"},
      {"servers", json::array({{{"hostname", kEsHost},
                                {"deployment_attributes",
                                 {{"user", "elastic"}, {"password", kSearchElasticPassword}}}}})}};
  // Search and render get copies of the same server entry, so both components deploy to the one
  // host and its address is also where the test Mave Search listens.
  json search = {{"type", "dozozadizi"}, {"servers", json::array({server})}};
  if (!searchAttributes.is_null()) {
    search["attributes"] = std::move(searchAttributes);
  }
  json render = {{"type", "durirezevo"}, {"servers", json::array({server})}};
  return {{"name", "prod"}, {"components", json::array({maved, elasticsearch, search, render})}};
}

// A user at this machine whose admin file holds one deployment.
struct SearchAdmin {
  // The env member is built before this body runs, so the home folder exists when the two files
  // are written. The host's key has to be in known_hosts before the first run connects.
  SearchAdmin(const TestHost& host, json deployment) {
    writeText(env.path(".ssh/known_hosts"), host.knownHostsLine() + "\n");
    writeConfig(std::move(deployment));
  }
  std::string configPath() const { return env.path(".gorv/cli/admin_config.json"); }
  std::string logPath() const { return env.path(".gorv/cli/admin_config.log"); }
  std::string log() const { return readText(logPath()); }
  // Const although it changes a file: the object keeps no copy of the config, and the file on disk
  // is the one state that gorv and the test share.
  void writeConfig(json deployment) const {
    writeText(configPath(), json{{"deployments", json::array({std::move(deployment)})}}.dump(2));
  }
  // Reads the file anew on each call, so after a deployment it returns what gorv wrote back, such
  // as a new token or step states. The result is a copy; changing it does not change the file.
  json component(const std::string& type) const {
    json config = json::parse(readText(configPath()));
    for (const auto& c : config["deployments"][0]["components"]) {
      // The loop variable is const, and nlohmann's const operator[] must not be given a missing
      // key, so a component without a "type" may not appear in the config.
      if (c["type"] == type) {
        return c;
      }
    }
    // ADD_FAILURE marks the test as failed but does not end it, so a value still has to be
    // returned.
    ADD_FAILURE() << "no component " << type << " in " << readText(configPath());
    return json::object();
  }
  // Runs gorv to its end and returns its exit status and both output streams. The name "prod" must
  // match the one searchDeployment sets. Callers use extra to narrow the run, for example {"-t",
  // "Cf6b79"} for a single step or "Cf6b79,C8c01f" for two.
  ProcessResult deploy(const std::string& type, std::vector<std::string> extra = {},
                       bool verbose = false) const {
    std::vector<std::string> args{"admin", "deploy", "-r", "-d", "prod", "-c", type};
    if (verbose) {
      args.push_back("--verbose");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return env.run(args);
  }

  GorvEnv env;
};

// Looks at the first server alone and gives one string per recorded step, such as "Cf6b79
// failure". A run limited with -t on a fresh config therefore yields a single entry.
std::vector<std::string> searchStepRecords(const json& component) {
  return stepStates(component["servers"][0]);
}

// The Mave Server client accepts this password and issues kSearchTicket; sleep
// returns at once.
void prepareTools(const TestHost& host, const std::string& password = kSearchMavePassword) {
  prepareSearchTools(host, password, kSearchTicket);
}

// Holds the values common to both property files. The address and token stay unset here;
// configuredService adds them.
SearchProperties searchProperties(const std::string& user, const std::string& ticket) {
  return {.mavePort = kSearchMavePort,
          .fingerprint = kSearchFingerprint,
          .user = user,
          .ticket = ticket,
          .esPassword = kSearchElasticPassword,
          .esHost = kEsHost};
}

// The qualified name is needed to reach the helper of the same name one namespace out, which fills
// the text from a SearchProperties.
std::string configuredProperties(const std::string& user, const std::string& ticket) {
  return gorv::test::configuredProperties(searchProperties(user, ticket));
}

// The token is a parameter because gorv may generate it during the run, so the expected text can
// be built only after the deployment has stored it.
std::string configuredService(const TestHost& host, const std::string& token) {
  SearchProperties values = searchProperties("", "");
  values.address = host.address();
  values.token = token;
  return gorv::test::configuredService(values);
}

// The whole Mave Search step list on Ubuntu: the package, the heap, the trust,
// the configure script with its password login, the restart, readiness on the
// third try and the first reindex; then Cf6b79 again in verbose mode keeps
// the token and shows no secret.
TEST(AdminDeploySearch, DeploysMaveSearchAndConfiguresItOnce) {
  SKIP_UNLESS_TEST_HOST();
  TestHostOptions options;
  options.recordCommands = true;
  TestHost host(options);
  putSearchFiles(host);
  prepareTools(host);
  MaveSearchServer search(host.address());
  // The first two readiness requests are turned down and the third is accepted. That gives the
  // three waiting lines, the two sleeps and the three requests checked further down.
  search.readyFrom(3);
  // No API token is given, so this run has to create one. The indexing flag is the boolean true;
  // the string "true" would make the last step skip.
  SearchAdmin admin(host, searchDeployment(host, {{"initial_indexing", true}}));

  auto r = admin.deploy("dozozadizi");
  // An assertion, not an expectation: the checks below read files and a token that a failed
  // deployment may not have left behind.
  ASSERT_EQ(r.status, 0) << r.out << r.err << admin.log();
  std::string expected = "  Deploying " + hb("Mave Search") + " on " + hb(host.address()) + "\n";
  std::vector<std::string> records;
  for (size_t i = 0; i < kSearchSteps.size(); ++i) {
    // Steps are numbered from 1 while the table is indexed from 0, and the total is the size of
    // the table because no -t limits the run.
    expected += stepLine(i + 1, kSearchSteps.size(), kSearchSteps[i].first, kSearchSteps[i].second);
    records.push_back(kSearchSteps[i].first + " success");
  }
  expected += successLine("Server " + hb(host.address()) + " deployed.");
  EXPECT_EQ(r.out, expected);

  json component = admin.component("dozozadizi");
  EXPECT_EQ(searchStepRecords(component), records);
  // The default avoids an exception when the token is missing; an empty string then fails the
  // pattern below with a readable message.
  std::string token = component["attributes"].value("dozozadizi_api_token", "");
  // The generated token is a lower-case version 4 UUID: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(
      RE2::FullMatch(token, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << token;

  // From Fe6035 on (Ae2f72 runs nothing on Ubuntu).
  admin::deploy::DozozadiziConfigureValues values{
      .maveport = kSearchMavePort,
      .mavetrust = kSearchFingerprint,
      .user = "mave-admin",
      .password = kSearchMavePassword,
      .hostname = host.address(),
      .esIndex = "dozozadizi",
      .esHosts = "https://" + kEsHost + ":9200",
      .esUser = "elastic",
      .esPassword = kSearchElasticPassword,
      .token = token,
  };
  // The last commands sent over the connection, in order. The script entry comes from the same
  // function that gorv's deploy code offers, so this comparison proves the values put into it;
  // what the script does is proved by the tool calls and files below. The reindex comes after the
  // script but adds no entry, since it is an HTTP request and not a command on the host.
  std::vector<std::string> tail{
      "sudo DEBIAN_FRONTEND=noninteractive apt-get install -y zelta-mavesearch=2026.4.*",
      "sudo pkill -f /opt/quenmark/zelta-dozozadizi/jre/bin/java",
      "sudo sed -i 's/-Xmx.*/-Xmx2g/' " + kVmOptions,
      "mave -p '" + kSearchMavePort + "' trust -i '" + kSearchFingerprint + "'",
      admin::deploy::dozozadiziConfigureScript(values),
  };
  auto commands = host.commands();
  // Without this guard a shorter list would make the iterator arithmetic below step in front of
  // begin().
  ASSERT_GE(commands.size(), tail.size());
  EXPECT_EQ(
      std::vector<std::string>(commands.end() - static_cast<long>(tail.size()), commands.end()),
      tail);

  // These are calls made by the programs on the host, a different record from the commands above.
  // The login shows no password among its arguments. A sleep follows a failed readiness try, so
  // two refusals give two sleeps and the accepted third try gives none.
  EXPECT_EQ(searchToolCalls(host),
            (std::vector<std::string>{
                "pkill -f /opt/quenmark/zelta-dozozadizi/jre/bin/java",
                "mave -p " + kSearchMavePort + " trust -i " + kSearchFingerprint,
                "mave -p " + kSearchMavePort + " -u mave-admin login -a -p",
                "systemctl restart dozozadizi.service",
                "sleep 5",
                "sleep 5",
            }));
  // The sed expression replaces from -Xmx to the end of that line, so the lines before and after
  // it must survive unchanged.
  EXPECT_EQ(readText(host.hostPath(kVmOptions)), "-Xms512m\n-Xmx2g\n-Dfile.encoding=UTF-8\n");
  // The file receives the ticket that the login issued, not the password it was obtained with.
  EXPECT_EQ(readText(host.hostPath(kConfigProperties)),
            configuredProperties("mave-admin", kSearchTicket));
  EXPECT_EQ(readText(host.hostPath(kServiceProperties)), configuredService(host, token));

  auto lines = outputLines(admin.log());
  for (const auto& line : waitingLines(3)) {
    EXPECT_TRUE(hasLine(lines, line)) << line;
  }
  // The last entry of waitingLines(4) is the line of a fourth try, which must not appear once the
  // third was answered as ready.
  EXPECT_FALSE(hasLine(lines, waitingLines(4).back()));
  EXPECT_TRUE(hasLine(lines, "Mave Search started up successfully"));
  EXPECT_TRUE(hasLine(lines, "Checking the status of Mave Search"));
  EXPECT_TRUE(hasLine(lines, R"({"indexing":"idle","status":"running"})"));

  // curl asked for readiness three times and for the status with the token;
  // the reindex went through the API client.
  auto ready = search.requestsTo("/api/v1.2/ready");
  ASSERT_EQ(ready.size(), 3u);
  EXPECT_EQ(ready[0].method, "GET");
  // Readiness is asked without the token, while the status request below has to carry it.
  EXPECT_EQ(ready[0].headers.count("X-Auth-Token"), 0u);
  auto status = search.requestsTo("/api/v1.2/status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].headers["X-Auth-Token"], token);
  auto index = search.requestsTo("/api/v1.2/index/changes");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].method, "POST");
  EXPECT_EQ(index[0].body, "{}");
  auto headers = index[0].headers;
  // These two headers belong to the HTTP client and may change with it. They are taken out so that
  // the rest can be compared as a whole map, where an unexpected extra header also fails.
  headers.erase("User-Agent");
  headers.erase("Accept-Encoding");
  EXPECT_EQ(headers, (std::map<std::string, std::string>{{"Content-Type", "application/json"},
                                                         {"X-Auth-Token", token}}));
  // Three readiness requests, one status request and one reindex: nothing else was sent.
  EXPECT_EQ(search.requests().size(), 5u);

  // The token exists only after the run, so the list is built here and reused for the second run.
  const std::vector<std::string> secrets{kSearchMavePassword, kSearchElasticPassword, token,
                                         kSearchTicket};
  expectNoSecrets(admin.log(), secrets, "the log of the deployment");
  expectNoSecretsOnServer(host, secrets);

  // Once more, verbose: the token is kept, the files come out the same, and
  // neither the terminal nor the log shows a secret.
  search.readyFrom(1);
  // The property files are not put back first, so the script now has to rewrite lines that already
  // hold values and still produce the same text. A replacement that matched just the delivered
  // defaults, or appended a line, would show up here.
  auto again = admin.deploy("dozozadizi", {"-t", "Cf6b79,C8c01f"}, true);
  ASSERT_EQ(again.status, 0) << again.out << again.err << admin.log();
  // Both streams are joined because it does not matter which one carries the progress line. The 12
  // is the limit on readiness tries, not the number made.
  EXPECT_NE((again.out + again.err).find("Waiting for Mave Search to start up 1 / 12"),
            std::string::npos)
      << again.out << again.err;
  EXPECT_EQ(admin.component("dozozadizi")["attributes"]["dozozadizi_api_token"], token);
  EXPECT_EQ(readText(host.hostPath(kConfigProperties)),
            configuredProperties("mave-admin", kSearchTicket));
  EXPECT_EQ(readText(host.hostPath(kServiceProperties)), configuredService(host, token));
  // The server keeps its requests across runs: one from the first deployment and one from this
  // one.
  EXPECT_EQ(search.requestsTo("/api/v1.2/index/changes").size(), 2u);
  expectNoSecrets(again.out + again.err, secrets, "the verbose terminal output");
  expectNoSecrets(admin.log(), secrets, "the log of the verbose run");
}

// The password and ticket rules of the configure script, each run on the same
// host: a 32-hex-digit password is a ticket checked with "login -s" (no
// password login), a ticket the server refuses and a refused password end the
// step before any file is touched.
TEST(AdminDeploySearch, ConfigureLogsInWithATicketOrAPassword) {
  SKIP_UNLESS_TEST_HOST();
  TestHostOptions options;
  options.recordCommands = true;
  TestHost host(options);
  MaveSearchServer search(host.address());
  // Lower-case hex here and upper-case in kSearchTicket, which also lets a check tell the
  // configured ticket from the issued one.
  const std::string ticket = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
  // A line break too: the value is written as it is.
  const std::string multiLinePassword = "Es/p&w\\d\nsecond line & /more/";
  const std::string pristine = searchFixture("default.config.properties");
  // An empty acceptedPassword means that the login accepts kSearchMavePassword. The field
  // acceptedTicket is what "login -s" is checked against, and loginCall is the exact second tool
  // call expected.
  struct Case {
    std::string name;
    json attributes;
    std::string acceptedTicket;
    std::string acceptedPassword;
    bool ok;
    std::string loginCall;
    std::string logLine;
  };
  // The first case sets its own user, so the login runs as indexer; the other two set none and
  // fall back to mave-admin from the maved component. In the third case the password also comes
  // from maved, and it fails because the login accepts a different one.
  for (const auto& c : std::vector<Case>{
           {"ticket",
            {{"dozozadizi_user", "indexer"}, {"dozozadizi_user_password", ticket}},
            ticket,
            "",
            true,
            "mave -p " + kSearchMavePort + " -u indexer login -s ticket=" + ticket,
            "Ticket-based authentication detected."},
           {"refused ticket",
            {{"dozozadizi_user_password", ticket}},
            kSearchTicket,
            "",
            false,
            "mave -p " + kSearchMavePort + " -u mave-admin login -s ticket=" + ticket,
            "Ticket invalid (***)"},
           {"refused password", json::object(), kSearchTicket, "another password", false,
            "mave -p " + kSearchMavePort + " -u mave-admin login -a -p",
            "Failed to login as mave-admin user."},
       }) {
    SCOPED_TRACE(c.name);
    // Puts the delivered files back for this round, because the successful case has rewritten them
    // and the refused ones compare against the untouched text.
    putSearchFiles(host);
    prepareTools(host, c.acceptedPassword.empty() ? kSearchMavePassword : c.acceptedPassword);
    // Has to come after prepareTools, which hands over kSearchTicket; this sets the ticket
    // accepted in this round.
    writeText(host.folder() + "/standins/controls/mave.ticket", c.acceptedTicket);
    // The host is shared by the rounds, so the record is emptied to make the positions and counts
    // below refer to this run alone.
    host.clearCalls();
    json deployment = searchDeployment(host, c.attributes);
    // Index 1 is the Elasticsearch component. Its password has the line break, the one character
    // that the constants at the top do not hold.
    deployment["components"][1]["servers"][0]["deployment_attributes"]["password"] =
        multiLinePassword;
    SearchAdmin admin(host, deployment);

    auto r = admin.deploy("dozozadizi", {"-t", "Cf6b79"});
    EXPECT_EQ(r.status, c.ok ? 0 : 1) << r.out << admin.log();
    // Call 0 is the trust and call 1 the login, which is the same order in the successful and the
    // refused rounds.
    EXPECT_EQ(searchToolCalls(host)[1], c.loginCall);
    auto lines = outputLines(admin.log());
    EXPECT_TRUE(hasLine(lines, c.logLine)) << admin.log();
    // Converting a missing value to a string would throw, so this line also requires that the
    // token is stored when the script fails, not just when it succeeds.
    std::string token = admin.component("dozozadizi")["attributes"]["dozozadizi_api_token"];
    if (c.ok) {
      EXPECT_EQ(searchToolCalls(host).size(), 3u);  // trust, login, restart; ready at once
      std::string expected = configuredProperties("indexer", ticket);
      // The helper knows only the standard Elasticsearch password, so its "pass=" entry is
      // exchanged for the two-line one. The expected file therefore has one line more than usual,
      // with the ampersand and slashes as typed.
      util::replaceAll(expected, "pass=" + kSearchElasticPassword, "pass=" + multiLinePassword);
      EXPECT_EQ(readText(host.hostPath(kConfigProperties)), expected);
      EXPECT_EQ(readText(host.hostPath(kServiceProperties)), configuredService(host, token));
    } else {
      // Trust and login, then the script ended: no restart was tried.
      EXPECT_EQ(searchToolCalls(host).size(), 2u);
      EXPECT_EQ(readText(host.hostPath(kConfigProperties)), pristine);
    }
    expectNoSecrets(admin.log(),
                    {kSearchMavePassword, multiLinePassword, ticket, kSearchTicket, token},
                    "the log");
  }
}

// A missing property file stops the script before the restart; a Mave Search
// that never reports ready fails the step after twelve tries.
TEST(AdminDeploySearch, ConfigureFailsOnAMissingFileAndOnAServiceThatNeverStarts) {
  SKIP_UNLESS_TEST_HOST();
  // The count is 1/1 because the total covers the steps chosen with -t and not the full list. Both
  // halves of the test end with this text.
  const std::string failedLine = stepLine(1, 1, "Cf6b79", "Configure and restart Mave Search") +
                                 errorLine("Failed to deploy.");
  {
    TestHost host;
    MaveSearchServer search(host.address());
    // With false a property file is left out; the log line checked below shows that the script
    // misses config.properties.
    putSearchFiles(host, false);
    prepareTools(host);
    SearchAdmin admin(host, searchDeployment(host, nullptr));
    auto missing = admin.deploy("dozozadizi", {"-t", "Cf6b79"});
    EXPECT_EQ(missing.status, 1);
    // The reason printed under the failure line is removed first, so this compares the heading,
    // the step line and the failure line.
    EXPECT_EQ(withoutFailureReason(missing.out, admin.logPath()),
              "  Deploying " + hb("Mave Search") + " on " + hb(host.address()) + "\n" + failedLine);
    auto lines = outputLines(admin.log());
    EXPECT_TRUE(hasLine(lines, "Failed to replace attributes in the config.properties file"))
        << admin.log();
    EXPECT_TRUE(search.requests().empty());
    // Trust and login: no restart.
    EXPECT_EQ(searchToolCalls(host).size(), 2u);
    json component = admin.component("dozozadizi");
    EXPECT_EQ(searchStepRecords(component), (std::vector<std::string>{"Cf6b79 failure"}));
    std::string token = component["attributes"].value("dozozadizi_api_token", "");
    // 32 hex digits and four hyphens. The token was stored although the step failed.
    EXPECT_EQ(token.size(), 36u);
    expectNoSecrets(admin.log(),
                    {kSearchMavePassword, kSearchElasticPassword, token, kSearchTicket}, "the log");
  }

  // The block above has ended, so its host and server are gone and this half starts with an empty
  // record of calls and requests.
  TestHost host;
  MaveSearchServer search(host.address());
  search.readyFrom(MaveSearchServer::kNeverReady);
  putSearchFiles(host);
  prepareTools(host);
  SearchAdmin admin(host, searchDeployment(host, nullptr));
  auto never = admin.deploy("dozozadizi", {"-t", "Cf6b79"});
  EXPECT_EQ(never.status, 1);
  EXPECT_EQ(withoutFailureReason(never.out, admin.logPath()),
            "  Deploying " + hb("Mave Search") + " on " + hb(host.address()) + "\n" + failedLine);
  std::string log = admin.log();
  auto lines = outputLines(log);
  auto waiting = waitingLines(12);
  std::vector<std::string> shown;
  // The rfind with position 0 tests for a prefix. Comparing the filtered list as a whole proves
  // the order of the tries and that there is no thirteenth.
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(shown),
               [](const std::string& l) { return l.rfind("Waiting for", 0) == 0; });
  EXPECT_EQ(shown, waiting) << log;
  EXPECT_FALSE(hasLine(lines, "Mave Search started up successfully"));
  // The status is still asked for after the tries run out, as the single status request below
  // confirms, but it does not turn the failure into a success.
  EXPECT_TRUE(hasLine(lines, "Checking the status of Mave Search"));
  EXPECT_TRUE(hasLine(lines, "Failed to detect Mave Search startup")) << log;
  auto calls = searchToolCalls(host);
  // A sleep follows the last failed try too. On a real machine this is 12 times 5 seconds, a
  // minute; here sleep returns at once.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "sleep 5"), 12);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "systemctl restart dozozadizi.service"), 1);
  EXPECT_EQ(search.requestsTo("/api/v1.2/ready").size(), 12u);
  EXPECT_EQ(search.requestsTo("/api/v1.2/status").size(), 1u);
  json component = admin.component("dozozadizi");
  EXPECT_EQ(searchStepRecords(component), (std::vector<std::string>{"Cf6b79 failure"}));
  std::string token = component["attributes"].value("dozozadizi_api_token", "");
  // Unlike the missing-file case, the files are complete here, because the script writes them
  // before it restarts and waits.
  EXPECT_EQ(readText(host.hostPath(kServiceProperties)), configuredService(host, token));
  expectNoSecrets(log, {kSearchMavePassword, kSearchElasticPassword, token, kSearchTicket},
                  "the log");
}

// Secrets holding every character that shell quoting or sed treats apart:
// when the configure script and the render container fail, their commands
// are logged, and neither the log nor the verbose terminal holds any piece of
// a secret, as it is or as the command quotes it.
TEST(AdminDeploySearch, SecretsOfEveryShapeStayMaskedInFailedCommands) {
  SKIP_UNLESS_TEST_HOST();
  // Nine two-character pieces, such as Mv, 7q and Zx, are separated by a quote, backslash,
  // ampersand, slash, dollar, double quote, space and hash. No piece occurs twice in the three
  // secrets, so a leaked fragment can be traced to its source even when quoting has split the
  // value.
  const std::string mavePassword = "Mv'7q\\Zx&9y/Kz$8w\"Ju 6k#Pm";
  const std::string esPassword = "Es'4r\\Gh&2j/Lb$5n\"Qc 3d#Vf";
  const std::string token = "Tk'8s\\Wp&1t/Mx$7e\"Ry 2u#Bn";
  TestHost host;
  MaveSearchServer search(host.address());
  putSearchFiles(host, false);
  // The login has to accept this password, otherwise the script would stop there and not at the
  // missing file.
  prepareTools(host, mavePassword);
  // A token that is already in the config is kept, which is how a value with special characters
  // gets into the commands in place of a plain UUID.
  json deployment = searchDeployment(host, {{"dozozadizi_api_token", token}});
  deployment["components"][0]["attributes"]["password"] = mavePassword;
  deployment["components"][1]["servers"][0]["deployment_attributes"]["password"] = esPassword;
  SearchAdmin admin(host, deployment);
  // The answer consists of standard output, standard error and exit status, and applies to "docker
  // run" alone. Status 125 makes the render step fail so that its command is logged.
  host.answer("docker", {"", "docker: Conflict. The container name is already in use.\n", 125},
              "run");

  auto configure = admin.deploy("dozozadizi", {"-t", "Cf6b79"}, true);
  EXPECT_EQ(configure.status, 1) << configure.out << admin.log();
  auto render = admin.deploy("durirezevo", {"-t", "F9d39e"}, true);
  EXPECT_EQ(render.status, 1) << render.out << admin.log();

  std::string log = admin.log();
  // These positive checks show that the failed commands did reach the log with their secrets
  // masked. Without them the search for secrets would also pass on a log that holds no command at
  // all.
  EXPECT_NE(log.find("ERROR Failed to run maveport="), std::string::npos) << log;
  EXPECT_NE(log.find("mavepasswd='***'"), std::string::npos) << log;
  EXPECT_NE(log.find("es_password='***'"), std::string::npos) << log;
  EXPECT_NE(log.find("dozozadizi_api_token='***'"), std::string::npos) << log;
  EXPECT_NE(log.find("-x '***': Process exited with status 125"), std::string::npos) << log;
  const std::vector<std::string> secrets{mavePassword, esPassword, token};
  expectNoSecrets(log, secrets, "the log");
  expectNoSecrets(configure.out + configure.err + render.out + render.err, secrets,
                  "the verbose terminal output");
}

// A refused restart fails the script before any readiness check (the old
// process may still answer ready); a service that takes connections and never
// answers holds neither the readiness loop nor the status call.
TEST(AdminDeploySearch, ConfigureFailsOnARefusedRestartAndBoundsEveryCall) {
  SKIP_UNLESS_TEST_HOST();
  {
    TestHost host;
    MaveSearchServer search(host.address());
    putSearchFiles(host);
    prepareTools(host);
    // The service manager reports status 1, and the script has to act on it: going on to the
    // readiness loop could get an answer from the process that was never replaced.
    host.answer("systemctl", {"", "Job for dozozadizi.service failed.\n", 1}, "restart");
    SearchAdmin admin(host, searchDeployment(host, nullptr));
    auto refused = admin.deploy("dozozadizi", {"-t", "Cf6b79"});
    EXPECT_EQ(refused.status, 1) << refused.out << admin.log();
    auto lines = outputLines(admin.log());
    EXPECT_TRUE(hasLine(lines, "Failed to restart Mave Search")) << admin.log();
    EXPECT_FALSE(hasLine(lines, waitingLines(1).back()));
    // The server would have said ready at once, so an empty record proves that the script ended
    // before its first request.
    EXPECT_TRUE(search.requests().empty());
    EXPECT_EQ(searchStepRecords(admin.component("dozozadizi")),
              (std::vector<std::string>{"Cf6b79 failure"}));
  }

  TestHost host;
  MaveSearchServer search(host.address());
  search.stallFirstReadyAndStatus();
  // The first readiness request hangs and the second is accepted, so the script must give up on
  // the first by its own time limit to get here.
  search.readyFrom(2);
  putSearchFiles(host);
  prepareTools(host);
  SearchAdmin admin(host, searchDeployment(host, nullptr));
  // The steady clock is not moved by adjustments of the system time, so the measured span can be
  // trusted as elapsed time.
  auto started = std::chrono::steady_clock::now();
  auto bounded = admin.deploy("dozozadizi", {"-t", "Cf6b79"});
  auto took = std::chrono::steady_clock::now() - started;
  // The status request gets no answer either, yet the step succeeds: readiness decides the result,
  // and the status is only reported.
  EXPECT_EQ(bounded.status, 0) << bounded.out << admin.log();
  // The bound leaves room for the two limited waits and the rest of the run; a request without a
  // limit would go past it.
  EXPECT_LT(took, std::chrono::seconds(45));
  EXPECT_EQ(search.requestsTo("/api/v1.2/ready").size(), 2u);
  EXPECT_EQ(search.requestsTo("/api/v1.2/status").size(), 1u);
  EXPECT_TRUE(hasLine(outputLines(admin.log()), "Mave Search started up successfully"));
}

// The reindex step: not asked for (absent, or not the boolean true), no
// token, a refused request, an accepted one.
TEST(AdminDeploySearch, ReindexRunsOnlyWhenAskedFor) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  MaveSearchServer search(host.address());
  const std::string token = "5b0c7a4e-2f1d-4c3b-9a8e-7d6c5b4a3f21";
  const std::string notice = "  Deploying " + hb("Mave Search") + " on " + hb(host.address()) +
                             "\n" +
                             stepLine(1, 1, "C8c01f", "Start full reindex of Mave Server data");
  // Under its step line, indented as the lines under it.
  const std::string skipping = "      Initial data indexing is not enabled. Skipping...\n";
  const std::string deployed = successLine("Server " + hb(host.address()) + " deployed.");
  // The field status is the HTTP status that the server gives to the reindex request. An empty
  // error means that the step succeeds. The field requests is a running total, because all rounds
  // share one server, so the order of the cases matters.
  struct Case {
    json attributes;
    int status;
    std::string out;
    std::string error;
    size_t requests;
  };
  // The totals go 0, 0, 0, 1, 2. The first three cases never reach the server: the flag is absent,
  // then the string "true", then there is no token. The answer 500 counts one request, so a
  // refusal is not repeated, and the 204 adds the second.
  for (const auto& c : std::vector<Case>{
           {nullptr, 200, notice + skipping + deployed, "", 0},
           {{{"initial_indexing", "true"}, {"dozozadizi_api_token", token}},
            200,
            notice + skipping + deployed,
            "",
            0},
           {{{"initial_indexing", true}},
            200,
            notice + errorLine("Failed to deploy."),
            "Mave Search component is not configured correctly - API token is not set. Cannot "
            "perform initial indexing.",
            0},
           {{{"initial_indexing", true}, {"dozozadizi_api_token", token}},
            500,
            notice + errorLine("Failed to deploy."),
            "Failed to index changes",
            1},
           {{{"initial_indexing", true}, {"dozozadizi_api_token", token}},
            204,
            notice + deployed,
            "",
            2},
       }) {
    SCOPED_TRACE(c.attributes.dump());
    search.answerIndexChanges(c.status);
    SearchAdmin admin(host, searchDeployment(host, c.attributes));
    auto r = admin.deploy("dozozadizi", {"-t", "C8c01f"});
    EXPECT_EQ(withoutFailureReason(r.out, admin.logPath()), c.out);
    // The terminal closes the reason with a full stop when it has none: "Failed to index changes"
    // is shown with one added, while the longer message already ends in one and stays as it is.
    if (!c.error.empty()) {
      // The step's own error, under the failure line.
      std::string reason = util::endsWith(c.error, ".") ? c.error : c.error + ".";
      EXPECT_TRUE(util::endsWith(r.out, deployFailure(reason, admin.logPath()))) << r.out;
    }
    EXPECT_EQ(r.status, c.error.empty() ? 0 : 1) << r.err;
    // The log keeps the message as the step wrote it, without the added full stop; the line break
    // right behind it makes that exact.
    if (!c.error.empty()) {
      EXPECT_NE(admin.log().find("ERROR " + c.error + "\n"), std::string::npos) << admin.log();
    } else if (c.requests == 0) {
      EXPECT_NE(admin.log().find("INFO " + skipping), std::string::npos) << admin.log();
    }
    EXPECT_EQ(search.requestsTo("/api/v1.2/index/changes").size(), c.requests);
    expectNoSecrets(admin.log(), {token}, "the log");
  }
  // Goes over the whole record of the shared server; at() throws if a request came without the
  // token header.
  for (const auto& request : search.requests()) {
    EXPECT_EQ(request.headers.at("X-Auth-Token"), token);
  }
}

// On a terminal the step's own line comes under its timed step line.
TEST(AdminDeploySearch, TheSkippingLineFollowsItsStepLineOnATerminal) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  // Empty attributes do not ask for indexing, so the step sends nothing and no Mave Search server
  // is needed here.
  SearchAdmin admin(host, searchDeployment(host, json::object()));
  // Starts the binary directly with a terminal attached, using the same environment as
  // admin.deploy, because the timed step line is drawn differently there from the headless output.
  PtySession pty(gorvBinary(),
                 {"admin", "deploy", "-r", "-d", "prod", "-c", "dozozadizi", "-t", "C8c01f"}, "",
                 admin.env.env());
  EXPECT_TRUE(pty.expect("deployed.")) << pty.output();
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  const std::string line = "    Step 1/1: C8c01f (Start full reindex of Mave Server data)";
  // The elapsed time varies, so it is matched by a pattern between its colour codes, while the
  // step line is quoted since its parentheses are special in a regular expression. The terminal
  // turns each line break into a carriage return and a line feed.
  EXPECT_TRUE(RE2::PartialMatch(pty.output(),
                                RE2::QuoteMeta(line) +
                                    R"( \x1b\[0;38;5;37m[0-9.]+s\x1b\[0m\r\n      Initial data )"
                                    R"(indexing is not enabled\. Skipping\.\.\.\r\n)"))
      << testing::PrintToString(pty.output());
  // The notice must not also appear at the start of a line without its six spaces of indentation.
  EXPECT_EQ(pty.output().find("\nInitial data"), std::string::npos) << pty.output();
}

// A reindex request that outlives the time limit counts as started.
TEST(AdminDeploySearch, AReindexRequestThatTimesOutSucceeds) {
  SKIP_UNLESS_TEST_HOST();
  TestHost host;
  MaveSearchServer search(host.address());
  // The server takes the request and holds back the answer, so the step ends by its own time
  // limit.
  search.stallIndexChanges();
  const std::string token = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
  SearchAdmin admin(
      host, searchDeployment(host, {{"initial_indexing", true}, {"dozozadizi_api_token", token}}));
  auto r = admin.deploy("dozozadizi", {"-t", "C8c01f"}, true);
  EXPECT_EQ(r.status, 0) << r.out << admin.log();
  const std::string timedOut =
      "      Initial data index request timed out. Check the status in the Mave Search UI. "
      "Skipping...\n";
  // The line break in front makes sure that the text starts its line with the full indentation.
  EXPECT_NE(r.out.find("\n" + timedOut), std::string::npos) << r.out;
  EXPECT_NE(admin.log().find("INFO " + timedOut), std::string::npos) << admin.log();
  EXPECT_EQ(searchStepRecords(admin.component("dozozadizi")),
            (std::vector<std::string>{"C8c01f success"}));
  // After the time limit the request is not sent again, which could start a second reindex.
  EXPECT_EQ(search.requestsTo("/api/v1.2/index/changes").size(), 1u);
  expectNoSecrets(r.out + r.err, {token}, "the verbose terminal output");
  expectNoSecrets(admin.log(), {token}, "the log");
}

// The whole Mave Render step list on Rocky Linux (Docker from its RHEL
// repository through dnf): the hello-world check, the container pointed at
// the only Mave Search server, whose host name is stored, and the render
// settings sent to Mave Search; then the last two steps again in verbose mode.
TEST(AdminDeploySearch, DeploysMaveRender) {
  SKIP_UNLESS_TEST_HOST();
  TestHostOptions options;
  options.os = "rocky-9.4";
  options.recordCommands = true;
  TestHost host(options);
  MaveSearchServer search(host.address());
  const std::string token = "8c7b6a59-4837-4261-9504-f3e2d1c0b9a8";
  // The render component needs the token of the search component, so it is set here. No host name
  // is stored, which leaves the address of the single search server to be used.
  SearchAdmin admin(host, searchDeployment(host, {{"dozozadizi_api_token", token}}));

  auto r = admin.deploy("durirezevo");
  ASSERT_EQ(r.status, 0) << r.out << admin.log();
  std::string expected = "  Deploying " + hb("Mave Render") + " on " + hb(host.address()) + "\n";
  for (size_t i = 0; i < kRenderSteps.size(); ++i) {
    expected += stepLine(i + 1, kRenderSteps.size(), kRenderSteps[i].first, kRenderSteps[i].second);
  }
  expected += successLine("Server " + hb(host.address()) + " deployed.");
  EXPECT_EQ(r.out, expected);

  const std::string containerCommand =
      "sudo docker run --restart=always --name=maverender -d quenmark/durirezevo:r26.4 "
      "/opt/quenmark/durirezevo/entrypoint.sh -m worker -S 'http://" +
      host.address() + ":1601' -x '" + token + "'";
  // The settings step after the container start is an HTTP request, so the container command is
  // the last one the host receives.
  std::vector<std::string> tail{
      "sudo dnf install -y docker-compose-plugin",
      "sudo systemctl enable --now docker",
      "sudo docker run --rm hello-world",
      containerCommand,
  };
  auto commands = host.commands();
  ASSERT_GE(commands.size(), tail.size());
  EXPECT_EQ(
      std::vector<std::string>(commands.end() - static_cast<long>(tail.size()), commands.end()),
      tail);
  // Looked up anywhere in the list, because it belongs to an earlier step than the tail compared
  // above.
  EXPECT_NE(std::find(commands.begin(), commands.end(),
                      "sudo dnf config-manager --add-repo https://download.docker.com/linux/rhel/"
                      "docker-ce.repo"),
            commands.end());

  json render = admin.component("durirezevo");
  // The host name is the only attribute stored with the render component; the token stays with the
  // search component and is not copied.
  EXPECT_EQ(render["attributes"], (json{{"dozozadizi_hostname", host.address()}}));
  EXPECT_EQ(searchStepRecords(render),
            (std::vector<std::string>{"B30ea6 success", "Ae7ac3 success", "A5f77b success",
                                      "F9d39e success", "D2e16c success"}));

  auto config = search.requestsTo("/api/v1.4/config");
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0].method, "POST");
  // Compared as text, so the order of the two keys and the absence of spaces count as well.
  EXPECT_EQ(config[0].body, R"({"com.quenmark.dozozadizi.render.model":"GLB",)"
                            R"("com.quenmark.dozozadizi.render.service":"LocalRenderService"})");
  auto headers = config[0].headers;
  headers.erase("User-Agent");
  headers.erase("Accept-Encoding");
  EXPECT_EQ(headers, (std::map<std::string, std::string>{{"Accept", "application/json"},
                                                         {"Content-Type", "application/json"},
                                                         {"X-Auth-Token", token},
                                                         {"X-Tenant-Id", "default"}}));
  // Deploying the renderer asks for neither readiness nor status: the settings are the one
  // request.
  EXPECT_EQ(search.requests().size(), 1u);
  expectNoSecrets(admin.log(), {token}, "the log of the deployment");
  // The worker image takes its token only as an argument of its entry point:
  // docker's own arguments (and those of the sudo that starts it) hold it.
  expectNoSecretsOnServer(host, {token}, "entrypoint.sh");

  auto again = admin.deploy("durirezevo", {"-t", "F9d39e,D2e16c"}, true);
  EXPECT_EQ(again.status, 0) << again.out << admin.log();
  // This run starts from the host name stored by the first one and must arrive at the same
  // command.
  EXPECT_EQ(host.commands().back(), containerCommand);
  EXPECT_EQ(search.requestsTo("/api/v1.4/config").size(), 2u);
  expectNoSecrets(again.out + again.err, {token}, "the verbose terminal output");
  expectNoSecrets(admin.log(), {token}, "the log of the verbose run");
}

// The errors of the Mave Render steps, and EPEL for Mave Search on Rocky, on
// one host.
TEST(AdminDeploySearch, RenderStepErrors) {
  SKIP_UNLESS_TEST_HOST();
  TestHostOptions options;
  options.os = "rocky-9.4";
  options.recordCommands = true;
  TestHost host(options);
  MaveSearchServer search(host.address());
  // Applies to all rounds below, so a settings request that does reach the server is refused.
  search.answerConfig(500);
  const std::string token = "2a3b4c5d-6e7f-4081-92a3-b4c5d6e7f809";
  const std::string noHostname =
      "Mave Render component is not configured correctly - Mave Search hostname is not set";

  // With two search servers there is no single address to fall back on, so the host name has to be
  // stored with the render component or the step fails.
  auto withTwoSearchServers = [&] {
    json d = searchDeployment(host, {{"dozozadizi_api_token", token}});
    d["components"][2]["servers"].push_back({{"hostname", "search-2.example.test"}});
    return d;
  };
  // Stores the operating system with the first server of each component that has servers; maved
  // has none and is passed over. The assignment replaces the whole object, so the Elasticsearch
  // user and password are dropped, which these steps do without.
  auto rockyServer = [](json d, json renderAttributes) {
    for (auto& c : d["components"]) {
      if (c.contains("servers")) {
        c["servers"][0]["deployment_attributes"] = {{"os", "rocky"}, {"version", "9.4"}};
      }
    }
    if (!renderAttributes.is_null()) {
      // Index 3 is the render component only while all four are present. The deployment without
      // search has three, and is passed with null attributes for that reason.
      d["components"][3]["attributes"] = std::move(renderAttributes);
    }
    return d;
  };
  json noSearch = searchDeployment(host, nullptr);
  // Removing the search component moves render from index 3 to 2.
  noSearch["components"].erase(2);
  // An empty lastCommand means that the step must not run any command on the host, and an empty
  // dockerRunOut that docker gives its usual answer.
  struct Case {
    std::string name;
    json deployment;
    std::string steps;
    std::string error;  // empty: success
    std::string lastCommand;
    std::string dockerRunOut;
  };
  const std::string hello = "sudo docker run --rm hello-world";
  // The two-server deployment serves most rounds, with or without a stored host name. For the
  // unreachable server the expected error ends in a colon and a space, because the reason that
  // follows depends on the connection. The hello-world round exits with status 0 but the wrong
  // text, so the step has to read the output and not just the status.
  for (const auto& c : std::vector<Case>{
           {"two search servers", rockyServer(withTwoSearchServers(), nullptr), "F9d39e",
            noHostname, "", ""},
           {"stored host name",
            rockyServer(withTwoSearchServers(), {{"dozozadizi_hostname", "search.example.test"}}),
            "F9d39e", "",
            "sudo docker run --restart=always --name=maverender -d quenmark/durirezevo:r26.4 "
            "/opt/quenmark/durirezevo/entrypoint.sh -m worker -S "
            "'http://search.example.test:1601' -x '" +
                token + "'",
            ""},
           {"no search component", rockyServer(noSearch, nullptr), "F9d39e",
            "Mave Search component is not configured", "", ""},
           {"no token",
            rockyServer(searchDeployment(host, {{"dozozadizi_api_token", ""}}), nullptr), "D2e16c",
            "Mave Search component is not configured correctly - API token is not set", "", ""},
           {"no host name", rockyServer(withTwoSearchServers(), nullptr), "D2e16c", noHostname, "",
            ""},
           {"refused settings",
            rockyServer(withTwoSearchServers(), {{"dozozadizi_hostname", host.address()}}),
            "D2e16c", "failed to configure Mave Render in Mave Search", "", ""},
           {"unreachable Mave Search",
            rockyServer(withTwoSearchServers(), {{"dozozadizi_hostname", "127.0.0.1"}}), "D2e16c",
            "failed to configure Mave Render in Mave Search: ", "", ""},
           {"unexpected hello-world", rockyServer(withTwoSearchServers(), nullptr), "A5f77b",
            "docker verification failed: unexpected output from hello-world container", hello,
            "Hello from Podman!\n"},
           {"EPEL", rockyServer(withTwoSearchServers(), nullptr), "Ae2f72", "",
            "sudo dnf install -y epel-release", ""},
       }) {
    SCOPED_TRACE(c.name);
    if (!c.dockerRunOut.empty()) {
      host.answer("docker", {c.dockerRunOut, "", 0}, "run");
    } else {
      // An answer set in one round stays on the shared host as files, so it is cleared for the
      // rounds that want none. remove_all does not complain about a path that does not exist.
      std::filesystem::remove_all(host.folder() + "/standins/controls/docker.run.out");
      std::filesystem::remove_all(host.folder() + "/standins/controls/docker.run.err");
      std::filesystem::remove_all(host.folder() + "/standins/controls/docker.run.status");
    }
    // The command record also runs on from round to round, so the new commands are found by
    // comparing with this count.
    size_t before = host.commands().size();
    SearchAdmin admin(host, c.deployment);
    // Ae2f72 is a step of Mave Search, the others belong to Mave Render. The -s option keeps the
    // run to the test host, since the second search server in the config is a name that no machine
    // here answers to.
    auto r = admin.deploy(c.steps == "Ae2f72" ? "dozozadizi" : "durirezevo",
                          {"-s", host.address(), "-t", c.steps});
    EXPECT_EQ(r.status, c.error.empty() ? 0 : 1) << r.out << admin.log();
    if (!c.error.empty()) {
      // No line break is added behind the message, so an error given as a prefix also matches.
      EXPECT_NE(admin.log().find("ERROR " + c.error), std::string::npos) << admin.log();
    }
    auto commands = host.commands();
    if (c.lastCommand.empty()) {
      EXPECT_EQ(commands.size(), before) << commands.back();
    } else {
      // Makes sure that back() below is a command of this round and not one left from the round
      // before.
      ASSERT_GT(commands.size(), before);
      EXPECT_EQ(commands.back(), c.lastCommand);
    }
    if (c.name == "two search servers") {
      // A failed lookup must leave nothing behind: with no attributes stored, reading the key from
      // the copy gives null.
      EXPECT_TRUE(admin.component("durirezevo")["attributes"].is_null());
    }
    expectNoSecrets(admin.log(), {token}, "the log");
  }
}

}  // namespace
}  // namespace gorv::test
