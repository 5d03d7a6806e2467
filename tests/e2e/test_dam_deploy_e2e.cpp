// gorv admin deploy of the DAM application, headless, on a test host whose
// stand-ins record every command, with the stand-in Gorvane server listening
// on port 80 of the host's address, where the steps address the instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "support/deploy_checks.hpp"
#include "support/gorv.hpp"
#include "support/process.hpp"
#include "support/secret_forms.hpp"
#include "support/stand_in.hpp"
#include "support/test_host.hpp"
#include "util/strings.hpp"

namespace gorv::test {
namespace {

using nlohmann::json;

// Secrets hold characters that shell quoting, JSON and sed care about.
const std::string kDamAdminPassword = "Adm'in pw$1\\&/\"#x";
const std::string kDamMavePassword = "Mv/pw&secret9";
const std::string kEsPassword = "Es+pw=secret7";
const std::string kDamFingerprint = "7A:1B:2C:3D:4E:5F";
const std::string kDamMavePort = "ssl:mave.example.test:1666";
// Serves both as the request path expected in the recorded lines and as the path matched by the
// forced failures, so the two stay in step.
const std::string kDamExtensionPath = "/admin/zelta_extensions/Quenmark::gorv-extension";

// Scans kDamSteps for the id and returns the first match. An id that is not there gives an empty
// description, so expected output built from it would show "()" after the id and the comparison
// would fail instead of throwing.
std::string descriptionOf(const std::string& id) {
  for (const auto& [step, description] : kDamSteps) {
    if (step == id) {
      return description;
    }
  }
  return "";
}

// The order of the three components is relied on: tests reach maved at index 0, dam at 1 and
// elasticsearch at 2 through component(), and server() reads index 1 directly. A new component
// belongs at the end.
json damDeployment(const TestHost& host) {
  json maved = {{"type", "maved"},
                {"attributes",
                 {{"maveport", kDamMavePort},
                  {"username", "mave-admin"},
                  {"password", kDamMavePassword},
                  {"charset", "utf8"},
                  {"fingerprint", kDamFingerprint}}}};
  // Two host names with different roles: the attribute dam.example.test is what the application is
  // told about itself and ends up in MAVE.GORV.URL, while the server's hostname is the test host's
  // address, where gorv connects.
  json dam = {{"type", "dam"},
              {"attributes",
               {{"default_company", "acme"},
                {"admin_password", kDamAdminPassword},
                {"auth_method", "zelta"},
                {"hostname", "dam.example.test"},
                {"search_engine", "elasticsearch"},
                {"integration_bot_name", "mave-bot"}}},
              {"servers",
               json::array({{{"hostname", host.address()}, {"ssh_config", sshKeyConfig(host)}}})}};
  json elasticsearch = {
      {"type", "elasticsearch"},
      {"servers", json::array({{{"hostname", "es.example.test"},
                                {"deployment_attributes",
                                 {{"user", "elastic"}, {"password", kEsPassword}}}}})}};
  return {{"name", "prod"}, {"components", json::array({maved, dam, elasticsearch})}};
}

// A DAM test host with its instance, and a user whose admin file holds the deployment.
struct DamSetup {
  // The instance is built from the host, so host has to be declared before instance below: members
  // are initialised in declaration order, whatever the order of this list.
  DamSetup()
      : host(hostOptions()),
        instance(gorvaneInstanceOn(host, kDamMavePassword, kDamAdminPassword)) {
    // Records the test host's key in the user's known_hosts before a run opens a connection to it.
    writeText(env.path(".ssh/known_hosts"), host.knownHostsLine() + "\n");
    json deployment = damDeployment(host);
    // The operating system as B30ea6 stores it, for runs that start later.
    deployment["components"][1]["servers"][0]["deployment_attributes"] = {{"os", "ubuntu"},
                                                                          {"version", "24.04"}};
    writeConfig(json{{"deployments", json::array({deployment})}});
  }
  // Static because it is called from the initialiser list, before the object is complete.
  // Recording is switched on so that commands() can be compared with the expected remote commands.
  static TestHostOptions hostOptions() {
    TestHostOptions options;
    options.recordCommands = true;
    return options;
  }

  std::string configPath() const { return env.path(".gorv/cli/admin_config.json"); }
  std::string logPath() const { return env.path(".gorv/cli/admin_config.log"); }
  // Parses the file again on each call, so it shows what the last run saved. The result is a copy:
  // a change to it takes effect only after writeConfig().
  json config() const { return json::parse(readText(configPath())); }
  void writeConfig(const json& config) const { writeText(configPath(), config.dump(2)); }
  // Returns a reference into the caller's own JSON, so an edit through it changes that object and
  // the object must outlive the reference. The file is untouched until writeConfig() is called.
  json& component(json& config, size_t index) const {
    return config["deployments"][0]["components"][index];
  }
  // The saved record of the DAM server, taken by value; a test must call it again after a run to
  // see new attributes or step states.
  json server() const { return config()["deployments"][0]["components"][1]["servers"][0]; }
  // Runs gorv to its end and returns its status and output. Empty steps leave out --steps, which
  // deploys the whole list in kDamSteps; otherwise steps is a comma-separated list such as
  // "Cbc5dd,C5f30a".
  ProcessResult deploy(const std::string& steps, bool verbose = false) const {
    std::vector<std::string> args{"admin", "deploy", "--run", "-d", "prod", "-c", "dam"};
    if (!steps.empty()) {
      args.insert(args.end(), {"--steps", steps});
    }
    if (verbose) {
      args.push_back("--verbose");
    }
    return env.run(args);
  }
  // The terminal output of a headless run of the steps.
  std::string expectedOutput(const std::vector<std::string>& steps, int failedAt = -1) const {
    // failedAt is a zero-based index into steps. With {"F71f14"} and 0 the text is the heading,
    // "Step 1/1: F71f14 (...)" and the error line; with the default -1 the step lines are followed
    // by the success line.
    std::string out = "  Deploying " + hb("Mave Digital Asset Management (Mave DAM)") + " on " +
                      hb(host.address()) + "\n";
    for (size_t i = 0; i < steps.size(); ++i) {
      out += "    Step " + std::to_string(i + 1) + "/" + std::to_string(steps.size()) + ": " +
             steps[i] + " (" + descriptionOf(steps[i]) + ")\n";
      // The cast keeps the comparison signed, so -1 matches no index.
      if (static_cast<int>(i) == failedAt) {
        // Returns at once, since a run prints nothing about the steps after the one that failed.
        return out + errorLine("Failed to deploy.");
      }
    }
    return out + successLine("Server " + hb(host.address()) + " deployed.");
  }
  // The generated passwords stored by C5f30a, the fixed secrets of the deployment.
  std::vector<std::string> secrets() const {
    // The list is built from the file at the time of the call, so it has to be fetched after the
    // run whose passwords matter. Before C5f30a has succeeded it holds just the three fixed
    // secrets, and passwords replaced by a later run are no longer in it.
    std::vector<std::string> list{kDamAdminPassword, kDamMavePassword, kEsPassword};
    json attributes = server().value("deployment_attributes", json::object());
    for (const char* key : {"mongodb_admin_password", "mongodb_password", "redis_password"}) {
      // An absent or empty password is left out, because searching for an empty string succeeds in
      // any text and would report a leak that is not there.
      if (attributes.value(key, "") != "") {
        list.push_back(attributes[key].get<std::string>());
      }
    }
    return list;
  }
  void expectNoSecretIn(const std::string& text, const std::string& where) const {
    expectNoSecrets(text, secrets(), where);
  }

  GorvEnv env;
  TestHost host;
  StandIn instance;
};

TEST(DamDeploy, DeploysEveryStepVerboseWithoutShowingASecret) {
  SKIP_UNLESS_TEST_HOST();
  DamSetup dam;
  auto r = dam.deploy("", true);
  // Stops the test here on failure, since everything below reads records that only a complete run
  // leaves; the log is printed to show which step ended it.
  ASSERT_EQ(r.status, 0) << r.out << r.err << readText(dam.logPath());

  // Verbose: the step lines among the diagnostics, in order, and the end line.
  size_t at = 0;
  // Each search starts where the previous line was found, so a step line printed out of order is
  // missed and fails. The fixed "/13" also pins the number of steps, and the leading spaces keep
  // "Step 1/13" from matching inside another line's number.
  for (size_t i = 0; i < kDamSteps.size(); ++i) {
    const auto& [id, description] = kDamSteps[i];
    std::string line =
        "    Step " + std::to_string(i + 1) + "/13: " + id + " (" + description + ")";
    at = r.out.find(line, at);
    // An assertion that ends the test, because npos as the next starting position would make the
    // remaining searches fail for no reason of their own.
    ASSERT_NE(at, std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("Server " + hb(dam.host.address()) + " deployed."), std::string::npos);
  // This line is a diagnostic and not part of the plain output that expectedOutput() describes, so
  // finding it shows that --verbose took effect.
  EXPECT_NE(r.out.find("Calling C5f30a (Set up MongoDB and Redis credentials)"), std::string::npos)
      << "not verbose";

  json server = dam.server();
  std::vector<std::string> records;
  for (const auto& [id, description] : kDamSteps) {
    records.push_back(id + " success");
  }
  // One success record for each step, in the order of kDamSteps; a skipped, repeated or reordered
  // record changes the list.
  EXPECT_EQ(stepStates(server), records);
  json attributes = server["deployment_attributes"];
  EXPECT_EQ(attributes["os"], "ubuntu");
  EXPECT_EQ(attributes["mongodb_admin_username"], "gorv_admin");
  EXPECT_EQ(attributes["mongodb_username"], "gorv_user");
  std::string adminPassword = attributes["mongodb_admin_password"];
  std::string userPassword = attributes["mongodb_password"];
  std::string redisPassword = attributes["redis_password"];
  for (const auto& password : {adminPassword, userPassword, redisPassword}) {
    expectGeneratedPassword(password);
  }
  // A set drops duplicates, so a size of 3 means that no password was used for two purposes.
  EXPECT_EQ((std::set<std::string>{adminPassword, userPassword, redisPassword}).size(), 3u);

  // The remote commands of the DAM steps, after those of the three first steps.
  std::vector<std::string> expectedCommands =
      damCommands(R"('Adm'\''in pw$1\&/"#x')", adminPassword, userPassword);
  auto commands = dam.host.commands();
  // Guards the iterator arithmetic below: with fewer commands than expected, end() minus the
  // expected size would point before begin().
  ASSERT_GE(commands.size(), expectedCommands.size());
  // Compares only the tail of the record, which leaves the earlier steps' commands out. The
  // administrator password appears here in its shell form, where its single quote is written as
  // '\'' between two quoted pieces.
  EXPECT_EQ(std::vector<std::string>(commands.end() - static_cast<long>(expectedCommands.size()),
                                     commands.end()),
            expectedCommands);
  // The package's tools received the values as given.
  auto calls = dam.host.calls();
  std::vector<std::string> toolCalls;
  // Tells whether the current line belongs to one of the package's tools. An unindented tool name
  // switches it on, the lines indented by two spaces after it are that call's values, and another
  // unindented line, such as one starting with sudo, switches it off.
  bool inTool = false;
  for (const auto& line : calls) {
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    if (line.rfind("gorv-ctl", 0) == 0 || line.rfind("create_mongodb_users.sh", 0) == 0) {
      inTool = true;
    } else if (line.rfind("  ", 0) != 0) {
      inTool = false;
    }
    if (inTool) {
      toolCalls.push_back(line);
    }
  }
  // The values are compared unquoted: the administrator password that the command line carried in
  // quoted form must arrive at gorv-ctl character for character. The last reconfigure has no
  // indented lines because it is given no initial values.
  EXPECT_EQ(toolCalls,
            (std::vector<std::string>{
                "gorv-ctl reconfigure", "  GORV_INIT_COMPANY_NAME=acme",
                "  GORV_INIT_USERNAME=mave-admin", "  GORV_INIT_PASSWORD=" + kDamAdminPassword,
                "create_mongodb_users.sh", "  gorv_admin", "  " + adminPassword, "  gorv_user",
                "  " + userPassword, "gorv-ctl reconfigure"}));

  // One administration login and one user login for the whole run.
  json requests = dam.instance.requests();
  EXPECT_EQ(requestLines(requests),
            withAdminLogin(
                {"POST /admin/preferences 200", "POST /admin/preferences/add_zelta_fingerprint 200",
                 "POST /api/account/sessions 201", "POST /api/v2/bots 201",
                 "PUT /admin/zelta_extensions/set_account_key 200",
                 "PUT /admin/zelta_properties/MAVE.GORV.URL 200",
                 "PUT " + kDamExtensionPath + " 422", "POST /admin/zelta_extensions 201"}));
  // The eight requests listed above follow the four of the administration login, which makes
  // twelve. The assertion protects the fixed indices below, where 4 is the first request after
  // that login and 11 the last.
  ASSERT_EQ(requests.size(), 12u);
  auto body = [&](size_t i) { return requests[i]["body"].get<std::string>(); };
  // Compared as text, so the sorted member order and the exact spelling count, including the
  // unescaped slash in the Mave password. The values are spliced in raw, which works because none
  // of them needs JSON escaping; the administrator password, which would, is not part of this
  // body. The user and redis passwords each appear under two names.
  EXPECT_EQ(body(4), "{\"auth_method\":\"zelta\",\"backend_redis_password\":\"" + redisPassword +
                         "\",\"db_password\":\"" + userPassword +
                         "\",\"db_username\":\"gorv_user\",\"default_company\":\"acme\","
                         "\"dozozadizi_es_hosts\":\"https://es.example.test:9200\","
                         "\"dozozadizi_es_index\":\"dozozadizi\",\"dozozadizi_es_password\":\"" +
                         kEsPassword +
                         "\",\"dozozadizi_es_ssl_verify\":false,\"dozozadizi_es_user\":\"elastic\","
                         "\"hostname\":\"dam.example.test\",\"mongodb_admin_password\":\"" +
                         adminPassword +
                         "\",\"mongodb_admin_username\":\"gorv_admin\",\"mongodb_password\":\"" +
                         userPassword +
                         "\",\"mongodb_username\":\"gorv_user\",\"redis_password\":\"" +
                         redisPassword +
                         "\",\"search_engine\":\"elasticsearch\",\"zelta_charset\":\"utf8\","
                         "\"zelta_maveport\":\"" +
                         kDamMavePort + "\",\"zelta_password\":\"" + kDamMavePassword +
                         "\",\"zelta_user\":\"mave-admin\"}");
  EXPECT_EQ(body(5), "{\"zelta_fingerprint\":\"" + kDamFingerprint + "\",\"zelta_maveport\":\"" +
                         kDamMavePort + "\"}");
  // Parsed before comparing, so member order does not matter here. The user login takes its name
  // and password from the maved component, not the DAM administrator password.
  EXPECT_EQ(
      json::parse(body(6)),
      (json{{"session",
             {{"company", "acme"}, {"login", "mave-admin"}, {"password", kDamMavePassword}}}}));
  // The short name comes from integration_bot_name, and the same name is sent as bot_id in the
  // next request.
  EXPECT_EQ(body(7),
            "{\"data\":{\"attributes\":{\"company-admin\":true,\"override-zelta-account\":true,"
            "\"short-name\":\"mave-bot\"}}}");
  EXPECT_EQ(body(8), "{\"bot_id\":\"mave-bot\"}");
  // The value is built from the DAM component's hostname attribute, not from the server address
  // that the requests went to.
  EXPECT_EQ(body(9), "{\"id\":\"MAVE.GORV.URL\",\"value\":\"http://dam.example.test\"}");
  // The update of the extension carries no body. It was answered with 422 because the extension
  // did not exist yet, and the request after it creates the extension by name.
  EXPECT_EQ(body(10), "");
  EXPECT_EQ(body(11), "{\"name\":\"Quenmark::gorv-extension\"}");
  // Administration calls go with the page's token and without authorization;
  // the bot with the user's account key in the version 2 form.
  for (size_t i : {4u, 5u, 8u, 9u, 10u, 11u}) {
    EXPECT_FALSE(requests[i]["headers"].value("x-csrf-token", "").empty()) << i;
    EXPECT_EQ(requests[i]["headers"].value("authorization", ""), "") << i;
  }
  // A missing header becomes an empty string, in which "Token " is not found, so the check fails
  // instead of throwing.
  EXPECT_EQ(requests[7]["headers"].value("authorization", "").rfind("Token ", 0), 0u);
  EXPECT_EQ(requests[7]["headers"].value("content-type", ""), "application/vnd.api+json");

  // Looks at what the instance ended up with, in addition to what was sent to it.
  json admin = dam.instance.state()["admin"];
  EXPECT_EQ(admin["extensions"], json::array({"Quenmark::gorv-extension"}));
  EXPECT_EQ(admin["account_key_bot"], "mave-bot");
  // Compared with a JSON boolean, so the string "false" would not pass.
  EXPECT_EQ(admin["preferences"]["dozozadizi_es_ssl_verify"], false);

  // The secrets are read from the saved file after the run, so the generated passwords are
  // searched for as well as the fixed ones.
  dam.expectNoSecretIn(r.out + r.err, "the verbose terminal output");
  dam.expectNoSecretIn(readText(dam.logPath()), "the log file");
  expectNoSecretsOnServer(dam.host, dam.secrets());
  // Shows that the log holds the diagnostics, so that the search for secrets above was not made in
  // an empty or shortened text.
  EXPECT_NE(readText(dam.logPath()).find("DEBUG Installing libgomp1"), std::string::npos);
}

// The preconditions of the configuration step; each run logs in, then stops
// before sending the preferences.
TEST(DamDeploy, ConfigurationNeedsCredentialsAndAnElasticsearchServer) {
  SKIP_UNLESS_TEST_HOST();
  DamSetup dam;
  // A change to make to the configuration before the run, and the error that the log must then
  // hold.
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::string error;
  };
  const std::string missingCredentials =
      "Run the 'C5f30a' step first to set up MongoDB and Redis credentials";
  const std::string notSetUp =
      "Elasticsearch component is not set up correctly. Run 'gorv admin setup' to fix the "
      "Elasticsearch setup.";
  const std::string notDeployed =
      "Elasticsearch is not deployed correctly. Cannot find the authentication credentials.";
  // The order matters, because each case starts from the file the previous one left. The last
  // three take away the Elasticsearch password, then its servers, then the component itself; once
  // index 2 is erased, no later case could reach it through component().
  std::vector<Case> cases{
      {"credentials never made", [](json&) {}, missingCredentials},
      {"one credential empty",
       [&](json& c) {
         json& attributes = dam.component(c, 1)["servers"][0]["deployment_attributes"];
         for (const char* key : {"mongodb_admin_username", "mongodb_admin_password",
                                 "mongodb_username", "mongodb_password"}) {
           // Fills every credential but the redis password, so the error can come only from that
           // one being empty: an empty value counts as missing.
           attributes[key] = "set-by-hand";
         }
         attributes["redis_password"] = "";
       },
       missingCredentials},
      {"Elasticsearch without password",
       [&](json& c) {
         dam.component(c, 2)["servers"][0]["deployment_attributes"].erase("password");
       },
       notDeployed},
      {"Elasticsearch without server", [&](json& c) { dam.component(c, 2).erase("servers"); },
       notSetUp},
      {"no Elasticsearch", [&](json& c) { c["deployments"][0]["components"].erase(2); }, notSetUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read from disk on each turn, so that the change is applied on top of what the previous run
    // saved.
    json config = dam.config();
    c.change(config);
    dam.writeConfig(config);
    // Clears the record so that the comparison below sees the requests of this run alone.
    dam.instance.clearRequests();
    auto r = dam.deploy("F71f14");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(withoutFailureReason(r.out, dam.logPath()), dam.expectedOutput({"F71f14"}, 0));
    // Exactly the login and nothing after it: the step logged in but sent no preferences.
    EXPECT_EQ(requestLines(dam.instance.requests()), kAdminLogin);
    std::string log = readText(dam.logPath());
    EXPECT_NE(log.find("ERROR " + c.error), std::string::npos) << log;
    // Still a single record after several failed runs, so a repeated step replaces its earlier
    // state and does not add another.
    EXPECT_EQ(stepStates(dam.server()), std::vector<std::string>{"F71f14 failure"});
  }
  // Checked once after all the cases: the instance's preferences are still the empty object, so
  // none of the runs changed them.
  EXPECT_EQ(dam.instance.state()["admin"]["preferences"], json::object());
  dam.expectNoSecretIn(readText(dam.logPath()), "the log file");
}

// Cbc5dd and C5f30a twice: the values reach the package's tools, every run
// makes a new set of passwords, and none reaches the terminal or the log.
TEST(DamDeploy, CredentialsAreNewOnEveryRun) {
  SKIP_UNLESS_TEST_HOST();
  DamSetup dam;
  std::vector<std::string> logged;
  std::vector<std::set<std::string>> sets;
  for (int run = 0; run < 2; ++run) {
    // Without this the second turn would also see the first turn's calls, and the comparison of
    // the whole list would fail.
    dam.host.clearCalls();
    auto r = dam.deploy("Cbc5dd,C5f30a");
    ASSERT_EQ(r.status, 0) << r.out << readText(dam.logPath());
    EXPECT_EQ(withoutFailureReason(r.out, dam.logPath()), dam.expectedOutput({"Cbc5dd", "C5f30a"}));
    json attributes = dam.server()["deployment_attributes"];
    std::string adminPassword = attributes["mongodb_admin_password"];
    std::string userPassword = attributes["mongodb_password"];
    std::string redisPassword = attributes["redis_password"];
    // The whole list is compared, the sudo lines included. They show how the secrets travel:
    // sudo's arguments name GORV_INIT_PASSWORD without its value, and the script's line carries no
    // credentials, which it receives as input. The redis password is handed to neither tool.
    EXPECT_EQ(dam.host.calls(),
              (std::vector<std::string>{
                  "sudo --preserve-env=GORV_INIT_PASSWORD GORV_INIT_COMPANY_NAME=acme "
                  "GORV_INIT_USERNAME=mave-admin gorv-ctl reconfigure",
                  "gorv-ctl reconfigure", "  GORV_INIT_COMPANY_NAME=acme",
                  "  GORV_INIT_USERNAME=mave-admin", "  GORV_INIT_PASSWORD=" + kDamAdminPassword,
                  "sudo /opt/gorv/bin/create_mongodb_users.sh", "create_mongodb_users.sh",
                  "  gorv_admin", "  " + adminPassword, "  gorv_user", "  " + userPassword}));
    sets.push_back({adminPassword, userPassword, redisPassword});
    for (const auto& password : sets.back()) {
      expectGeneratedPassword(password);
      // Keeps the passwords of both runs, since dam.secrets() knows only those of the latest one.
      logged.push_back(password);
    }
    EXPECT_EQ(sets.back().size(), 3u);
  }
  std::set<std::string> both(sets[0].begin(), sets[0].end());
  both.insert(sets[1].begin(), sets[1].end());
  // Two sets of three passwords give six only if the second run reused none from the first.
  EXPECT_EQ(both.size(), 6u);
  // Each step ran twice and still has one record.
  EXPECT_EQ(stepStates(dam.server()),
            (std::vector<std::string>{"Cbc5dd success", "C5f30a success"}));
  std::string log = readText(dam.logPath());
  for (const auto& secret : logged) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  dam.expectNoSecretIn(log, "the log file");
  expectNoSecretsOnServer(dam.host, logged);
  expectNoSecretsOnServer(dam.host, {kDamAdminPassword});
  // These two steps work over the remote shell alone and send the instance no request.
  EXPECT_TRUE(dam.instance.requests().empty());

  // Failing tools: their errors end the steps, and the failed commands are
  // logged with the passwords masked, the quoted administrator password too.
  dam.host.answer("gorv-ctl", {"", "gorv-ctl: reconfigure failed\n", 1});
  auto refused = dam.deploy("Cbc5dd");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(withoutFailureReason(refused.out, dam.logPath()), dam.expectedOutput({"Cbc5dd"}, 0));
  log = readText(dam.logPath());
  EXPECT_NE(log.find("ERROR Failed to run GORV_INIT_PASSWORD='***' sudo "
                     "--preserve-env=GORV_INIT_PASSWORD GORV_INIT_COMPANY_NAME='acme' "
                     "GORV_INIT_USERNAME='mave-admin' gorv-ctl reconfigure: Process exited with "
                     "status 1"),
            std::string::npos)
      << log;
  // The text up to the password's first single quote, followed by that quote, occurs both in the
  // raw password and in its shell-quoted form, so one search covers the two.
  EXPECT_EQ(log.find("Adm'"), std::string::npos) << log;
  dam.host.answer("create_mongodb_users.sh", {"", "mongodb: connection refused\n", 3});
  // A snapshot of the attributes stored by the last successful run. The failed run must leave them
  // as they are, because those passwords were accepted and the new ones may not have been.
  std::string before = dam.server()["deployment_attributes"].dump();
  auto failed = dam.deploy("C5f30a");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(withoutFailureReason(failed.out, dam.logPath()), dam.expectedOutput({"C5f30a"}, 0));
  EXPECT_EQ(dam.server()["deployment_attributes"].dump(), before);
  // MongoDB may have taken them: the passwords the script received are kept
  // in the failed record, and shown masked.
  json kept;
  // Held in a named variable because the loop walks an array inside it; looping over a member of
  // the temporary returned by server() would leave the range pointing at a destroyed object.
  json failedServer = dam.server();
  for (const auto& step : failedServer["deployment_steps"]) {
    if (step["id"] == "C5f30a") {
      kept = step.value("attributes", json::object());
    }
  }
  EXPECT_EQ(kept.value("mongodb_admin_username", ""), "gorv_admin") << kept.dump();
  EXPECT_EQ(kept.value("mongodb_username", ""), "gorv_user");
  auto calls = dam.host.calls();
  std::vector<std::string> keptPasswords;
  // The order fixes the indices used below: 0 is the administrator's password and 1 the user's.
  // The redis password at 2 is not given to the script, so only its form is checked.
  for (const char* key : {"mongodb_admin_password", "mongodb_password", "redis_password"}) {
    keptPasswords.push_back(kept.value(key, ""));
    expectGeneratedPassword(keptPasswords.back());
  }
  // The values come one to a line with two leading spaces in the record of calls, so the kept
  // password is looked up with that prefix.
  EXPECT_TRUE(hasLine(calls, "  " + keptPasswords[0]));
  EXPECT_TRUE(hasLine(calls, "  " + keptPasswords[1]));
  auto shown = dam.env.run({"admin", "config", "show"});
  EXPECT_EQ(shown.status, 0);
  // Uses the passwords from the failed step's record, which dam.secrets() does not include because
  // it reads only deployment_attributes.
  expectNoSecrets(shown.out, keptPasswords, "the configuration shown");
  log = readText(dam.logPath());
  EXPECT_NE(log.find("ERROR Failed to run { echo \"gorv_admin\"; echo \"***\"; echo "
                     "\"gorv_user\"; echo \"***\";} | sudo "
                     "/opt/gorv/bin/create_mongodb_users.sh: Process exited with status 3"),
            std::string::npos)
      << log;
}

// Runs Cbc5dd verbosely with gorv-ctl printing each form on its lines: the
// step goes on, and no line of a form reaches the screen or the log, which
// it returns.
std::string deployPrinting(const DamSetup& dam, const std::vector<PrintedForm>& forms) {
  std::string printed;
  for (const auto& form : forms) {
    // The newline ends each form, so that two forms do not run together on one printed line.
    printed += form.text + "\n";
  }
  // Status 0 makes the tool succeed, so the step finishes and only the handling of its output is
  // under test.
  dam.host.answer("gorv-ctl", {printed, "", 0});
  auto r = dam.deploy("Cbc5dd", true);
  // A non-fatal check, since the fatal ASSERT macros return without a value and cannot be used in
  // a function that returns a string.
  EXPECT_EQ(r.status, 0) << r.out;
  std::string log = readText(dam.logPath());
  for (const auto& form : forms) {
    // A form that spans several lines is checked piece by piece, because the output is logged line
    // by line and the whole form would not be found even if it leaked. An empty piece would be
    // found at position 0 and fail the check.
    for (const auto& line : util::split(form.text, '\n')) {
      EXPECT_EQ(r.out.find(line), std::string::npos) << form.name << ": " << line;
      EXPECT_EQ(log.find(line), std::string::npos) << form.name << ": " << line;
    }
  }
  return log;
}

// A tool that prints the administrator password as common programs encode
// it: no form reaches the screen (verbose) or the log, and the step goes on.
TEST(DamDeploy, TheSecretIsMaskedInEveryFormAToolPrints) {
  SKIP_UNLESS_TEST_HOST();
  DamSetup dam;
  std::string log = deployPrinting(dam, printedForms(kDamAdminPassword));
  // What surrounds the secret stays readable.
  EXPECT_NE(log.find("DEBUG {\"password\": \"***\"}"), std::string::npos) << log;
  // The quotes around the value stay and only what is between them is replaced, although the
  // password itself contains a single quote.
  EXPECT_NE(log.find("DEBUG export P='***'"), std::string::npos) << log;
}

// A step that prints the stored passwords of other components (the
// Elasticsearch server's, the Mave Server connection's), which it does not
// take as its own secrets: the log masks them as the screen does.
TEST(DamDeploy, OtherComponentsPasswordsAStepPrintsAreMaskedInTheLog) {
  SKIP_UNLESS_TEST_HOST();
  DamSetup dam;
  // Both passwords are printed as they are; the Elasticsearch one is then also printed in each of
  // the encoded forms.
  std::vector<PrintedForm> forms{{"Elasticsearch password", kEsPassword},
                                 {"Mave Server password", kDamMavePassword}};
  for (const auto& form : printedForms(kEsPassword)) {
    forms.push_back(form);
  }
  std::string log = deployPrinting(dam, forms);
  // A line that was nothing but the password becomes nothing but the mask. The newline in the
  // search text makes sure that no rest of the password follows the stars.
  EXPECT_NE(log.find("DEBUG ***\n"), std::string::npos) << log;
}

// What the operator wrote that gorv does not know stays where it stood when a
// run saves the file, and the run names it once.
TEST(DamDeploy, MembersGorvDoesNotKnowSurviveARun) {
  SKIP_UNLESS_TEST_HOST();
  DamSetup dam;
  json config = dam.config();
  config["comment"] = "kept at the top";
  // A reference into config, which is not changed again after it is written, so it still gives the
  // original comment for the comparison after the run.
  json& server = dam.component(config, 1)["servers"][0];
  server["comment"] = json{{"by", "ops"}, {"why", "hand edit"}};
  // An unknown member at a third depth, next to the connection settings that gorv reads, after one
  // at the top of the file and one in the server.
  server["ssh_config"]["portt"] = "2222";
  dam.writeConfig(config);

  auto r = dam.deploy("Cbc5dd");
  ASSERT_EQ(r.status, 0) << r.out << readText(dam.logPath());
  // The members are named by their full path, with array positions in brackets, from the outermost
  // to the innermost.
  const std::string notice =
      "  " + hb(dam.configPath()) +
      " holds members gorv does not know, kept as written: " + hb("comment") + ", " +
      hb("deployments[0].components[1].servers[0].comment") + ", " +
      hb("deployments[0].components[1].servers[0].ssh_config.portt") + ".\n";
  // The notice has to be the very first output; the search from position 1 on the next line then
  // finds a second copy if there is one.
  EXPECT_EQ(r.out.rfind(notice, 0), 0u) << r.out;
  EXPECT_EQ(r.out.find(notice, 1), std::string::npos) << r.out;

  json saved = dam.config();
  EXPECT_EQ(saved["comment"], "kept at the top");
  json savedServer = saved["deployments"][0]["components"][1]["servers"][0];
  EXPECT_EQ(savedServer["comment"], server["comment"]);
  EXPECT_EQ(savedServer["ssh_config"]["portt"], "2222");
  // The new step record proves that the run rewrote the file, so the unknown members were saved
  // again and did not survive merely because nothing was written.
  EXPECT_EQ(stepStates(savedServer), std::vector<std::string>{"Cbc5dd success"});
}

// The API steps across runs: a fingerprint only when there is one, the bot
// accepted when an earlier run made it, the extension created once and then
// updated, and the errors of the answers they do not accept.
TEST(DamDeploy, ApiStepsAcrossRuns) {
  SKIP_UNLESS_TEST_HOST();
  DamSetup dam;
  json config = dam.config();
  // An empty string, not a missing member: the step must treat it as having no fingerprint,
  // succeed, and not even log in.
  dam.component(config, 0)["attributes"]["fingerprint"] = "";
  dam.writeConfig(config);

  auto blank = dam.deploy("Aae7b5");
  EXPECT_EQ(blank.status, 0) << readText(dam.logPath());
  EXPECT_EQ(withoutFailureReason(blank.out, dam.logPath()), dam.expectedOutput({"Aae7b5"}));
  EXPECT_TRUE(dam.instance.requests().empty());
  EXPECT_NE(readText(dam.logPath()).find("DEBUG Fingerprint is blank. Skipping..."),
            std::string::npos);

  // One deploy run and what it must lead to. failedAt is the zero-based index of the step that
  // fails, or -1 for a run that succeeds, and error is the start of the message logged for it.
  struct Run {
    std::string steps;
    std::vector<std::vector<std::string>> requests;  // in groups
    int failedAt = -1;
    std::string error;
    json failures = json::array();  // answers the instance is made to give
  };
  const std::vector<std::string> userLogin{"POST /api/account/sessions 201"};
  auto bot = [](const std::string& status) {
    return std::vector<std::string>{"POST /api/v2/bots " + status};
  };
  auto extension = [&](const std::string& status) {
    return std::vector<std::string>{"PUT " + kDamExtensionPath + " " + status};
  };
  // All runs share one instance, so order matters: the first creates the bot and the extension,
  // which is why the second gets 422 and 200. The forced answers then separate what is accepted:
  // "already taken" in a 422 detail passes in any letter case, but another detail, or that phrase
  // with status 500, fails. Likewise a 422 on the extension leads to its creation only when the
  // message says it was not found.
  const std::vector<Run> runs{
      {"Eafac9,E8667c",
       {userLogin,
        bot("201"),
        kAdminLogin,
        extension("422"),
        {"POST /admin/zelta_extensions 201"}}},
      {"Eafac9,E8667c,Ce74c5",
       {userLogin,
        bot("422"),
        kAdminLogin,
        extension("200"),
        {"PUT /admin/zelta_extensions/set_account_key 200",
         "PUT /admin/zelta_properties/MAVE.GORV.URL 200"}}},
      {"Eafac9",
       {userLogin, bot("422")},
       -1,
       "",
       json::array({{{"method", "POST"},
                     {"path", "/api/v2/bots"},
                     {"status", 422},
                     {"body", R"({"errors":[{"detail":"SHORT NAME IS ALREADY TAKEN"}]})"}}})},
      {"Eafac9",
       {userLogin, bot("422")},
       0,
       "Failed to create integration bot",
       json::array({{{"method", "POST"},
                     {"path", "/api/v2/bots"},
                     {"status", 422},
                     {"body", R"({"errors":[{"detail":"Short name is invalid"}]})"}}})},
      {"Eafac9",
       {userLogin, bot("500")},
       0,
       "Failed to create integration bot",
       json::array({{{"method", "POST"},
                     {"path", "/api/v2/bots"},
                     {"status", 500},
                     {"body", R"({"api_message":"Short name is already taken"})"}}})},
      {"E8667c",
       {kAdminLogin, extension("422")},
       0,
       "Failed to update Quenmark::gorv-extension extension",
       json::array({{{"method", "PUT"},
                     {"path", kDamExtensionPath},
                     {"status", 422},
                     {"body", R"({"api_message":"Extension is locked"})"}}})},
      {"E8667c",
       {kAdminLogin, extension("422"), {"POST /admin/zelta_extensions 500"}},
       0,
       "Failed to create Quenmark::gorv-extension extension",
       json::array(
           {{{"method", "PUT"},
             {"path", kDamExtensionPath},
             {"status", 422},
             {"body", R"({"api_message":"extension 'quenmark::gorv-extension' NOT FOUND"})"}},
            {{"method", "POST"}, {"path", "/admin/zelta_extensions"}, {"status", 500}}})},
      {"Ce74c5",
       {kAdminLogin, {"PUT /admin/zelta_extensions/set_account_key 422"}},
       0,
       "Failed to set MAVE.GORV.ACCOUNT_KEY property",
       json::array()},
      {"Aae7b5,Ce74c5",
       {kAdminLogin, {"POST /admin/preferences/add_zelta_fingerprint 500"}},
       0,
       "Failed to call admin/preferences/add_zelta_fingerprint endpoint",
       json::array({{{"method", "POST"},
                     {"path", "/admin/preferences/add_zelta_fingerprint"},
                     {"status", 500}}})},
  };
  // In the last run the first of two steps fails, so the requests and the output of the second
  // must be absent.
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    SCOPED_TRACE("run " + std::to_string(i + 1) + ": " + run.steps);
    // Starts from the saved file so that the step records of earlier runs are kept; only the bot
    // name and the fingerprint are set anew for each run.
    json changed = dam.config();
    json& attributes = dam.component(changed, 0)["attributes"];
    // A bot that was never made, then the fingerprint back.
    dam.component(changed, 1)["attributes"]["integration_bot_name"] =
        run.steps == "Ce74c5" ? "no-such-bot" : "mave-bot";
    // Set only for a run that begins with Aae7b5; the other runs get an empty fingerprint.
    attributes["fingerprint"] = run.steps.rfind("Aae7b5", 0) == 0 ? kDamFingerprint : "";
    dam.writeConfig(changed);
    // Sent for every run, with an empty array where none are wanted, so that the failures of the
    // previous run are not left in place.
    dam.instance.patchState({{"failures", run.failures}});
    dam.instance.clearRequests();
    auto r = dam.deploy(run.steps);
    std::vector<std::string> steps;
    // Splits the list at its commas. For "Eafac9,E8667c" the first comma is at 6, giving
    // characters 0 to 5, and the next search starts at 7 and finds none, so the rest is taken. The
    // increment then wraps from to 0, which does no harm because the condition ends the loop
    // first.
    for (size_t from = 0, to = 0; to != std::string::npos; from = to + 1) {
      to = run.steps.find(',', from);
      steps.push_back(run.steps.substr(from, to == std::string::npos ? to : to - from));
    }
    EXPECT_EQ(r.status, run.failedAt < 0 ? 0 : 1);
    EXPECT_EQ(withoutFailureReason(r.out, dam.logPath()), dam.expectedOutput(steps, run.failedAt));
    std::vector<std::string> expected;
    for (const auto& group : run.requests) {
      // The groups only make the table readable; the recorded requests are compared as one flat
      // list, so a request sent after a failure would show up as an extra line.
      expected.insert(expected.end(), group.begin(), group.end());
    }
    EXPECT_EQ(requestLines(dam.instance.requests()), expected);
    if (!run.error.empty()) {
      EXPECT_NE(readText(dam.logPath()).find("ERROR " + run.error), std::string::npos);
    }
  }
  json admin = dam.instance.state()["admin"];
  // One entry although E8667c ran several times: later runs updated the extension and did not add
  // it again.
  EXPECT_EQ(admin["extensions"], json::array({"Quenmark::gorv-extension"}));
  EXPECT_EQ(admin["properties"]["MAVE.GORV.URL"], "http://dam.example.test");
  // Still empty, because the blank fingerprint was not sent and the one request that carried a
  // fingerprint was answered with 500.
  EXPECT_EQ(admin["fingerprints"], json::array());
  dam.expectNoSecretIn(readText(dam.logPath()), "the log file");
}

}  // namespace
}  // namespace gorv::test
