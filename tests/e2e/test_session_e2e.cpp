// Setup, login, logout and the session commands against the stand-in server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "support/gorv.hpp"
#include "support/pty.hpp"
#include "support/stand_in.hpp"

namespace gorv::test {
namespace {

using nlohmann::json;

// Runs the gorv program as a child process against an in-process server and checks exit status,
// exact output, the files left under .gorv/cli and the requests that arrived. GoogleTest builds a
// new fixture for each test, so each one starts with its own server and its own home. Most tests
// call setup first, because the commands they try need a configuration and a stored session, and
// then read the key store or the request log. Prompts are driven through a pseudo-terminal, while
// env.run covers the runs that must finish without one.
class SessionE2E : public ::testing::Test {
 protected:
  // Gives every answer as a flag, so no prompt opens. The company is fixed to acme and the status
  // is left to the caller, which lets the same helper serve the runs that must fail.
  ProcessResult setup(const std::string& user = "alice",
                      const std::string& password = "alice-pass-1") {
    return env.run({"setup", "-i", server.url(), "-c", "acme", "-u", user, "-p", password});
  }
  // json::parse throws on damaged text, so tests that break the file on purpose compare its raw
  // text instead.
  json store() const { return json::parse(readText(env.path(".gorv/cli/api_keys.json"))); }
  // Both method and path must match exactly, so counting the deletion of a key needs its uuid in
  // the path. Each comparison adds 0 or 1.
  int countRequests(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : server.requests()) {
      n += r["method"] == method && r["path"] == path;
    }
    return n;
  }

  StandIn server;
  GorvEnv env;
};

TEST_F(SessionE2E, SetupWithAllFlagsAsksNothingAndStoresTheSession) {
  auto r = setup();
  ASSERT_EQ(r.status, 0) << r.out;
  std::string cli = env.path(".gorv/cli");
  EXPECT_EQ(r.out, "  Setting up " + hb("gorv-cli") + ".\n" + "  Input details of your " +
                       hb("Gorvane") + " installation.\n" +
                       successLine(hb("gorv-cli") + " is set up for " + hb(cli) + ".") + "  Run " +
                       hb("gorv config edit --global") +
                       " to edit the global configuration file.\n");
  // Compared as text and not as parsed JSON, which fixes the two-space indent, the key order and
  // the missing newline at the end.
  EXPECT_EQ(readText(cli + "/config.json"),
            "{\n  \"instances\": [\n    {\n      \"companies\": [\n        {\n          "
            "\"shortname\": \"acme\",\n          \"users\": [\n            {\n              "
            "\"shortname\": \"alice\"\n            }\n          ]\n        }\n      ],\n      "
            "\"url\": \"" +
                server.url() + "\"\n    }\n  ]\n}");

  // The raw text is kept beside the parsed form: the parsed form yields the values that differ
  // between runs, the text proves the layout.
  std::string text = readText(cli + "/api_keys.json");
  json sessions = json::parse(text);
  ASSERT_EQ(sessions.size(), 1u);
  std::string cipher = sessions[0]["api_key"]["key"];
  std::string uuid = sessions[0]["api_key"]["uuid"];
  // The uuid and key just read are put back into the expected text, so everything around them is
  // fixed. The keys are not in alphabetical order, the order a plain nlohmann::json object would
  // write, so a writer that used one would fail here.
  EXPECT_EQ(text, "[\n  {\n    \"instance\": \"" + server.url() +
                      "\",\n    \"company\": \"acme\",\n    \"user\": \"alice\",\n    "
                      "\"api_key\": {\n      \"uuid\": \"" +
                      uuid + "\",\n      \"key\": \"" + cipher +
                      "\"\n    },\n    \"CsrfToken\": \"\"\n  }\n]");
  EXPECT_EQ(cipher.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((cli + "/api_keys.json").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode; 0600 leaves reading and writing to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // alice had no key for gorv: one was created.
  EXPECT_EQ(countRequests("POST", "/api/account/api_keys"), 1);

  // The stored key authenticates later commands.
  auto list = env.run({"session", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "\tLogged in as " + hb("alice") + " to " + hb(server.url() + "/acme") + ".\n");

  // A second setup in the same home must stop with an error, even with the same valid answers.
  auto again = setup();
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, errorLine("Already set up under " + hb(cli) + "."));
}

TEST_F(SessionE2E, SetupReusesTheServersKeyAndRefusesWrongPasswords) {
  // The failed attempt comes first on purpose: had it left a configuration behind, the next setup
  // would end with "Already set up".
  auto wrong = setup("bob", "nope");
  EXPECT_EQ(wrong.status, 1);
  // The server's reason follows the failure line.
  EXPECT_NE(wrong.out.find(errorLine("Failed to set up while logging into Gorvane instance.") +
                           "  Invalid company, login or password.\n"),
            std::string::npos)
      << wrong.out;
  EXPECT_FALSE(std::filesystem::exists(env.path(".gorv/cli/config.json")));

  auto r = setup("bob", "bob-pass-2");
  ASSERT_EQ(r.status, 0) << r.out;
  // bob already has a key on the server, so setup must store that one, recognised by its fixed
  // uuid. For alice the same command creates a key with one POST; here the count stays at 0.
  EXPECT_EQ(store()[0]["api_key"]["uuid"], "0b5e7a52-64c1-4c1e-9a55-0c0000000001");
  EXPECT_EQ(countRequests("POST", "/api/account/api_keys"), 0);
}

TEST_F(SessionE2E, SetupWithoutLoginNeverAsksForThePassword) {
  // A password is passed although --no-login is given. The empty request log below shows that it
  // is not even sent, and only the configuration is written, not the key store.
  auto r = env.run(
      {"setup", "--no-login", "-i", server.url(), "-c", "acme", "-u", "alice", "-p", "ignored"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(env.path(".gorv/cli/config.json")));
  EXPECT_FALSE(std::filesystem::exists(env.path(".gorv/cli/api_keys.json")));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SessionE2E, SetupAsksThroughTheTerminal) {
  PtySession pty(gorvBinary(), {"setup"}, env.home(), env.env());
  ASSERT_TRUE(pty.expect("Instance URL"));
  // An empty answer is turned down and the same question stays open, so the URL can be typed right
  // after the message.
  pty.send(PtySession::Enter);
  ASSERT_TRUE(pty.expect("Value is required"));
  pty.send(server.url() + PtySession::Enter);
  ASSERT_TRUE(pty.expect("Company ID"));
  pty.send(std::string("acme") + PtySession::Enter);
  ASSERT_TRUE(pty.expect("User ID"));
  pty.send(std::string("alice") + PtySession::Enter);
  ASSERT_TRUE(pty.expect("Password"));
  pty.send(std::string("alice-pass-1") + PtySession::Enter);
  ASSERT_TRUE(pty.expect("is set up for"));
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  // The search covers the whole terminal output, so an echo at any point of the dialogue is found.
  EXPECT_EQ(pty.output().find("alice-pass-1"), std::string::npos) << "password echoed";
  EXPECT_EQ(store()[0]["user"], "alice");
}

// Answers pasted in one go are not thrown away when the next question opens.
TEST_F(SessionE2E, SetupKeepsAnswersTypedAhead) {
  PtySession pty(gorvBinary(), {"setup"}, env.home(), env.env());
  ASSERT_TRUE(pty.expect("Instance URL"));
  // All four answers go out in one write, with only the first question on screen. The carriage
  // return is what the Enter key sends, so each one ends an answer.
  pty.send(server.url() + "\racme\ralice\ralice-pass-1\r");
  ASSERT_TRUE(pty.expect("is set up for")) << pty.output();
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  EXPECT_EQ(store()[0]["user"], "alice");
}

// A URL typed with trailing slashes is stored and used without them.
TEST_F(SessionE2E, InstanceUrlsLoseTrailingSlashes) {
  auto r = env.run(
      {"setup", "-i", server.url() + "//", "-c", "acme", "-u", "alice", "-p", "alice-pass-1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(store()[0]["instance"], server.url());
  auto config = json::parse(readText(env.path(".gorv/cli/config.json")));
  EXPECT_EQ(config["instances"][0]["url"], server.url());
  for (const auto& request : server.requests()) {
    // rfind with position 0 can only match at the start, so this is a prefix test: "//api/x" gives
    // 0 and fails, "/api//x" gives npos and passes. A kept trailing slash joined to a request path
    // would show up as such a prefix.
    EXPECT_EQ(request["path"].get<std::string>().rfind("//", 0), std::string::npos)
        << request["path"];
  }

  // The same instance, however it is typed.
  auto login =
      env.run({"login", "-i", server.url() + "/", "-c", "acme", "-u", "bob", "-p", "bob-pass-2"});
  // The refusal proves the match: with one slash at the end, the URL must still be found equal to
  // the stored one, or bob would be logged in next to alice.
  EXPECT_EQ(login.status, 1);
  EXPECT_EQ(login.out,
            errorLine("You are already logged in as " + hb("alice") + ". Please log out first."));
}

// Credentials in an instance URL would be stored in clear: such a URL is
// refused before anything is sent or stored.
TEST_F(SessionE2E, InstanceUrlsWithCredentialsAreRefused) {
  // hostPort leaves out the scheme, so the credentials can be put between it and the host.
  std::string withUser = "http://bob:secret@" + server.hostPort();
  const std::string refusal =
      errorLine("The instance URL must not contain a user name or password.");
  auto setupRun =
      env.run({"setup", "-i", withUser, "-c", "acme", "-u", "alice", "-p", "alice-pass-1"});
  EXPECT_EQ(setupRun.status, 1);
  // The refusal must be the last output and follow the introduction directly, with no other
  // message between them.
  EXPECT_TRUE(setupRun.out.ends_with("installation.\n" + refusal)) << setupRun.out;
  // A user name without a password is refused as well, and --no-login does not skip the check.
  auto noLogin = env.run({"setup", "--no-login", "-i", "https://token@" + server.hostPort() + "/",
                          "-c", "acme", "-u", "alice"});
  EXPECT_EQ(noLogin.status, 1);
  EXPECT_TRUE(noLogin.out.ends_with("installation.\n" + refusal)) << noLogin.out;
  EXPECT_FALSE(std::filesystem::exists(env.path(".gorv/cli/config.json")));
  // Covers both runs above, and has to stand before the successful setup below, which does send
  // requests.
  EXPECT_TRUE(server.requests().empty());

  // Only the instance is left out, so it is the one question asked. A typed URL goes through the
  // same check as the flag, but ends the run with 1 instead of asking again as an empty answer
  // does.
  PtySession typed(gorvBinary(), {"setup", "-c", "acme", "-u", "alice", "-p", "alice-pass-1"},
                   env.home(), env.env());
  ASSERT_TRUE(typed.expect("Instance URL"));
  typed.send(withUser + PtySession::Enter);
  EXPECT_EQ(typed.wait(), 1);
  EXPECT_NE(typed.output().find("must not contain a user name or password"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(env.path(".gorv/cli/config.json")));

  // The refused attempts stored nothing, so setup still works here; login is then tried with an
  // existing configuration and must leave both files free of the password.
  ASSERT_EQ(setup().status, 0);
  auto login = env.run({"login", "-i", withUser, "-c", "acme", "-u", "bob", "-p", "bob-pass-2"});
  EXPECT_EQ(login.status, 1);
  EXPECT_EQ(login.out, refusal);
  EXPECT_EQ(readText(env.path(".gorv/cli/api_keys.json")).find("secret"), std::string::npos);
  EXPECT_EQ(readText(env.path(".gorv/cli/config.json")).find("secret"), std::string::npos);
}

// Requests go over HTTP: a URL of another scheme is refused with the scheme
// named, before anything is sent or stored, where it used to become the host
// of an http:// URL.
TEST_F(SessionE2E, InstanceUrlsOfOtherSchemesAreRefused) {
  const std::string refusal = errorLine("The instance URL must start with http:// or https://.");
  for (const auto& [url, scheme] : std::vector<std::pair<std::string, std::string>>{
           {"ftp://x", "ftp"}, {"file:///etc", "file"}, {"ssh://" + server.hostPort(), "ssh"}}) {
    auto r = env.run({"setup", "-i", url, "-c", "acme", "-u", "alice", "-p", "alice-pass-1"});
    EXPECT_EQ(r.status, 1) << url;
    EXPECT_TRUE(r.out.ends_with("installation.\n" + refusal + "  Unsupported protocol scheme \"" +
                                scheme + "\".\n"))
        << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(env.path(".gorv/cli/config.json")));

  ASSERT_EQ(setup().status, 0);
  auto login = env.run({"login", "-i", "ftp://x", "-c", "acme", "-u", "bob", "-p", "bob-pass-2"});
  EXPECT_EQ(login.status, 1);
  EXPECT_EQ(login.out, refusal + "  Unsupported protocol scheme \"ftp\".\n");
  // Still the one session from setup: the refused login added nothing.
  EXPECT_EQ(store().size(), 1u);
}

// Company, user and password are missing and there is no terminal to ask on, so the run must end
// with an error instead of waiting for input.
TEST_F(SessionE2E, SetupWithoutTerminalFailsAtOnce) {
  auto r = env.run({"setup", "-i", server.url()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(errorLine("Failed to set up while reading user input.")), std::string::npos);
}

TEST_F(SessionE2E, SetupWithAnUnreachableServerFails) {
  // A server is started only to get an address and then stopped, so that nothing should be
  // listening there. The URL is copied before the stop.
  StandIn other;
  std::string url = other.url();
  other.stop();
  auto r = env.run({"setup", "-i", url, "-c", "acme", "-u", "alice", "-p", "x"});
  EXPECT_EQ(r.status, 1);
  // The cause on a notice line, without --verbose.
  EXPECT_NE(r.out.find(errorLine("Failed to set up while logging into Gorvane instance.") +
                       "  POST \"" + url + "/api/account/sessions\": Failed to connect to "),
            std::string::npos)
      << r.out;
  // Checked apart from the start of the message, because libcurl puts the host, port and elapsed
  // time between the two parts.
  EXPECT_NE(r.out.find("Couldn't connect to server\n"), std::string::npos) << r.out;
}

TEST_F(SessionE2E, LoginRefusesASecondSessionForTheSameCompany) {
  ASSERT_EQ(setup().status, 0);
  // bob's password is right, so the refusal comes from alice's session: an instance and company
  // pair holds one session, whoever the user is.
  auto r = env.run({"login", "-i", server.url(), "-c", "acme", "-u", "bob", "-p", "bob-pass-2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            errorLine("You are already logged in as " + hb("alice") + ". Please log out first."));
}

TEST_F(SessionE2E, LoginStoresNewDetailsAfterConfirmation) {
  ASSERT_EQ(setup().status, 0);
  // Kept to show at the end that the first login really changed the file; otherwise the unchanged
  // comparison after the second login would prove little.
  std::string configBefore = readText(env.path(".gorv/cli/config.json"));
  // New company: the details are new, and -y stores them without a question.
  auto r = env.run(
      {"login", "-y", "-i", server.url(), "-c", "globex", "-u", "carol", "-p", "carol-pass-3"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "  Logging into " + hb(server.url() + "/globex") + " as " + hb("carol") + ".\n" +
                       successLine("Session created successfully."));
  EXPECT_NE(readText(env.path(".gorv/cli/config.json")).find("\"shortname\": \"globex\""),
            std::string::npos);
  EXPECT_EQ(store().size(), 2u);

  // Logging out and in again with known details asks nothing and keeps the file.
  ASSERT_EQ(env.run({"logout", "-y", "-i", server.url(), "-c", "globex"}).status, 0);
  // Read after the logout, so the comparison below measures the second login alone.
  std::string configAfter = readText(env.path(".gorv/cli/config.json"));
  auto again =
      env.run({"login", "-i", server.url(), "-c", "globex", "-u", "carol", "-p", "carol-pass-3"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(readText(env.path(".gorv/cli/config.json")), configAfter);
  EXPECT_NE(configBefore, configAfter);
}

// Runs the command lines at the same time; their results in order.
std::vector<ProcessResult> runTogether(const GorvEnv& env,
                                       const std::vector<std::vector<std::string>>& commands) {
  // Sized before any thread starts: each thread writes its own element, so no lock is needed as
  // long as the vector does not grow.
  std::vector<ProcessResult> results(commands.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < commands.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because all threads are joined before the function returns.
    threads.emplace_back([&, i] { results[i] = env.run(commands[i]); });
  }
  // Destroying a thread that is still joinable ends the program, and the results are complete only
  // after the joins.
  for (auto& thread : threads) {
    thread.join();
  }
  return results;
}

TEST_F(SessionE2E, ConcurrentLoginsKeepEverySessionAndInstance) {
  StandIn second;
  // A lost update depends on timing, so the race is run three times, each in a fresh home.
  for (int round = 0; round < 3; ++round) {
    GorvEnv fresh;
    // Creates the configuration without a session, so all four logins below add to the key store
    // at once.
    ASSERT_EQ(
        fresh.run({"setup", "--no-login", "-i", server.url(), "-c", "acme", "-u", "alice"}).status,
        0);
    // Two servers times two companies gives four logins, one session for each pair. The
    // configuration already knows acme on the first server, so it has three pairs to gain while
    // the key store has four.
    std::vector<std::vector<std::string>> logins;
    for (const std::string& url : {server.url(), second.url()}) {
      logins.push_back(
          {"login", "-y", "-i", url, "-c", "acme", "-u", "alice", "-p", "alice-pass-1"});
      logins.push_back(
          {"login", "-y", "-i", url, "-c", "globex", "-u", "carol", "-p", "carol-pass-3"});
    }
    for (const auto& r : runTogether(fresh, logins)) {
      ASSERT_EQ(r.status, 0) << r.out;
    }
    auto sessions = json::parse(readText(fresh.path(".gorv/cli/api_keys.json")));
    // Sets, because the order in which the logins finish, and so the order in the file, may differ
    // from round to round.
    std::set<std::string> kept;
    for (const auto& session : sessions) {
      kept.insert(session["instance"].get<std::string>() + "/" +
                  session["company"].get<std::string>());
    }
    EXPECT_EQ(kept, (std::set<std::string>{server.url() + "/acme", server.url() + "/globex",
                                           second.url() + "/acme", second.url() + "/globex"}))
        << "round " << round;
    auto config = json::parse(readText(fresh.path(".gorv/cli/config.json")));
    std::set<std::string> configured;
    // The configuration nests companies under their instance; joining URL and company name gives
    // the same form as the sessions, so both files can be compared directly.
    for (const auto& instance : config["instances"]) {
      for (const auto& company : instance["companies"]) {
        configured.insert(instance["url"].get<std::string>() + "/" +
                          company["shortname"].get<std::string>());
      }
    }
    EXPECT_EQ(configured, kept) << "round " << round;
  }
}

TEST_F(SessionE2E, LoginAsksAndOffersConfiguredValues) {
  ASSERT_EQ(setup().status, 0);
  // Logging out removes the session but keeps the configuration, which is where the offered values
  // come from.
  ASSERT_EQ(env.run({"logout", "-y", "--all"}).status, 0);
  PtySession pty(gorvBinary(), {"login"}, env.home(), env.env());
  // The configured values are offered after "[custom]", the first of them focused.
  ASSERT_TRUE(pty.expect("Instance URL"));
  ASSERT_TRUE(pty.expect("[custom]"));
  ASSERT_TRUE(pty.expect(server.url()));
  // Enter alone takes the focused entry, here the stored URL, and not "[custom]" above it.
  pty.send(PtySession::Enter);
  ASSERT_TRUE(pty.expect("Company ID"));
  ASSERT_TRUE(pty.expect("acme"));
  pty.send(PtySession::Enter);
  ASSERT_TRUE(pty.expect("User ID"));
  ASSERT_TRUE(pty.expect("alice"));
  pty.send(PtySession::Enter);
  ASSERT_TRUE(pty.expect("Password"));
  pty.send(std::string("alice-pass-1") + PtySession::Enter);
  ASSERT_TRUE(pty.expect("Session created successfully."));
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  // All three details came from the configuration, so there is nothing new to store and no
  // question about it.
  EXPECT_EQ(pty.output().find("Do you want to store"), std::string::npos);
  EXPECT_EQ(store()[0]["user"], "alice");
}

TEST_F(SessionE2E, ListShowsShortAndLongFormsWithoutKeys) {
  ASSERT_EQ(setup().status, 0);
  std::string cipher = store()[0]["api_key"]["key"];
  auto longForm = env.run({"session", "list", "--long"});
  EXPECT_EQ(longForm.status, 0);
  EXPECT_EQ(longForm.out.find(cipher), std::string::npos);
  EXPECT_NE(longForm.out.find("\"user\": \"alice\""), std::string::npos);

  // In the text form a filter that matches nothing is an error with status 1; the JSON form treats
  // it differently.
  auto none = env.run({"session", "list", "-c", "globex"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, errorLine("No sessions found."));

  auto show = env.run({"session", "show"});
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(show.out, errorLine("Local working directory not found. Run " + hb("gorv init") +
                                " to create one."));
}

TEST_F(SessionE2E, ListJsonNamesTheSessionsAndNoSecret) {
  // bob's server key is in the fixture, so its plain text is known.
  const std::string bobKey = "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0";
  // bob is used because setup takes over his existing server key, so the search for its plain text
  // below looks for the key really in use.
  ASSERT_EQ(setup("bob", "bob-pass-2").status, 0);
  auto carol =
      env.run({"login", "-i", server.url(), "-c", "globex", "-u", "carol", "-p", "carol-pass-3"});
  ASSERT_EQ(carol.status, 0) << carol.out;
  json stored = store();
  ASSERT_EQ(stored.size(), 2u);

  auto r = env.run({"session", "list", "--json", "--long"});
  ASSERT_EQ(r.status, 0) << r.out;
  // An escape character would mean colour codes, which would make the output unreadable as JSON.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // Comparing the whole array rules out extra fields, even with --long, and fixes the order: the
  // session from setup first, then the later login. The order of keys inside an object does not
  // matter to this comparison.
  EXPECT_EQ(json::parse(r.out), json::array({{{"instance", server.url()},
                                              {"company", "acme"},
                                              {"user", "bob"},
                                              {"has_api_key", true}},
                                             {{"instance", server.url()},
                                              {"company", "globex"},
                                              {"user", "carol"},
                                              {"has_api_key", true}}}));
  std::vector<std::string> secrets = {bobKey, "bob-pass-2", "carol-pass-3"};
  // The stored form of each key and its uuid must stay hidden too, not just the plain key and the
  // passwords.
  for (const auto& session : stored) {
    secrets.push_back(session["api_key"]["key"]);
    secrets.push_back(session["api_key"]["uuid"]);
  }
  for (const auto& secret : secrets) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(r.out.find("CsrfToken"), std::string::npos);

  auto filtered = env.run({"session", "list", "--json", "-c", "globex"});
  ASSERT_EQ(json::parse(filtered.out).size(), 1u);
  EXPECT_EQ(json::parse(filtered.out)[0]["user"], "carol");

  // No match is an empty list, not a failure.
  auto none = env.run({"session", "list", "--json", "-u", "dave"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(json::parse(none.out), json::array());

  // A damaged store must not pass for an empty one: the result is status 1 and an error line, even
  // with --json.
  writeText(env.path(".gorv/cli/api_keys.json"), "{broken");
  auto broken = env.run({"session", "list", "--json"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, errorLine("Failed to find matching sessions."));
}

TEST_F(SessionE2E, LogoutRevokesTheKeyAndEmptiesTheStore) {
  ASSERT_EQ(setup().status, 0);
  // Read before the logout, which empties the store; the uuid is needed to find the DELETE request
  // afterwards.
  std::string uuid = store()[0]["api_key"]["uuid"];
  auto r = env.run({"logout", "--all", "-y"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "  You are about to delete the following sessions:\n\t" +
                       hb(server.url() + "/acme") + " (logged in as " + hb("alice") + ").\n" +
                       successLine("Session deleted successfully for " +
                                   hb(server.url() + "/acme") + "."));
  // The file stays in place and holds an empty array; it is not removed.
  EXPECT_EQ(readText(env.path(".gorv/cli/api_keys.json")), "[]");
  EXPECT_EQ(countRequests("DELETE", "/api/account/api_keys/" + uuid), 1);
}

TEST_F(SessionE2E, LogoutOfARevokedKeyStillRemovesTheSession) {
  ASSERT_EQ(setup().status, 0);
  std::string uuid = store()[0]["api_key"]["uuid"];
  // Revoke the key behind gorv's back: the server now answers 401.
  std::string account = server.login("acme", "alice", "alice-pass-1");
  // Sent straight to the server with a separate account login, so gorv's store still holds the key
  // that no longer works.
  auto revoked = server.send("DELETE", "/api/account/api_keys/" + uuid, "",
                             {{"Authorization", StandIn::authorization(account)}});
  ASSERT_LT(revoked.status, 300);
  auto r = env.run({"logout", "-y", "-i", server.url(), "-c", "acme"});
  // A key the server already rejects counts as gone, so the logout succeeds and the session is
  // removed. Otherwise it would block every new login for this company.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Session deleted successfully"), std::string::npos) << r.out;
  EXPECT_EQ(readText(env.path(".gorv/cli/api_keys.json")), "[]");
}

// A key revoked on the server (from another machine's logout, or by an
// administrator) is refused on every request; the failure says how to get a
// new one, which the login command alone would not (it refuses a second
// session for the company).
TEST_F(SessionE2E, ARevokedKeyTellsToLogOutAndInAgain) {
  ASSERT_EQ(setup().status, 0);
  // Only the server's state changes; the local session stays and looks valid until it is used.
  server.patchState({{"revoke_api_keys", "alice"}});
  std::string work = env.path("work");
  std::filesystem::create_directories(work);
  auto refused = env.run({"init", "-i", server.url(), "-c", "acme"}, work);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "  Initializing a local working directory.\n" +
                errorLine("Failed to initialize a manifest repository. Failed to list projects.") +
                "  Invalid or missing account key.\n"
                "  The server no longer accepts this session's key: run " +
                hb("gorv logout") + ", then " + hb("gorv login") + ".\n");

  // A wrong password is refused with the same status: no such advice there.
  ASSERT_EQ(env.run({"logout", "-y", "-i", server.url(), "-c", "acme"}).status, 0);
  auto wrong = env.run({"login", "-i", server.url(), "-c", "acme", "-u", "alice", "-p", "nope"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out.find("gorv logout"), std::string::npos) << wrong.out;

  // Following the advice gives a key the server takes.
  ASSERT_EQ(
      env.run({"login", "-i", server.url(), "-c", "acme", "-u", "alice", "-p", "alice-pass-1"})
          .status,
      0);
  // Only the key and project list failures are ruled out; how init ends otherwise is left open
  // here.
  auto again = env.run({"init", "-i", server.url(), "-c", "acme"}, work);
  EXPECT_EQ(again.out.find("Invalid or missing account key."), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("Failed to list projects."), std::string::npos) << again.out;
}

TEST_F(SessionE2E, LogoutKeepsTheSessionWhenTheServerIsGone) {
  ASSERT_EQ(setup().status, 0);
  std::string before = readText(env.path(".gorv/cli/api_keys.json"));
  server.stop();
  auto r = env.run({"logout", "--all", "-y"});
  // The status is 0 although the session could not be deleted: the failure is reported on its own
  // line for that session.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(
      r.out.find(errorLine("Failed to delete session for " + hb(server.url() + "/acme") + ".")),
      std::string::npos)
      << r.out;
  // Unlike a rejected key, an unreachable server says nothing about the key, so the session must
  // stay byte for byte and the logout can be tried again.
  EXPECT_EQ(readText(env.path(".gorv/cli/api_keys.json")), before);
}

TEST_F(SessionE2E, DamagedStoreIsReportedAndLeftAlone) {
  ASSERT_EQ(setup().status, 0);
  // Cut off in the middle of an object, so it cannot be parsed.
  writeText(env.path(".gorv/cli/api_keys.json"), "[{\"instance\": ");
  auto list = env.run({"session", "list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, errorLine("Failed to find matching sessions."));
  auto logout = env.run({"logout", "--all", "-y"});
  EXPECT_EQ(logout.status, 1);
  // The damaged text must survive as it is: writing an empty array here would drop whatever could
  // still be recovered from it.
  EXPECT_EQ(readText(env.path(".gorv/cli/api_keys.json")), "[{\"instance\": ");
}

TEST_F(SessionE2E, VerboseOutputShowsNoSecret) {
  auto r = env.run(
      {"setup", "-v", "-i", server.url(), "-c", "acme", "-u", "alice", "-p", "alice-pass-1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("URL: "), std::string::npos) << "verbose echo expected";
  EXPECT_EQ(r.out.find("alice-pass-1"), std::string::npos);
  std::string account = server.login("acme", "alice", "alice-pass-1");
  for (const auto& request : server.requests()) {
    // Requests without the header give an empty string, in which no quote is found, so they are
    // skipped.
    std::string auth = request["headers"].value("authorization", "");
    auto quote = auth.find('\'');
    if (quote != std::string::npos) {
      // Takes the text between the first and the last quote. For x'abc' the quotes are at 1 and 5,
      // so the length is 5 - 1 - 1 = 3 and the result is abc.
      std::string key = auth.substr(quote + 1, auth.rfind('\'') - quote - 1);
      EXPECT_EQ(r.out.find(key), std::string::npos) << "key shown: " << key;
    }
  }
  ASSERT_EQ(env.run({"logout", "-v", "-y", "--all"}).status, 0);
}

}  // namespace
}  // namespace gorv::test
