// A full installation deployed headless with gorv admin deploy, one component
// after the other as an administrator would: Elasticsearch, Mave Search,
// Mave Render and DAM on test hosts, each later component using what the
// earlier ones stored, with the stand-in Mave Search and the stand-in Gorvane
// instance recording what reached them.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "admin/deploy/steps.hpp"
#include "support/deploy_checks.hpp"
#include "support/gorv.hpp"
#include "support/mave_search_server.hpp"
#include "support/process.hpp"
#include "support/stand_in.hpp"
#include "support/test_host.hpp"

namespace gorv::test {
namespace {

using nlohmann::json;

// Secrets hold characters that shell quoting, sed replacements and JSON care about.
const std::string kInstallMavePassword = "Mv/pa&ss'w\\d9";
// The apostrophe, the space and the dollar sign all have a meaning in a shell. The DAM commands
// checked below hold this password in its quoted form.
const std::string kInstallAdminPassword = "Adm'in pw$1";
// In a sed replacement & stands for the matched text, / and | are common delimiters and the
// backslash escapes. In a shell $HOME would expand inside double quotes, and JSON has to escape
// the backslash and the double quote.
const std::string kInstallElasticPassword = "Es/p&w\\d|'x\"$HOME#1";
// The Mave tool on the test host is prepared with this ticket, which ends up in the Mave Search
// properties.
const std::string kInstallTicket = "9F8E7D6C5B4A39281706F5E4D3C2B1A0";
const std::string kInstallMavePort = "ssl:mave.example.test:1666";
const std::string kInstallFingerprint = "7A:1B:2C:3D:4E:5F";
// The DAM run sends a PUT to this path first and gets 422, after which a POST creates the
// extension.
const std::string kInstallExtensionPath = "/admin/zelta_extensions/Quenmark::gorv-extension";

// The address alone is not enough to log in; the entry also carries the key-based SSH settings for
// that host.
json serverOn(const TestHost& host) {
  return {{"hostname", host.address()}, {"ssh_config", sshKeyConfig(host)}};
}

// Elasticsearch, Mave Search and DAM on one host; Mave Render on another,
// where Docker comes from the distribution's repository.
json fullInstallation(const TestHost& main, const TestHost& render) {
  // This component has no servers, as it only describes the connection that the other components
  // read their Mave settings from. It is never deployed itself.
  json maved = {{"type", "maved"},
                {"attributes",
                 {{"maveport", kInstallMavePort},
                  {"fingerprint", kInstallFingerprint},
                  {"username", "mave-admin"},
                  {"password", kInstallMavePassword},
                  {"charset", "utf8"}}}};
  // Choosing elasticsearch as the search engine goes together with the dozozadizi_es_ values
  // expected later in the preferences body.
  json dam = {{"type", "dam"},
              {"attributes",
               {{"default_company", "acme"},
                {"admin_password", kInstallAdminPassword},
                {"auth_method", "zelta"},
                {"hostname", "dam.example.test"},
                {"search_engine", "elasticsearch"},
                {"integration_bot_name", "mave-bot"}}},
              {"servers", json::array({serverOn(main)})}};
  // The positions in this array matter: the test reads components by index, with maved at 0,
  // elasticsearch at 1, dozozadizi at 2, durirezevo at 3 and dam at 4.
  return {{"name", "prod"},
          {"components",
           json::array({maved,
                        {{"type", "elasticsearch"}, {"servers", json::array({serverOn(main)})}},
                        {{"type", "dozozadizi"},
                         {"attributes", {{"initial_indexing", true}}},
                         {"servers", json::array({serverOn(main)})}},
                        {{"type", "durirezevo"}, {"servers", json::array({serverOn(render)})}},
                        dam})}};
}

// Gives the text as a JSON string with its quotes, so it can be pasted into an expected body. The
// Mave password ends in one backslash, d and 9, and comes out with that backslash doubled.
std::string quoted(const std::string& text) {
  return json(text).dump();
}

// The headless output of a whole run of a component's steps.
std::string runOutput(const std::string& component, const TestHost& host, const StepTable& steps) {
  std::string out = "  Deploying " + hb(component) + " on " + hb(host.address()) + "\n";
  for (size_t i = 0; i < steps.size(); ++i) {
    // Steps are numbered from 1, so index 0 is printed as step 1 of the table's size.
    out += stepLine(i + 1, steps.size(), steps[i].first, steps[i].second);
  }
  return out + successLine("Server " + hb(host.address()) + " deployed.");
}

// What a server's deployment_steps hold after a run in which each step succeeded, in the order of
// the step table.
json successRecords(const StepTable& steps) {
  json records = json::array();
  for (const auto& [id, description] : steps) {
    records.push_back({{"id", id}, {"description", description}, {"status", "success"}});
  }
  return records;
}

// The elements from position from onwards. The minimum keeps the start within the vector, so a
// position past the end gives an empty result instead of an invalid iterator.
std::vector<std::string> since(const std::vector<std::string>& all, size_t from) {
  return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
}

// The last count elements, or all of them when there are fewer. With 10 elements and a count of 4
// the start is 6; the check before the subtraction keeps the unsigned difference from wrapping
// around.
std::vector<std::string> lastOf(const std::vector<std::string>& all, size_t count) {
  return since(all, all.size() < count ? 0 : all.size() - count);
}

// The four runs share one configuration file and have to stay in this order. The password stored
// by Elasticsearch goes into the Mave Search setup, the token made there goes to Mave Render, and
// DAM receives the Elasticsearch credentials. That is why this is one long test and a failed run
// stops it.
TEST(FullInstall, DeploysEveryComponentTypeInOrderWithoutShowingASecret) {
  // Has to come before the first TestHost, so that nothing is started where test hosts cannot run.
  SKIP_UNLESS_TEST_HOST();
  TestHostOptions ubuntu;
  ubuntu.recordCommands = true;
  TestHost main(ubuntu);
  // Copied from the first options, so the recording of commands stays on and only the system
  // differs.
  TestHostOptions rocky = ubuntu;
  rocky.os = "rocky-9.4";
  TestHost renderHost(rocky);
  StandIn instance(gorvaneInstanceOn(main, kInstallMavePassword, kInstallAdminPassword));
  MaveSearchServer search(main.address());
  // The first readiness call is told to wait and the second succeeds, which the request list and
  // the log both confirm further down.
  search.readyFrom(2);
  putElasticsearchFiles(main);
  putSearchFiles(main);
  prepareSearchTools(main, kInstallMavePassword, kInstallTicket);
  // The deployment has to pick the new password out of this tool's text, where it follows "New
  // value: " and ends at the line break.
  main.answer("elasticsearch-reset-password",
              {"Password for the [elastic] user successfully reset.\nNew value: " +
                   kInstallElasticPassword + "\n",
               "", 0});

  GorvEnv env;
  // Both hosts have to be known before the first run, because the headless run has nobody to
  // confirm a host key.
  writeText(env.path(".ssh/known_hosts"),
            main.knownHostsLine() + "\n" + renderHost.knownHostsLine() + "\n");
  const std::string configPath = env.path(".gorv/cli/admin_config.json");
  const std::string logPath = env.path(".gorv/cli/admin_config.log");
  const json installation = fullInstallation(main, renderHost);
  writeText(configPath, json{{"deployments", json::array({installation})}}.dump(2));
  // Reads the file again on each call, so it shows what the latest run stored and not the
  // installation as first written.
  auto component = [&](size_t index) {
    return json::parse(readText(configPath))["deployments"][0]["components"][index];
  };
  std::vector<std::string> logs;
  auto deploy = [&](const std::string& type, bool verbose = false) {
    std::vector<std::string> args{"admin", "deploy", "--run", "-d", "prod", "-c", type};
    if (verbose) {
      args.push_back("--verbose");
    }
    auto r = env.run(args);
    // Copied straight after the run, before the next one can change the file. The copies are
    // searched for secrets at the end.
    logs.push_back(readText(logPath));
    return r;
  };

  // Elasticsearch: every command, the configured node, the credentials stored.
  auto es = deploy("elasticsearch");
  ASSERT_EQ(es.status, 0) << es.out << es.err << logs.back();
  EXPECT_EQ(es.out, runOutput("Elasticsearch", main, kElasticsearchSteps));
  // The full list of commands can be compared here because this is the first run on the host.
  EXPECT_EQ(main.commands(), elasticsearchCommands(true));
  EXPECT_EQ(readText(main.hostPath(kJvmOptions)), configuredJvm());
  EXPECT_EQ(readText(main.hostPath(kElasticsearchYml)), configuredYml());
  json esServer = component(1)["servers"][0];
  EXPECT_EQ(esServer["deployment_steps"], successRecords(kElasticsearchSteps));
  // The password must be the one taken from the reset tool's answer, as the runs that follow read
  // it from here.
  EXPECT_EQ(esServer["deployment_attributes"], (json{{"os", "ubuntu"},
                                                     {"password", kInstallElasticPassword},
                                                     {"user", "elastic"},
                                                     {"version", "24.04"}}));

  // Mave Search, verbose: the package, the heap, the trust, the configure
  // script with the Elasticsearch credentials, readiness on the second try,
  // the first reindex with the new token.
  size_t before = main.commands().size();
  // Clears the recorded tool calls, while the position in before marks where this run's commands
  // begin. The two records are kept apart.
  main.clearCalls();
  auto searchRun = deploy("dozozadizi", true);
  ASSERT_EQ(searchRun.status, 0) << searchRun.out << searchRun.err << logs.back();
  // Moves forward with each step found, so the step lines have to appear in table order. Verbose
  // output puts other lines between them, which rules out comparing the whole text as for the
  // other runs.
  size_t at = 0;
  for (size_t i = 0; i < kSearchSteps.size(); ++i) {
    std::string line =
        stepLine(i + 1, kSearchSteps.size(), kSearchSteps[i].first, kSearchSteps[i].second);
    line.pop_back();  // without its line break
    at = searchRun.out.find(line, at);
    // Must stop the test here, since the next search would otherwise start from npos.
    ASSERT_NE(at, std::string::npos) << line << searchRun.out;
  }
  EXPECT_NE(searchRun.out.find("Server " + hb(main.address()) + " deployed."), std::string::npos);
  EXPECT_NE(searchRun.out.find("Calling Cf6b79 (Configure and restart Mave Search)"),
            std::string::npos)
      << "not verbose";
  json searchComponent = component(2);
  std::string token = searchComponent["attributes"].value("dozozadizi_api_token", "");
  // The token is random, so its form is checked: a version 4 UUID, with a 4 opening the third
  // group and 8, 9, a or b opening the fourth. From here on the actual value is used in the
  // expectations.
  EXPECT_TRUE(
      RE2::FullMatch(token, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << token;
  // Comparing the whole object shows that the token was added beside the given attribute and that
  // nothing else was stored.
  EXPECT_EQ(searchComponent["attributes"],
            (json{{"initial_indexing", true}, {"dozozadizi_api_token", token}}));
  EXPECT_EQ(searchComponent["servers"][0]["deployment_steps"], successRecords(kSearchSteps));
  const std::string esHosts = "https://" + main.address() + ":9200";
  // Only the closing commands of the run are listed, and the number compared follows from this
  // list. Each one depends on a given or stored value: the heap line, the port, the fingerprint,
  // and the Elasticsearch credentials and token in the script.
  std::vector<std::string> searchTail{
      aptInstallCommand("zelta-mavesearch=2026.4.*"),
      "sudo pkill -f /opt/quenmark/zelta-dozozadizi/jre/bin/java",
      "sudo sed -i 's/-Xmx.*/-Xmx2g/' " + kVmOptions,
      "mave -p '" + kInstallMavePort + "' trust -i '" + kInstallFingerprint + "'",
      admin::deploy::dozozadiziConfigureScript({.maveport = kInstallMavePort,
                                                .mavetrust = kInstallFingerprint,
                                                .user = "mave-admin",
                                                .password = kInstallMavePassword,
                                                .hostname = main.address(),
                                                .esIndex = "dozozadizi",
                                                .esHosts = esHosts,
                                                .esUser = "elastic",
                                                .esPassword = kInstallElasticPassword,
                                                .token = token}),
  };
  EXPECT_EQ(lastOf(since(main.commands(), before), searchTail.size()), searchTail);
  // What the tools themselves received, after the shell removed the quotes seen in the commands
  // above. The login, the restart and the sleep have no command of their own in the list, since
  // they run inside the configure script.
  EXPECT_EQ(searchToolCalls(main),
            (std::vector<std::string>{
                "pkill -f /opt/quenmark/zelta-dozozadizi/jre/bin/java",
                "mave -p " + kInstallMavePort + " trust -i " + kInstallFingerprint,
                "mave -p " + kInstallMavePort + " -u mave-admin login -a -p",
                "systemctl restart dozozadizi.service",
                "sleep 5",
            }));
  // The expected files hold the ticket and the Elasticsearch password; the Mave password is not
  // among these values.
  const SearchProperties properties{.mavePort = kInstallMavePort,
                                    .fingerprint = kInstallFingerprint,
                                    .user = "mave-admin",
                                    .ticket = kInstallTicket,
                                    .esPassword = kInstallElasticPassword,
                                    .esHost = main.address(),
                                    .address = main.address(),
                                    .token = token};
  EXPECT_EQ(readText(main.hostPath(kConfigProperties)), configuredProperties(properties));
  EXPECT_EQ(readText(main.hostPath(kServiceProperties)), configuredService(properties));
  // Only the -Xmx line was rewritten by the sed command; the lines around it have to stay as they
  // were.
  EXPECT_EQ(readText(main.hostPath(kVmOptions)), "-Xms512m\n-Xmx2g\n-Dfile.encoding=UTF-8\n");
  auto lines = outputLines(logs.back());
  // The second waiting line appears once and the third never, which matches readiness on the
  // second try.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), waitingLines(2).back()), 1) << logs.back();
  EXPECT_FALSE(hasLine(lines, waitingLines(3).back()));
  EXPECT_TRUE(hasLine(lines, "Mave Search started up successfully"));

  // Mave Render on the other host: the container pointed at the only Mave
  // Search server with its token, that server's name stored, the render
  // settings sent to it.
  auto render = deploy("durirezevo");
  ASSERT_EQ(render.status, 0) << render.out << render.err << logs.back();
  EXPECT_EQ(render.out, runOutput("Mave Render", renderHost, kRenderSteps));
  // Rocky uses dnf where the other host uses apt. The worker's address and token come from the
  // Mave Search run and its stored attribute, as the configuration gave this component no
  // attributes.
  std::vector<std::string> renderTail{
      "sudo dnf install -y docker-compose-plugin",
      "sudo systemctl enable --now docker",
      "sudo docker run --rm hello-world",
      "sudo docker run --restart=always --name=maverender -d quenmark/durirezevo:r26.4 "
      "/opt/quenmark/durirezevo/entrypoint.sh -m worker -S 'http://" +
          main.address() + ":1601' -x '" + token + "'",
  };
  EXPECT_EQ(lastOf(renderHost.commands(), renderTail.size()), renderTail);
  json renderComponent = component(3);
  // The component was configured without attributes, so the stored host name has to be the only
  // one.
  EXPECT_EQ(renderComponent["attributes"], (json{{"dozozadizi_hostname", main.address()}}));
  EXPECT_EQ(renderComponent["servers"][0]["deployment_steps"], successRecords(kRenderSteps));

  // Everything Mave Search received, in order, with bodies and tokens.
  auto received = search.requests();
  std::vector<std::string> requestList;
  for (const auto& request : received) {
    // A GET has an empty body, so its entry ends in a space, as the expected list shows.
    requestList.push_back(request.method + " " + request.path + " " + request.body);
  }
  // The first four requests belong to the Mave Search run and the last to the Mave Render run. The
  // bodies are compared as text, so the order of their keys counts.
  EXPECT_EQ(requestList, (std::vector<std::string>{
                             "GET /api/v1.2/ready ", "GET /api/v1.2/ready ",
                             "GET /api/v1.2/status ", "POST /api/v1.2/index/changes {}",
                             "POST /api/v1.4/config "
                             R"({"com.quenmark.dozozadizi.render.model":"GLB",)"
                             R"("com.quenmark.dozozadizi.render.service":"LocalRenderService"})"}));
  // Has to stop the test on a wrong count, because the checks below index up to the fifth request.
  ASSERT_EQ(received.size(), 5u);
  // Readiness is asked without the token; the status call at index 2 is the first of the checked
  // ones to carry it.
  EXPECT_EQ(received[0].headers.count("X-Auth-Token"), 0u);
  EXPECT_EQ(received[2].headers["X-Auth-Token"], token);
  // Drops two headers that do not belong to the comparison. The map is taken by value, so the
  // recorded request keeps them.
  auto withoutClient = [](std::map<std::string, std::string> headers) {
    headers.erase("User-Agent");
    headers.erase("Accept-Encoding");
    return headers;
  };
  EXPECT_EQ(withoutClient(received[3].headers),
            (std::map<std::string, std::string>{{"Content-Type", "application/json"},
                                                {"X-Auth-Token", token}}));
  // Unlike the reindex request, the render settings also name the accepted type and the tenant.
  EXPECT_EQ(withoutClient(received[4].headers),
            (std::map<std::string, std::string>{{"Accept", "application/json"},
                                                {"Content-Type", "application/json"},
                                                {"X-Auth-Token", token},
                                                {"X-Tenant-Id", "default"}}));

  // DAM on the first host: the Gorvane instance configured with the stored
  // Elasticsearch credentials and the passwords generated on the way.
  before = main.commands().size();
  // DAM shares its host with Elasticsearch and Mave Search, so the records have to be reset to
  // separate its run from theirs.
  main.clearCalls();
  auto dam = deploy("dam");
  ASSERT_EQ(dam.status, 0) << dam.out << dam.err << logs.back();
  EXPECT_EQ(dam.out, runOutput("Mave Digital Asset Management (Mave DAM)", main, kDamSteps));
  json damServer = component(4)["servers"][0];
  EXPECT_EQ(damServer["deployment_steps"], successRecords(kDamSteps));
  // The three generated passwords cannot be known in advance. They are read from the stored
  // attributes and then expected in the host's commands and in the request bodies.
  json damAttributes = damServer["deployment_attributes"];
  const std::string mongoAdminPassword = damAttributes.value("mongodb_admin_password", "");
  const std::string mongoPassword = damAttributes.value("mongodb_password", "");
  const std::string redisPassword = damAttributes.value("redis_password", "");
  for (const auto& password : {mongoAdminPassword, mongoPassword, redisPassword}) {
    expectGeneratedPassword(password);
  }
  // A set drops duplicates, so a size of 3 means that no two of the passwords are equal.
  EXPECT_EQ((std::set<std::string>{mongoAdminPassword, mongoPassword, redisPassword}).size(), 3u);
  // The shell-quoted form of the administrator password: the quote is closed, an escaped
  // apostrophe follows, and the quote opens again. Inside single quotes $1 stays plain text.
  std::vector<std::string> damTail =
      damCommands("'Adm'\\''in pw$1'", mongoAdminPassword, mongoPassword);
  EXPECT_EQ(lastOf(since(main.commands(), before), damTail.size()), damTail);

  json requests = instance.requests();
  // The eight requests listed here follow the administrator login that withAdminLogin puts in
  // front. Their order matters: the 422 for the extension's PUT is what leads to the POST that
  // creates it.
  EXPECT_EQ(requestLines(requests),
            withAdminLogin(
                {"POST /admin/preferences 200", "POST /admin/preferences/add_zelta_fingerprint 200",
                 "POST /api/account/sessions 201", "POST /api/v2/bots 201",
                 "PUT /admin/zelta_extensions/set_account_key 200",
                 "PUT /admin/zelta_properties/MAVE.GORV.URL 200",
                 "PUT " + kInstallExtensionPath + " 422", "POST /admin/zelta_extensions 201"}));
  // Four login requests and the eight above. The loop below relies on this split when it starts at
  // index 4.
  ASSERT_EQ(requests.size(), 12u);
  std::vector<std::string> bodies;
  for (size_t i = 4; i < requests.size(); ++i) {
    bodies.push_back(requests[i]["body"].get<std::string>());
  }
  // Compared as text, so key order and escaping count as well as the values. The given passwords
  // go through quoted(), while the generated ones are inserted as they are, which works only while
  // they hold nothing that JSON escapes. The redis password appears twice, and the MongoDB one
  // also serves as db_password.
  EXPECT_EQ(
      bodies,
      (std::vector<std::string>{
          "{\"auth_method\":\"zelta\",\"backend_redis_password\":\"" + redisPassword +
              "\",\"db_password\":\"" + mongoPassword +
              "\",\"db_username\":\"gorv_user\",\"default_company\":\"acme\","
              "\"dozozadizi_es_hosts\":\"" +
              esHosts + "\",\"dozozadizi_es_index\":\"dozozadizi\",\"dozozadizi_es_password\":" +
              quoted(kInstallElasticPassword) +
              ",\"dozozadizi_es_ssl_verify\":false,\"dozozadizi_es_user\":\"elastic\","
              "\"hostname\":\"dam.example.test\",\"mongodb_admin_password\":\"" +
              mongoAdminPassword +
              "\",\"mongodb_admin_username\":\"gorv_admin\",\"mongodb_password\":\"" +
              mongoPassword + "\",\"mongodb_username\":\"gorv_user\",\"redis_password\":\"" +
              redisPassword +
              "\",\"search_engine\":\"elasticsearch\",\"zelta_charset\":\"utf8\","
              "\"zelta_maveport\":\"" +
              kInstallMavePort + "\",\"zelta_password\":" + quoted(kInstallMavePassword) +
              ",\"zelta_user\":\"mave-admin\"}",
          "{\"zelta_fingerprint\":\"" + kInstallFingerprint + "\",\"zelta_maveport\":\"" +
              kInstallMavePort + "\"}",
          "{\"session\":{\"company\":\"acme\",\"login\":\"mave-admin\",\"password\":" +
              quoted(kInstallMavePassword) + "}}",
          "{\"data\":{\"attributes\":{\"company-admin\":true,\"override-zelta-account\":"
          "true,\"short-name\":\"mave-bot\"}}}",
          "{\"bot_id\":\"mave-bot\"}",
          "{\"id\":\"MAVE.GORV.URL\",\"value\":\"http://dam.example.test\"}",
          "",
          "{\"name\":\"Quenmark::gorv-extension\"}",
      }));

  // The configuration afterwards: what was given, and what each run stored.
  json expected = installation;
  // A reference into expected, so the assignments below change the document that is compared at
  // the end.
  json& components = expected["components"];
  json& esExpected = components[1]["servers"][0];
  esExpected["deployment_steps"] = successRecords(kElasticsearchSteps);
  esExpected["deployment_attributes"] = {{"os", "ubuntu"},
                                         {"version", "24.04"},
                                         {"user", "elastic"},
                                         {"password", kInstallElasticPassword}};
  // Set as a single key, because initial_indexing has to survive beside it.
  components[2]["attributes"]["dozozadizi_api_token"] = token;
  components[2]["servers"][0]["deployment_steps"] = successRecords(kSearchSteps);
  components[2]["servers"][0]["deployment_attributes"] = {{"os", "ubuntu"}, {"version", "24.04"}};
  // Assigned as a whole object, because the installation gave this component no attributes.
  components[3]["attributes"] = {{"dozozadizi_hostname", main.address()}};
  components[3]["servers"][0]["deployment_steps"] = successRecords(kRenderSteps);
  // This host's system and version were detected separately from those of the first host, where
  // the other three components run.
  components[3]["servers"][0]["deployment_attributes"] = {{"os", "rocky"}, {"version", "9.4"}};
  components[4]["servers"][0]["deployment_steps"] = successRecords(kDamSteps);
  components[4]["servers"][0]["deployment_attributes"] = {
      {"os", "ubuntu"},
      {"version", "24.04"},
      {"mongodb_admin_username", "gorv_admin"},
      {"mongodb_admin_password", mongoAdminPassword},
      {"mongodb_username", "gorv_user"},
      {"mongodb_password", mongoPassword},
      {"redis_password", redisPassword}};
  // The whole document is compared, so an extra or changed key fails the test, even in the maved
  // component at index 0, which no line above touched.
  EXPECT_EQ(json::parse(readText(configPath)), (json{{"deployments", json::array({expected})}}));

  // No secret in any run's log, nor in the verbose run's terminal output.
  const std::vector<std::string> secrets{
      kInstallMavePassword, kInstallAdminPassword, kInstallElasticPassword, token,
      kInstallTicket,       mongoAdminPassword,    mongoPassword,           redisPassword};
  // One log for each deploy call, so a run that was skipped or added does not go unnoticed.
  ASSERT_EQ(logs.size(), 4u);
  for (size_t i = 0; i < logs.size(); ++i) {
    // Shows that the log really holds the debug lines. Without this an empty log would pass the
    // search for secrets.
    EXPECT_NE(logs[i].find("DEBUG Calling B30ea6"), std::string::npos) << logs[i];
    expectNoSecrets(logs[i], secrets, "the log after run " + std::to_string(i + 1));
  }
  // Both output streams are joined, so a secret in the error stream is found too. The other runs'
  // terminal output was compared in full above.
  expectNoSecrets(searchRun.out + searchRun.err, secrets, "the verbose terminal output");
}

}  // namespace
}  // namespace gorv::test
