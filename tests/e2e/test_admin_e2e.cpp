// gorv admin: the configuration file, config show, list_steps, the lock on the
// file, and the setup editor driven through a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <re2/re2.h>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/gorv.hpp"
#include "support/pty.hpp"
#include "util/ansi.hpp"
#include "util/file_lock.hpp"
#include "util/strings.hpp"

namespace gorv::test {
namespace {

// Runs the built gorv binary as a child process and checks three things after each run: exit
// status, output, and the files left under the home directory of a GorvEnv. Most tests write
// admin_config.json first, then call env.run, which captures output without a terminal. The setup
// tests use Editor instead, which types keys into a pseudo-terminal and waits for each prompt. The
// configuration file and the log beside it are the state that successive runs share, so the order
// of writes and runs inside a test matters. Terminal output ends its lines with a carriage return
// and a line feed, captured output with a line feed alone.
const std::string NL = "\r\n";

// The tests and the binary must agree on this path: it lies under the home directory that env
// gives to the child. The log and the editor's unsaved copies are looked for in the same
// directory.
std::string adminFile(const GorvEnv& env) {
  return env.path(".gorv/cli/admin_config.json");
}

std::string fixture() {
  return readText(fixturesDir() + "/admin/admin_config.json");
}

// Only the first match is replaced. The function returns void because ASSERT_NE leaves by a plain
// return, and that return also keeps text.replace from being called with npos, which would throw.
// A failure here ends this helper only; the calling test goes on.
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// These values serve twice: none may appear in printed output, and each is swapped for asterisks
// to build the expected raw text. Every one must therefore stand in the fixture as a complete
// quoted value. A secret added to the fixture has to be added here too, or the expected raw text
// would keep it in clear.
const char* kFixtureSecrets[] = {"mave-super-secret", "dam-admin-secret", "key-pass-secret",
                                 "redis-secret"};

TEST(AdminE2E, CommandsBeforeSetupAndWithABadFile) {
  GorvEnv env;
  // Naming the vector type on the first entry is enough: the element type of the list is deduced
  // from it, and the other braced lists convert to it. Without it the loop would not compile.
  for (auto args : {std::vector<std::string>{"admin", "list_steps"},
                    {"admin", "config", "show"},
                    {"admin", "deploy"},
                    {"admin", "verify"}}) {
    auto r = env.run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.out, errorLine(hb("gorv-cli") + " admin configuration has not been set up. Run " +
                               hb("gorv admin setup") + " first."))
        << args[1];
  }
  // The bare command needs no configuration, so it succeeds where its subcommands fail.
  EXPECT_EQ(env.run({"admin"}).status, 0);

  // The reason is on the terminal: the parser's with line and column (never the
  // text it last read, which may be a secret), or the decoder's.
  struct Bad {
    const char* content;
    std::string reason;
  };
  for (const auto& c : std::vector<Bad>{
           {"{\"deployments\": [",
            "parse error at line 1, column 18: syntax error while parsing value - unexpected end "
            "of input; expected '[', '{', or a literal"},
           {"{\n  \"deployments\": [\n    {\"password\": \"hunter-secret",
            "parse error at line 3, column 32: syntax error while parsing value - invalid string: "
            "missing closing quote"},
           {"{\"deployments\": {}}",
            "cannot decode object into AdminConfig.deployments of type list"},
           {"[]", "cannot decode list into AdminConfig"},
       }) {
    writeText(adminFile(env), c.content);
    // setup is run here without a terminal, yet the expected output is the load error and not a
    // failed prompt. That pins the order: the file is loaded before the first selection is shown.
    for (auto args : {std::vector<std::string>{"admin", "config", "show"}, {"admin", "setup"}}) {
      auto r = env.run(args);
      EXPECT_EQ(r.status, 1) << c.content;
      EXPECT_EQ(r.out, errorLine("Failed to load admin configuration.") + "  " + c.reason + "\n" +
                           "  Check the file " + hb(adminFile(env)) + ".\n")
          << c.content;
    }
    // A failed load must not write back an empty or repaired configuration, so the bytes are
    // compared once both commands have run.
    EXPECT_EQ(readText(adminFile(env)), c.content);
  }
  // The reason is echoed in verbose mode.
  writeText(adminFile(env), "{");
  // The same kind of failure with -v also prints a diagnostic that names the file. Only that part
  // is searched for, because the ordinary error lines surround it.
  auto verbose = env.run({"admin", "config", "show", "-v"});
  EXPECT_EQ(verbose.status, 1);
  EXPECT_NE(verbose.out.find("Invalid admin configuration file content (" + adminFile(env) + ")"),
            std::string::npos)
      << verbose.out;
}

// A file written by hand is held to the editor's rules: every command but
// "config edit" (where it is mended) refuses it with a line naming what breaks
// them, and writes nothing.
TEST(AdminE2E, AFileThatBreaksTheEditorsRulesIsRefused) {
  GorvEnv env;
  // Parsed once and copied for each case, so that every case breaks exactly one rule and the
  // changes do not add up.
  const nlohmann::json base = nlohmann::json::parse(fixture());
  // Builds the smallest server entry that has SSH settings. The port is a string, as in the file
  // format, which lets a case store a value that is out of range.
  auto server = [](const std::string& hostname, const std::string& port) {
    return nlohmann::json{{"hostname", hostname}, {"ssh_config", {{"port", port}}}};
  };
  // change edits a private copy of the parsed fixture in place; reason is the full line the
  // commands must print for it, without its two-space indent.
  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> change;
    std::string reason;
  };
  // The indexes rest on the fixture's layout: deployment 0 is "staging", its component 0 has the
  // type maved, its component 1 is the DAM, and that component has the single server
  // dam1.staging.test. Reordering the fixture breaks the changes and the expected messages
  // together.
  const std::vector<Case> cases{
      {"a deployment twice",
       [&](nlohmann::json& c) { c["deployments"].push_back(c["deployments"][0]); },
       "Deployment \"staging\" is in the file twice."},
      {"a blank deployment name", [&](nlohmann::json& c) { c["deployments"][0]["name"] = " "; },
       "Deployment 1 of the file has no name."},
      {"a server twice",
       [&](nlohmann::json& c) {
         // The reference is needed: a plain auto would copy the array, and the duplicate would
         // never reach the configuration under test.
         auto& servers = c["deployments"][0]["components"][1]["servers"];
         servers.push_back(servers[0]);
       },
       "Deployment \"staging\", component Mave Digital Asset Management (Mave DAM), server "
       "\"dam1.staging.test\" is listed twice."},
      {"a blank host name",
       [&](nlohmann::json& c) {
         // With no name to quote, the message gives the position counted from 1. The fixture has
         // one server here, so the one pushed is server 2.
         c["deployments"][0]["components"][1]["servers"].push_back(server("", "22"));
       },
       "Deployment \"staging\", component Mave Digital Asset Management (Mave DAM): server 2 has "
       "no hostname."},
      {"an unknown type",
       [&](nlohmann::json& c) {
         // The whole key has to match: "elastic" is refused although "elasticsearch" is a valid
         // type.
         c["deployments"][0]["components"].push_back({{"type", "elastic"}});
       },
       "Deployment \"staging\" has a component of unknown type \"elastic\"."},
      {"no port",
       [&](nlohmann::json& c) {
         c["deployments"][0]["components"][1]["servers"][0]["ssh_config"].erase("port");
       },
       "Deployment \"staging\", component Mave Digital Asset Management (Mave DAM), server "
       "\"dam1.staging.test\" has no SSH port."},
      {"a port out of range",
       [&](nlohmann::json& c) {
         // 65536 is the first value above the allowed range, so this case pins the upper bound
         // itself and not just some absurdly large number.
         c["deployments"][0]["components"][1]["servers"].push_back(server("b", "65536"));
       },
       "Deployment \"staging\", component Mave Digital Asset Management (Mave DAM), server "
       "\"b\" has the SSH port \"65536\", not a number from 1 to 65535."},
      {"a second component of a type",
       [&](nlohmann::json& c) {
         // The fixture has two components and the first is already of this type, so the added one
         // is the 3rd, as the message says.
         c["deployments"][0]["components"].push_back({{"type", "maved"}});
       },
       "Deployment \"staging\" has two components of type \"maved\": the 1st and the 3rd. A "
       "deployment has one component of each type."},
      {"a server twice to DNS",
       [&](nlohmann::json& c) {
         // DNS ignores letter case, and a final dot only marks the name as complete, so this name
         // equals dam1.staging.test. Comparing the strings byte by byte would miss it. Since the
         // spellings differ, the message quotes both of them, unlike the plain duplicate above.
         c["deployments"][0]["components"][1]["servers"].push_back(
             server("DAM1.Staging.test.", "22"));
       },
       "Deployment \"staging\", component Mave Digital Asset Management (Mave DAM), server "
       "\"DAM1.Staging.test.\" is listed twice: as \"dam1.staging.test\" and as "
       "\"DAM1.Staging.test.\", the same name to DNS."},
      {"a line break in a host name",
       [&](nlohmann::json& c) {
         // The bytes after the line break are a UTF-8 check mark, so that printing the name
         // unchanged would add a line that looks like a success message. The expected text has
         // U+FFFD in place of the line break and keeps the check mark: control characters are
         // replaced, other non-ASCII characters are not.
         c["deployments"][0]["components"][1]["servers"].push_back(
             server("h\n\xe2\x9c\x93 Server deployed.", "22"));
       },
       "Deployment \"staging\", component Mave Digital Asset Management (Mave DAM), server "
       "\"h\uFFFD\u2713 Server deployed.\" has a control character in its hostname."},
      {"a control character in a deployment name",
       [&](nlohmann::json& c) { c["deployments"][0]["name"] = "stag\x1b[2Jing"; },
       "Deployment \"stag\uFFFD[2Jing\" has a control character in its name."},
      {"null SSH settings",
       [&](nlohmann::json& c) {
         // A null member is not the same as an absent one. A server without ssh_config loads, as
         // the end of this test shows, while an explicit null is refused.
         c["deployments"][0]["components"][1]["servers"][0]["ssh_config"] = nullptr;
       },
       "Server dam1.staging.test: \"ssh_config\" is null; remove the member or give the SSH "
       "settings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json config = base;
    c.change(config);
    // The text is kept in a variable because it is used twice: as the file to refuse, and
    // afterwards as proof that none of the four commands changed it.
    std::string content = config.dump(2);
    writeText(adminFile(env), content);
    // The list mixes commands that would write with some that only read. Even --plan and config
    // show must refuse the file, so a broken rule is reported wherever it is first met.
    for (auto args : {std::vector<std::string>{"admin", "deploy", "--run", "-d", "staging", "-c",
                                               "dam", "--plan"},
                      {"admin", "verify", "--run", "-d", "staging", "-c", "dam"},
                      {"admin", "config", "show"},
                      {"admin", "setup"}}) {
      auto r = env.run(args);
      EXPECT_EQ(r.status, 1) << args[1];
      EXPECT_EQ(r.out, errorLine("Failed to load admin configuration.") + "  " + c.reason + "\n" +
                           "  Check the file " + hb(adminFile(env)) + ".\n")
          << args[1];
    }
    EXPECT_EQ(readText(adminFile(env)), content);
  }
  // The fixture itself, and a server the editor made before its SSH settings, load.
  nlohmann::json config = base;
  // The added server has a host name and nothing else, which is the state the editor saves between
  // asking for the host name and filling in the SSH form. Refusing it would lock the user out of a
  // half-finished setup.
  config["deployments"][0]["components"][1]["servers"].push_back({{"hostname", "new"}});
  writeText(adminFile(env), config.dump(2));
  auto shown = env.run({"admin", "config", "show"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("\"new\""), std::string::npos);
  // The configuration goes to the screen only, never to the log.
  EXPECT_EQ(readText(env.path(".gorv/cli/admin_config.log")).find("\"new\""), std::string::npos);
}

// A plan only reads: it leaves one line in the log whatever its size, and it
// runs while another run holds the file, showing the records on disk.
TEST(AdminE2E, APlanWritesNothingAndRunsBesideALockedRun) {
  GorvEnv env;
  nlohmann::json config = nlohmann::json::parse(fixture());
  auto& servers = config["deployments"][0]["components"][1]["servers"];
  // The fixture has one server, so copies 2 to 40 bring the component to 40. Each is a full copy
  // with a new host name, which keeps the names distinct and gives every server the same recorded
  // steps.
  for (int i = 2; i <= 40; ++i) {
    nlohmann::json server = servers[0];
    server["hostname"] = "dam" + std::to_string(i) + ".staging.test";
    servers.push_back(server);
  }
  writeText(adminFile(env), config.dump(2));
  const std::string logPath = env.path(".gorv/cli/admin_config.log");
  // A known first record makes the count below exact, and shows that opening the log for a plan
  // appends to it and does not start it afresh.
  writeText(logPath, "2026/01/01 00:00:00 INFO earlier record\n");
  ::chmod(logPath.c_str(), 0600);
  const std::vector<std::string> plan{"admin",   "deploy", "--run", "-d",
                                      "staging", "--all",  "--plan"};

  // The lock is taken by the test process itself, so the gorv child meets a lock held by another
  // process. The variable lives to the end of the test, which keeps the lock in force for every
  // run below.
  auto held = util::FileLock::tryAcquire(adminFile(env));
  ASSERT_TRUE(held) << held.error().message;
  auto r = env.run(plan);
  ASSERT_EQ(r.status, 0) << r.out;
  // The last server's name shows that the plan was printed in full, so the single log line checked
  // below is not the result of a plan that was cut short.
  EXPECT_NE(r.out.find(hb("dam40.staging.test")), std::string::npos) << r.out;
  // The step's recorded status is matched with its colour sequence, palette entry 160 for a
  // failure. After the records are changed below, the same step must appear with entry 34 and the
  // word success.
  EXPECT_NE(r.out.find("(Ae7ac3) " + std::string("\x1b[0;38;5;160mfailure")), std::string::npos)
      << r.out;
  std::string log = readText(logPath);
  // Trimming first removes the final line feed, which would otherwise yield an empty third element
  // and spoil the count of two.
  auto lines = util::split(util::trim(log), '\n');
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_EQ(lines[0], "2026/01/01 00:00:00 INFO earlier record");
  EXPECT_TRUE(RE2::FullMatch(lines[1],
                             R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d INFO A deployment plan was )"
                             R"(shown; nothing was run\.)"))
      << lines[1];

  // The records as they are on disk at that moment, the lock still held.
  for (auto& server : servers) {
    // servers still refers into config, so this edits the document that is dumped next. Element 1
    // is the step Ae7ac3 on every server, since all of them were copied from the first; changing
    // only one server would leave other failures in the plan.
    server["deployment_steps"][1]["status"] = "success";
  }
  std::string changed = config.dump(2);
  // The lock does not stop this direct write by the test. That lets the file change while the lock
  // is held, so the second plan can only show success by reading the disk again.
  writeText(adminFile(env), changed);
  auto again = env.run(plan);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(again.out.find("failure"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("(Ae7ac3) " + std::string("\x1b[0;38;5;34msuccess")), std::string::npos)
      << again.out;
  EXPECT_EQ(readText(adminFile(env)), changed);
  // A run that would deploy still waits for the lock.
  auto deploy = env.run({"admin", "deploy", "--run", "-d", "staging", "--all"});
  // The same arguments without --plan end in an error that names the file, so it is --plan alone
  // that lets a run pass the lock.
  EXPECT_EQ(deploy.status, 1);
  EXPECT_EQ(deploy.out, errorLine(adminFile(env) + " is in use by another gorv process"));
}

TEST(AdminE2E, ListSteps) {
  GorvEnv env;
  // An empty object counts as a configuration that has been set up. With no file at all,
  // list_steps would stop with the message checked in the first test.
  writeText(adminFile(env), "{}");
  auto text = env.run({"admin", "list_steps", "-c", "durirezevo"});
  EXPECT_EQ(text.status, 0);
  // The table is compared whole, which pins the step order as well as the texts. The ids are the
  // ones stored under deployment_steps, and components share them: B30ea6 and Ae7ac3 also open the
  // Mave Search list below.
  EXPECT_EQ(text.out,
            "ID     Description\n"
            "------ -----------\n"
            "B30ea6 Detect operating system distribution and version\n"
            "Ae7ac3 Install system dependencies\n"
            "A5f77b Install Docker\n"
            "F9d39e Start Mave Render container\n"
            "D2e16c Configure Mave Render in Mave Search\n");

  auto json = env.run({"admin", "list_steps", "--component", "dozozadizi", "--json"});
  EXPECT_EQ(json.status, 0);
  // Each step is an object of its own inside an array, because the order of steps matters and the
  // members of a single JSON object have no guaranteed order.
  EXPECT_EQ(json.out,
            "[{\"B30ea6\":\"Detect operating system distribution and version\"},"
            "{\"Ae7ac3\":\"Install system dependencies\"},"
            "{\"E222cd\":\"Set up Quenmark packages repository\"},"
            "{\"Ae2f72\":\"Enable EPEL repository\"},"
            "{\"Fe6035\":\"Install Mave Search\"},"
            "{\"Cf6b79\":\"Configure and restart Mave Search\"},"
            "{\"C8c01f\":\"Start full reindex of Mave Server data\"}]\n");

  // A display name and an unknown word fail for the plain reason. "maved" is a real component
  // type, but it is not among the types this command lists in its help, so it gets the same error.
  for (const char* component : {"Mave Render", "maved", "nope"}) {
    auto r = env.run({"admin", "list_steps", "-j", "-c", component});
    EXPECT_EQ(r.status, 1) << component;
    EXPECT_EQ(r.out, errorLine("Component does not exist")) << component;
  }

  auto help = env.run({"admin", "list_steps", "--json"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the very start, so this is a test for a prefix; a
  // plain find would also accept the text further down.
  EXPECT_EQ(help.out.rfind("List deployment steps for Mave DAM\n\nUsage:\n", 0), 0u) << help.out;
  // It takes a type key, not a name: the help says so and lists the keys.
  EXPECT_NE(help.out.find("-c, --component string   Component type: elasticsearch, dozozadizi, "
                          "durirezevo, dam\n"),
            std::string::npos)
      << help.out;

  // Step listings are for scripts: they never reach the log, which only its owner reads.
  struct stat st {};
  ASSERT_EQ(::stat(env.path(".gorv/cli/admin_config.log").c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the nine permission bits. 0600 is
  // read and write for the owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string log = readText(env.path(".gorv/cli/admin_config.log"));
  EXPECT_EQ(log.find("Install Docker"), std::string::npos);
  EXPECT_EQ(log.find("EPEL"), std::string::npos);

  // A log found readable by others is made the owner's again.
  ASSERT_EQ(::chmod(env.path(".gorv/cli/admin_config.log").c_str(), 0644), 0);
  // This run does no more than print the help, which is enough: opening the log restores its mode,
  // whatever the command goes on to do.
  EXPECT_EQ(env.run({"admin", "list_steps", "-j"}).status, 0);
  ASSERT_EQ(::stat(env.path(".gorv/cli/admin_config.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Members the file holds that gorv does not know are named once at load, on
// the screen; beside a printed document only in the log.
TEST(AdminE2E, MembersGorvDoesNotKnowAreNamedOnceAtLoad) {
  GorvEnv env;
  // The two misspelled members are deliberate. Together with "note" they place an unknown member
  // at three depths, so the expected notice has to spell out full paths with array indexes.
  writeText(adminFile(env), R"({"deployments": [{"name": "prod", "coment": "typo",
      "components": [{"type": "dam", "servers": [{"hostname": "h",
      "ssh_config": {"port": "22", "auht_method": "key"}}]}]}], "persistent": {"note": 1}})");
  const std::string named =
      hb(adminFile(env)) +
      " holds members gorv does not know, kept as written: " + hb("deployments[0].coment") + ", " +
      hb("deployments[0].components[0].servers[0].ssh_config.auht_method") + ", " +
      hb("persistent.note") + ".";
  auto listed = env.run({"admin", "list_steps", "-c", "durirezevo"});
  EXPECT_EQ(listed.status, 0);
  // The notice must come first and the table directly after it, with nothing in between. The two
  // leading spaces are the notice's indent.
  EXPECT_EQ(listed.out.rfind("  " + named + "\nID     Description\n", 0), 0u) << listed.out;
  // The notice begins at index 2, after its indent. Searching from index 3 steps over that first
  // copy and finds only a repeat.
  EXPECT_EQ(listed.out.find(named, 3), std::string::npos) << listed.out;

  // Both commands print a JSON document that a script may parse. A notice on the same output would
  // break it, which is why the whole output is checked for validity.
  for (auto args : {std::vector<std::string>{"admin", "list_steps", "-c", "durirezevo", "--json"},
                    std::vector<std::string>{"admin", "config", "show"}}) {
    auto r = env.run(args);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_EQ(r.out.find("does not know"), std::string::npos) << r.out;
    EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
  }
  std::string log = readText(env.path(".gorv/cli/admin_config.log"));
  std::string logged = util::removeAnsi(named);
  // The expected notice carries highlighting, while the log is plain text, hence the stripped
  // copy. INFO is followed by three spaces, one as separator and two as the notice's own indent.
  // The second search starts just past the first hit, so two separate records are required.
  size_t first = log.find("INFO   " + logged + "\n");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("INFO   " + logged + "\n", first + 1), std::string::npos) << log;
}

TEST(AdminE2E, ConfigShowMasksSecretsInBothForms) {
  GorvEnv env;
  writeText(adminFile(env), fixture());
  auto record = env.run({"admin", "config", "show"});
  EXPECT_EQ(record.status, 0);
  auto raw = env.run({"admin", "config", "show", "--raw"});
  EXPECT_EQ(raw.status, 0);
  for (const char* secret : kFixtureSecrets) {
    EXPECT_EQ(record.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(raw.out.find(secret), std::string::npos) << secret;
  }
  // The raw form is the stored text with only the secret values replaced.
  std::string expected = fixture();
  // The quotes are part of the search text, so a whole JSON value is replaced and not a piece of a
  // longer one. Everything else keeps the fixture's own spacing and member order, so parsing the
  // file and writing it again would fail the comparison.
  for (const char* secret : kFixtureSecrets) {
    replaceOnce(expected, std::string("\"") + secret + "\"", "\"***\"");
  }
  EXPECT_EQ(raw.out, expected + "\n");
  // The record form: declaration order, so "name" comes before "components".
  EXPECT_LT(record.out.find("\"name\": \"staging\""), record.out.find("\"components\""));
  EXPECT_NE(record.out.find("\"key_password\": \"***\""), std::string::npos);
  EXPECT_NE(record.out.find("\"environment\": {}"), std::string::npos);

  // Printing is for the screen only: the log holds no part of the file.
  std::string log = readText(env.path(".gorv/cli/admin_config.log"));
  // The deployment name stands in for the whole document here: it occurs in the server's host name
  // as well, so nearly any copy of the content in the log would contain it.
  EXPECT_EQ(log.find("staging"), std::string::npos);
  EXPECT_EQ(readText(adminFile(env)), fixture());
}

TEST(AdminE2E, PersistentVerboseEchoesDiagnostics) {
  GorvEnv env;
  // The standard command false exits with status 1 at once, so the edit fails in a known way and
  // nothing waits for a person.
  env.extraEnv["EDITOR"] = "false";
  writeText(adminFile(env), "{\"persistent\": {\"verbose\": false}}");
  auto quiet = env.run({"admin", "config", "edit"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, errorLine("Failed to open file " + hb(adminFile(env)) + "."));

  writeText(adminFile(env), "{\"persistent\": {\"verbose\": true}}");
  auto verbose = env.run({"admin", "config", "edit"});
  EXPECT_EQ(verbose.status, 1);
  // The stored switch must have an effect without -v on the command line. The extra text is not
  // pinned, only that there is more of it than in the quiet run and that the error line is still
  // present.
  EXPECT_GT(verbose.out.size(), quiet.out.size()) << verbose.out;
  EXPECT_NE(verbose.out.find(errorLine("Failed to open file " + hb(adminFile(env)) + ".")),
            std::string::npos);
}

// The log: a host name with a line break cannot forge a record of its own,
// and a full log is moved aside (one old file) when a command opens it.
TEST(AdminE2E, TheLogHoldsOneRecordPerLineAndIsRotated) {
  GorvEnv env;
  const std::string log = env.path(".gorv/cli/admin_config.log");
  // A key that cannot be read keeps the run off the network; its path, which
  // the error names, holds a line break (names may not: they are refused).
  writeText(adminFile(env), R"({"deployments": [{"name": "prod", "components": [
    {"type": "elasticsearch", "servers": [{
      "hostname": "h.invalid",
      "ssh_config": {"port": "22", "auth_method": "key",
                     "key_path": "/nonexistent/key\n2026/01/01 00:00:00 INFO v Server h deployed.",
                     "skip_host_key_verification": true}}]}]}]})");
  // The log is filled to 10 * 1024 * 1024 + 1 bytes, that is 10485761, one byte past the size at
  // which it is moved aside.
  constexpr size_t kRotateSize = 10 * 1024 * 1024;
  writeText(log, std::string(kRotateSize + 1, 'o'));
  auto r = env.run({"admin", "deploy", "-r", "-d", "prod", "-c", "elasticsearch", "-t", "B30ea6"});
  EXPECT_EQ(r.status, 1) << r.out;
  // The old file must have its full size, so it was renamed or copied complete, without being cut
  // or having new records added. The fresh log is then far smaller than the filler.
  EXPECT_EQ(std::filesystem::file_size(log + ".1"), kRotateSize + 1);
  std::string text = readText(log);
  EXPECT_LT(text.size(), 10000u);
  // The line break from the path is written as a backslash and the letter n, so the text is kept
  // for diagnosis but stays on its record's line.
  EXPECT_NE(text.find("key\\n2026/01/01 00:00:00 INFO v Server h deployed."), std::string::npos)
      << text;
  size_t records = 0;
  for (const auto& line : util::split(text, '\n')) {
    if (!line.empty()) {
      ++records;
      // Every line must begin with a timestamp and a level. The planted text would pass this check
      // too if it began a line, so the next check looks for its particular timestamp.
      EXPECT_TRUE(RE2::PartialMatch(line, R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (INFO|ERROR|DEBUG) )"))
          << line;
      EXPECT_FALSE(util::startsWith(line, "2026/01/01 00:00:00")) << "a forged record: " << line;
    }
  }
  // Guards the loop above: with an empty or nearly empty log its checks would pass without having
  // tested anything.
  EXPECT_GE(records, 3u) << text;
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Drives `gorv admin setup` through a pseudo-terminal.
class Editor {
 public:
  // The child gets the environment as it stands at this moment. Changes to env.extraEnv made
  // afterwards affect later env.run calls, not the editor that is already open.
  explicit Editor(const GorvEnv& env)
      : session_(gorvBinary(), {"admin", "setup"}, env.home(), env.env()) {}

  // A failed wait returns from this helper only, so the test continues and later waits may fail as
  // well; the first report is the one to read. PrintToString escapes control characters, which
  // keeps the screen dump legible.
  void expect(const std::string& text) {
    ASSERT_TRUE(session_.expect(text)) << "missing: " << testing::PrintToString(text)
                                       << "\nscreen: " << testing::PrintToString(output());
  }
  // Picks an option of a selection by typing a filter that finds it first.
  void choose(const std::string& question, const std::string& option,
              const std::string& filter = "") {
    // Waits for the question before typing. Use this when the test has not yet looked for the
    // question itself, and pick when an earlier expect has already matched it.
    expect("? " + question + NL);
    pick(question, option, filter);
  }
  // The same, once the selection is on the screen.
  void pick(const std::string& question, const std::string& option,
            const std::string& filter = "") {
    // The text narrows the list and Enter takes the option that is then in focus. "ve Sea", for
    // instance, matches "Mave Search" but not "Mave Server". Without a filter the option's full
    // text is typed.
    session_.send((filter.empty() ? option : filter) + PtySession::Enter);
    // The closing line repeats the option that was taken, so a filter that landed on another entry
    // fails here and not several menus later.
    expect("? " + question + " " + option + NL);
  }
  // Takes the focused option.
  void choose(const std::string& question) {
    expect("? " + question + NL);
    session_.send(PtySession::Enter);
    // The chosen option is not known to this overload, so it waits only for a line end after the
    // key press.
    expect(NL);
  }
  void answer(const std::string& question, const std::string& text) {
    // Ends in a space without naming a default, so it matches both a bare question and one such as
    // "? Port (22) ". An empty answer then sends Enter alone, which accepts the default.
    expect("? " + question + " ");
    session_.send(text + PtySession::Enter);
  }
  void confirm(bool yes) {
    expect("? Are you sure? (y/N) ");
    session_.send(yes ? "y\r" : "n\r");
  }
  void send(const std::string& keys) { session_.send(keys); }
  int wait() { return session_.wait(); }
  const std::string& output() const { return session_.output(); }

 private:
  PtySession session_;
};

class AdminSetupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Colour sequences would break up the plain strings that the tests look for on the screen.
    env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
    // No desktop opener: "[show help]" prints the address instead.
    makeDirs(env.path("bin"));
    // The child's whole search path is this one directory, empty at first. A test that wants an
    // opener or an editor puts a script into it.
    env.extraEnv["PATH"] = env.path("bin");
  }
  // Reads the disk afresh on every call. Call it only after waiting for the menu that follows a
  // save, otherwise it may run before the editor has written.
  std::string file() const { return readText(adminFile(env)); }
  GorvEnv env;
};

const std::string kDamName = "Mave Digital Asset Management (Mave DAM)";

TEST_F(AdminSetupE2E, FromAFirstRunToEveryComponentAndServer) {
  Editor e(env);
  // With no deployments stored, the list holds just the fixed entries. Matching it whole, marker
  // included, shows that nothing comes before them and which one has the focus.
  e.expect("? Deployment" + NL + "  Use arrows to move, type to filter, enter to confirm." + NL +
           "> [show help]" + NL + "  [create]" + NL + "  [exit]" + NL);
  e.pick("Deployment", "[show help]", "show");
  e.expect(std::string("For help, go to https://") + GORV_HELP_SITE_HOST +
           "/zelta-core/zelta-dam/2026.5.0/index.html#cshid=DeploymentCLISteps" + NL);

  e.choose("Deployment", "[create]");
  e.answer("Deployment Name", "prod");
  e.expect("? Editing prod deployment" + NL);
  // The deployment is on disk as soon as its name is entered, before any other question is
  // answered. Later tests build on this when they interrupt the editor.
  EXPECT_EQ(file(), "{\n  \"deployments\": [\n    {\n      \"name\": \"prod\"\n    }\n  ]\n}");
  struct stat st {};
  ASSERT_EQ(::stat(adminFile(env).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  e.pick("Editing prod deployment", "[edit components]");
  e.expect("? Component" + NL + "  Use arrows to move, type to filter, enter to confirm." + NL +
           "> [create]" + NL + "  [back]" + NL);
  e.pick("Component", "[create]");
  // The full option text is long, so its bracketed part serves as the filter; the helper still
  // checks that the whole name was taken.
  e.choose("Component Type", kDamName, "(Mave");
  e.expect("? Editing " + kDamName + " component" + NL +
           "  Use arrows to move, type to filter, "
           "enter to confirm." +
           NL + "> [edit details]" + NL + "  [edit servers]" + NL + "  [delete]" + NL + "  [back]" +
           NL);
  e.pick("Editing " + kDamName + " component", "[edit details]");
  e.answer("Hostname", "dam.example");
  e.answer("Email", "admin@example.com");
  e.expect("? Default Company (dam) ");
  e.send("\r");
  e.answer("Admin Password", "adm-pass");
  e.expect("? Integration Bot Name (dam-integ-bot) ");
  e.send("\r");
  e.choose("Editing " + kDamName + " component", "[back]");

  e.choose("Component", "[create]");
  e.choose("Component Type", "Mave Server", "Server");
  // This component type has no "[edit servers]" entry, unlike the DAM above, so the menu depends
  // on the type.
  e.expect("? Editing Mave Server component" + NL +
           "  Use arrows to move, type to filter, enter "
           "to confirm." +
           NL + "> [edit details]" + NL + "  [delete]" + NL + "  [back]" + NL);
  e.pick("Editing Mave Server component", "[edit details]");
  e.answer("MAVEPORT", "ssl:mave:1666");
  e.answer("Username", "super");
  e.answer("Password or Ticket", "mave-pass");
  e.expect("? Charset" + NL + "  Use arrows to move, type to filter, enter to confirm." + NL +
           "> auto" + NL);
  e.send(std::string("utf8") + PtySession::Enter);
  e.expect("? Charset utf8" + NL);
  e.answer("Fingerprint (if SSL)", "");
  e.choose("Editing Mave Server component", "[back]");

  e.choose("Component", "[create]");
  e.choose("Component Type", "Mave Search", "ve Sea");
  e.choose("Editing Mave Search component", "[edit details]");
  // This question does not use the "Are you sure?" wording, so the confirm helper would wait for
  // the wrong text.
  e.expect("Do you want to enable a full reindex? (y/N) ");
  e.send("y\r");
  e.choose("Editing Mave Search component", "[edit servers]");
  e.expect("? Server" + NL + "  Use arrows to move, type to filter, enter to confirm." + NL +
           "> [create]" + NL + "  [back]" + NL);
  e.pick("Server", "[create]");
  e.answer("Hostname or IP Address", "search1");
  e.expect("? Editing search1 server" + NL);
  // The line feed directly after the value, with no comma, shows that hostname is the server's
  // last member. The server is saved before its SSH form has been opened.
  EXPECT_NE(file().find("\"hostname\": \"search1\"\n"), std::string::npos);
  EXPECT_EQ(file().find("ssh_config"), std::string::npos);
  e.pick("Editing search1 server", "[edit SSH configuration]");
  e.expect("? Port (22) ");
  e.send("\r");
  e.expect("? Username Source" + NL + "  Use arrows to move, type to filter, enter to confirm." +
           NL + "> system" + NL + "  custom" + NL);
  e.send("\r");
  e.expect("? Authentication Method" + NL +
           "  Use arrows to move, type to filter, enter to "
           "confirm." +
           NL + "> agent" + NL);
  e.send("\r");
  e.choose("Editing search1 server", "[back]");
  e.choose("Server", "[back]");
  e.choose("Editing Mave Search component", "[back]");

  e.choose("Component", "[create]");
  e.choose("Component Type", "Mave Render", "Render");
  e.choose("Editing Mave Render component", "[edit details]");
  // The default comes from the Mave Search component created earlier in this session, so that
  // component has to have its server before this form is opened.
  e.expect("? Mave Search Hostname (search1) ");
  e.send("\r");
  e.choose("Editing Mave Render component", "[edit servers]");
  e.choose("Server", "[create]");
  e.answer("Hostname or IP Address", "render1");

  // Password with a custom user, then agent with the system user: both leave the file.
  e.choose("Editing render1 server", "[edit SSH configuration]");
  e.answer("Port", "2222");
  e.choose("Username Source", "custom");
  e.answer("Username", "deploy");
  e.choose("Authentication Method", "password");
  e.answer("Password", "ssh-pw");
  e.expect("? Editing render1 server" + NL);
  std::string render = file();
  EXPECT_NE(render.find("\"ssh_config\": {\n                \"auth_method\": \"password\",\n"
                        "                \"password\": \"ssh-pw\",\n                \"port\": "
                        "\"2222\",\n                \"username\": \"deploy\",\n                "
                        "\"username_source\": \"custom\"\n              }"),
            std::string::npos)
      << render;
  e.pick("Editing render1 server", "[edit SSH configuration]");
  // On a second visit the form starts from the stored values: port 2222, then "custom" and
  // "password" in focus in the lists that follow.
  e.expect("? Port (2222) ");
  e.send("\r");
  e.expect("? Username Source" + NL + "  Use arrows to move, type to filter, enter to confirm." +
           NL + "  system" + NL + "> custom" + NL);
  e.pick("Username Source", "system");
  e.expect("? Authentication Method" + NL +
           "  Use arrows to move, type to filter, enter to "
           "confirm." +
           NL + "  agent" + NL + "  key" + NL + "  protected_key" + NL + "> password" + NL);
  e.pick("Authentication Method", "agent");
  e.expect("? Editing render1 server" + NL);
  render = file();
  // Values that belong only to the earlier choices must leave the file. A password or user name
  // left behind would be a secret on disk that no setting uses any more.
  EXPECT_EQ(render.find("ssh-pw"), std::string::npos);
  EXPECT_EQ(render.find("\"deploy\""), std::string::npos);
  EXPECT_NE(render.find("\"ssh_config\": {\n                \"auth_method\": \"agent\",\n"
                        "                \"port\": \"2222\",\n                "
                        "\"username_source\": \"system\"\n              }"),
            std::string::npos)
      << render;

  // A protected key keeps the key path and asks for its pass phrase.
  e.pick("Editing render1 server", "[edit SSH configuration]");
  // Enter alone keeps the stored port, and the next line likewise keeps "system", which has the
  // focus since the previous save.
  e.answer("Port", "");
  e.choose("Username Source");
  e.choose("Authentication Method", "protected_key");
  e.answer("Path to the SSH key", "/keys/id_ed25519");
  e.answer("Password for the SSH key", "key-pw");
  e.expect("? Editing render1 server" + NL);
  EXPECT_NE(file().find("\"key_password\": \"key-pw\",\n                \"key_path\": "
                        "\"/keys/id_ed25519\",\n"),
            std::string::npos)
      << file();

  e.pick("Editing render1 server", "[edit]");
  e.expect("? Hostname or IP Address (render1) ");
  // Typed text replaces the offered default and is not added to it: the next menu is titled
  // render-1, not render1render-1.
  e.send("render-1\r");
  e.choose("Editing render-1 server", "[delete]");
  // Declining goes back to the same server's menu with the record still on disk. Accepting, a few
  // lines below, goes up to the server list, because the open record is gone.
  e.confirm(false);
  e.expect("? Editing render-1 server" + NL);
  EXPECT_NE(file().find("render-1"), std::string::npos);
  e.pick("Editing render-1 server", "[delete]");
  e.confirm(true);
  e.choose("Server", "[back]");
  e.choose("Editing Mave Render component", "[back]");

  // Components are offered in catalogue order, whatever the order of creation.
  e.expect("? Component" + NL + "  Use arrows to move, type to filter, enter to confirm." + NL +
           "> Mave Server" + NL + "  Mave Search" + NL + "  Mave Render" + NL + "  " + kDamName +
           NL + "  [create]" + NL + "  [back]" + NL);
  e.pick("Component", "[back]");
  e.choose("Editing prod deployment", "[back]");
  e.choose("Deployment", "[exit]");
  e.expect("✓ gorv-cli is set up for " + env.path(".gorv/cli") + "." + NL);
  EXPECT_EQ(e.wait(), 0);

  // The file keeps the order of creation, DAM first, although the menu above sorts the components.
  // auth_method, search_engine and setup were not asked in the form; they are filled in. Mave
  // Render has no "servers" member at all once its only server is deleted, rather than an empty
  // array.
  EXPECT_EQ(file(), R"({
  "deployments": [
    {
      "components": [
        {
          "attributes": {
            "admin_password": "adm-pass",
            "auth_method": "zelta",
            "default_company": "dam",
            "email": "admin@example.com",
            "hostname": "dam.example",
            "integration_bot_name": "dam-integ-bot",
            "search_engine": "dozozadizi",
            "setup": "combo"
          },
          "type": "dam"
        },
        {
          "attributes": {
            "charset": "utf8",
            "fingerprint": "",
            "maveport": "ssl:mave:1666",
            "password": "mave-pass",
            "username": "super"
          },
          "type": "maved"
        },
        {
          "attributes": {
            "initial_indexing": true
          },
          "servers": [
            {
              "hostname": "search1",
              "ssh_config": {
                "auth_method": "agent",
                "port": "22",
                "username_source": "system"
              }
            }
          ],
          "type": "dozozadizi"
        },
        {
          "attributes": {
            "dozozadizi_hostname": "search1"
          },
          "type": "durirezevo"
        }
      ],
      "name": "prod"
    }
  ]
})");
  // No password typed at a prompt ever reached the screen.
  for (const char* secret : {"adm-pass", "mave-pass", "ssh-pw", "key-pw"}) {
    EXPECT_EQ(e.output().find(secret), std::string::npos) << secret;
  }
}

// A hand-written file: stored values survive the forms that do not ask them.
const char* kSeeded = R"({
  "deployments": [
    {
      "name": "prod",
      "components": [
        {
          "type": "dozozadizi",
          "attributes": {"dozozadizi_api_token": "tok", "initial_indexing": false},
          "servers": [
            {"hostname": "s1", "ssh_config": {"auth_method": "password", "password": "pw",
             "port": "22", "username_source": "system", "skip_host_key_verification": true},
             "deployment_steps": [{"id": "B30ea6", "status": "success"}]},
            {"hostname": "s2"},
            {"hostname": "s3", "deployment_steps": [{"id": "Ae7ac3", "status": "failure"}]}
          ]
        },
        {"type": "durirezevo", "attributes": {"extra": 1, "other": "x"}}
      ]
    },
    {"name": "test"}
  ]
})";

// The seed gives each server a different shape: s1 has SSH settings and a finished step, s2 only a
// host name, s3 only a failed step. The two step ids later tell which server a deletion removed.
TEST_F(AdminSetupE2E, EditingAStoredConfiguration) {
  writeText(adminFile(env), kSeeded);
  Editor e(env);
  e.expect("> prod" + NL + "  test" + NL + "  [show help]" + NL);
  e.send("\r");
  e.choose("Editing prod deployment", "[edit components]");
  e.expect("> Mave Search" + NL + "  Mave Render" + NL);

  // Mave Render: the first Mave Search server is offered; other attributes go.
  e.pick("Component", "Mave Render", "Render");
  e.choose("Editing Mave Render component", "[edit details]");
  e.expect("? Mave Search Hostname (s1) ");
  e.send("\r");
  e.expect("? Editing Mave Render component" + NL);
  // This form replaces the attributes as a whole: "extra" and "other" are gone, and the host name
  // is the only one left.
  EXPECT_NE(file().find("\"attributes\": {\n            \"dozozadizi_hostname\": \"s1\"\n"
                        "          },\n          \"type\": \"durirezevo\""),
            std::string::npos)
      << file();
  e.pick("Editing Mave Render component", "[back]");

  // Mave Search: the stored answer is the default; the token stays.
  e.choose("Component", "Mave Search", "ve Sea");
  e.choose("Editing Mave Search component", "[edit details]");
  e.expect("Do you want to enable a full reindex? (y/N) ");
  e.send("y\r");
  e.expect("? Editing Mave Search component" + NL);
  // Here the attributes are merged instead: the form asks only about the reindex, and the stored
  // token is still there beside the new answer.
  EXPECT_NE(file().find("\"dozozadizi_api_token\": \"tok\",\n            \"initial_indexing\": "
                        "true\n"),
            std::string::npos)
      << file();

  // The SSH form on a server that skips host-key checks leaves that switch alone.
  e.pick("Editing Mave Search component", "[edit servers]");
  e.expect("> s1" + NL + "  s2" + NL + "  s3" + NL + "  [create]" + NL);
  e.send("\r");
  e.choose("Editing s1 server", "[edit SSH configuration]");
  // Accepts the stored port 22, so the only real change in this pass through the form is the
  // authentication method.
  e.answer("Port", "");
  e.choose("Username Source");
  e.expect("? Authentication Method" + NL +
           "  Use arrows to move, type to filter, enter to "
           "confirm." +
           NL + "  agent" + NL + "  key" + NL + "  protected_key" + NL + "> password" + NL);
  e.pick("Authentication Method", "key");
  e.answer("Path to the SSH key", "/k");
  e.expect("? Editing s1 server" + NL);
  std::string edited = file();
  EXPECT_NE(edited.find("\"ssh_config\": {\n                \"auth_method\": \"key\",\n"
                        "                \"key_path\": \"/k\",\n                \"port\": \"22\",\n"
                        "                \"skip_host_key_verification\": true,\n"
                        "                \"username_source\": \"system\"\n              }"),
            std::string::npos)
      << edited;
  // Moving from a password to a key drops the old password, while the host-key switch, which the
  // form does not ask about, survives in the text matched above.
  EXPECT_EQ(edited.find("\"pw\""), std::string::npos);

  // Deleting removes the server that is open.
  e.pick("Editing s1 server", "[delete]");
  e.confirm(true);
  e.expect("? Server" + NL + "  Use arrows to move, type to filter, enter to confirm." + NL +
           "> s2" + NL + "  s3" + NL + "  [create]" + NL);
  edited = file();
  // B30ea6 was recorded only for s1 and Ae7ac3 only for s3, so this shows that the open server was
  // removed together with its records and the others kept theirs.
  EXPECT_EQ(edited.find("B30ea6"), std::string::npos) << edited;
  EXPECT_NE(edited.find("Ae7ac3"), std::string::npos) << edited;
  e.pick("Server", "[back]");
  e.choose("Editing Mave Search component", "[back]");
  e.choose("Component", "[back]");

  // Deleting a deployment: "no" keeps the file as it was, "yes" removes the open one.
  std::string before = file();
  e.choose("Editing prod deployment", "[delete]");
  e.confirm(false);
  e.expect("? Editing prod deployment" + NL);
  // Comparing the complete text catches even a harmless rewrite after the answer "no".
  EXPECT_EQ(file(), before);
  e.pick("Editing prod deployment", "[delete]");
  e.confirm(true);
  e.expect("? Deployment" + NL + "  Use arrows to move, type to filter, enter to confirm." + NL +
           "> test" + NL + "  [show help]" + NL);
  EXPECT_EQ(file(), "{\n  \"deployments\": [\n    {\n      \"name\": \"test\"\n    }\n  ]\n}");
  e.pick("Deployment", "[exit]");
  EXPECT_EQ(e.wait(), 0);
}

// A file changed by hand while the editor ran is never written over: the
// editor's version goes beside it and the run stops naming both files.
TEST_F(AdminSetupE2E, AFileChangedByHandMeanwhileIsNotOverwritten) {
  writeText(adminFile(env), "{\"deployments\": [{\"name\": \"prod\"}]}");
  Editor e(env);
  e.choose("Deployment", "[create]");
  e.answer("Deployment Name", "first");
  e.expect("? Editing first deployment" + NL);
  EXPECT_NE(file().find("first"), std::string::npos);
  e.pick("Editing first deployment", "[back]");
  e.expect("? Deployment" + NL);

  // This text leaves out "first", which the editor has just saved, so it differs from what the
  // editor last wrote and not merely from what it loaded at the start.
  const std::string byHand = "{\"deployments\": [{\"name\": \"prod\"}, {\"name\": \"hand\"}]}";
  writeText(adminFile(env), byHand);
  e.pick("Deployment", "[create]");
  e.answer("Deployment Name", "second");
  // The editor finds the difference when it saves the new name. It ends there with status 1 and
  // does not return to a menu, since each later save would meet the same conflict.
  EXPECT_EQ(e.wait(), 1);
  EXPECT_EQ(file(), byHand);
  std::vector<std::string> unsaved;
  for (const auto& entry : std::filesystem::directory_iterator(env.path(".gorv/cli"))) {
    if (util::startsWith(entry.path().filename().string(), "admin_config.json.unsaved-")) {
      unsaved.push_back(entry.path().string());
    }
  }
  // Exactly one copy is expected. The ASSERT form is needed because the lines below read element
  // 0.
  ASSERT_EQ(unsaved.size(), 1u);
  EXPECT_TRUE(RE2::FullMatch(unsaved[0], ".*\\.unsaved-\\d{8}-\\d{6}")) << unsaved[0];
  std::string kept = readText(unsaved[0]);
  // The kept copy is the editor's own state: both of its deployments are in it and the one added
  // by hand is not, so the two versions are not merged.
  EXPECT_NE(kept.find("\"second\""), std::string::npos) << kept;
  EXPECT_NE(kept.find("\"first\""), std::string::npos) << kept;
  EXPECT_EQ(kept.find("\"hand\""), std::string::npos) << kept;
  struct stat st {};
  ASSERT_EQ(::stat(unsaved[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Checked last because the message contains the copy's name, which is known only from the
  // directory listing. The output can still be searched after the process has ended.
  e.expect("✘ " + adminFile(env) +
           " was changed by another program during this run; nothing was written over it. This "
           "run's version is in " +
           unsaved[0] + "." + NL);
}

TEST_F(AdminSetupE2E, InterruptKeepsWhatWasSavedAndPromptFailuresStop) {
  Editor e(env);
  e.choose("Deployment", "[create]");
  e.answer("Deployment Name", "keep");
  e.choose("Editing keep deployment", "[edit details]");
  e.expect("? Deployment Name (keep) ");
  // Typed but not confirmed with Enter, so it must not reach the file: only completed answers are
  // saved.
  e.send("lost");
  e.send(PtySession::CtrlC);
  // 130 is 128 plus 2, the number of SIGINT, the usual status for a program stopped by Ctrl-C.
  EXPECT_EQ(e.wait(), 130);
  EXPECT_EQ(file(), "{\n  \"deployments\": [\n    {\n      \"name\": \"keep\"\n    }\n  ]\n}");

  // Without a terminal the first selection fails.
  auto r = env.run({"admin", "setup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "✘ Failed to read user input.\n");
}

TEST_F(AdminSetupE2E, ShowHelpRunsTheDesktopOpener) {
  std::string record = env.path("opened");
  writeText(env.path("bin/xdg-open"), "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + "'\n");
  ::chmod(env.path("bin/xdg-open").c_str(), 0755);
  Editor e(env);
  e.choose("Deployment", "[show help]", "show");
  e.choose("Deployment", "[exit]", "exit");
  EXPECT_EQ(e.wait(), 0);
  EXPECT_EQ(readText(record), std::string("https://") + GORV_HELP_SITE_HOST +
                                  "/zelta-core/zelta-dam/2026.5.0/index.html#cshid="
                                  "DeploymentCLISteps");
  // The printed address is a fallback, so it must be absent when an opener was found.
  EXPECT_EQ(e.output().find("For help"), std::string::npos);
  // Leaving a first run at once leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(env.path(".gorv")));
}

// Two processes: the editor holds the file; a second writer stops at once,
// readers go on.
TEST_F(AdminSetupE2E, AWriterHoldsTheFileAgainstOtherWriters) {
  writeText(adminFile(env), "{\"deployments\": []}");
  Editor e(env);
  // Seeing the first menu means that the editor has passed its start and holds the lock. Starting
  // the other commands earlier would be a race between the processes.
  e.expect("? Deployment" + NL);

  std::string busy = "✘ " + adminFile(env) + " is in use by another gorv process\n";
  for (const char* name : {"setup", "deploy", "verify"}) {
    auto r = env.run({"admin", name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, busy) << name;
  }
  // An edit by hand would be overwritten by the editor's next save: no editor starts.
  writeText(env.path("bin/editor"), "#!/bin/sh\n/usr/bin/touch '" + env.path("edited") + "'\n");
  ::chmod(env.path("bin/editor").c_str(), 0755);
  // The script only leaves a marker file, so the marker's absence shows that no editor was
  // started, which the error message alone would not prove.
  env.extraEnv["EDITOR"] = env.path("bin/editor");
  // The editor runs through bash.
  env.extraEnv["PATH"] = env.path("bin") + ":/usr/bin:/bin";
  auto edit = env.run({"admin", "config", "edit"});
  EXPECT_EQ(edit.status, 1);
  EXPECT_EQ(edit.out, busy);
  EXPECT_FALSE(std::filesystem::exists(env.path("edited")));
  auto show = env.run({"admin", "config", "show"});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.out, "{\n  \"deployments\": []\n}\n");
  EXPECT_EQ(env.run({"admin", "list_steps", "-c", "dam"}).status, 0);

  e.pick("Deployment", "[create]");
  e.answer("Deployment Name", "mine");
  e.choose("Editing mine deployment", "[back]");
  e.choose("Deployment", "[exit]", "exit");
  EXPECT_EQ(e.wait(), 0);
  // The refused commands had no effect on the session: the editor still saves its own change and
  // finds nothing altered on disk.
  EXPECT_EQ(file(), "{\n  \"deployments\": [\n    {\n      \"name\": \"mine\"\n    }\n  ]\n}");

  // Released at exit: the next writer gets past the lock (and fails only for want of a terminal).
  auto after = env.run({"admin", "setup"});
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.out, "✘ Failed to read user input.\n");
  // The same script now runs and leaves its marker. This confirms that it was the lock that held
  // it back before, and not a broken script or search path.
  EXPECT_EQ(env.run({"admin", "config", "edit"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(env.path("edited")));
}

// Two first runs: nothing to lock at start. While the first holds the lock,
// the other's save stops at the lock; once the first has left, the other's
// late lock finds a file that was not there at its start and stops as well.
// Neither overwrites the other's deployment.
TEST_F(AdminSetupE2E, TwoFirstRunsNeverOverwriteEachOther) {
  const std::string one = "{\n  \"deployments\": [\n    {\n      \"name\": \"one\"\n    }\n  ]\n}";
  // Both orders are tested because different checks stop the second editor: the lock in the first
  // round, the unexpected new file in the second.
  for (bool firstLeavesBeforeTheOtherSaves : {false, true}) {
    SCOPED_TRACE(firstLeavesBeforeTheOtherSaves ? "first left" : "first still running");
    // Each round has to begin without a configuration, otherwise the editors would find a file at
    // start and this would not be a first run.
    std::filesystem::remove_all(env.path(".gorv"));
    Editor first(env);
    Editor second(env);
    first.expect("? Deployment" + NL);
    // Both menus must be on the screen before either editor saves, so that each has started with
    // no file present.
    second.expect("? Deployment" + NL);
    first.pick("Deployment", "[create]");
    first.answer("Deployment Name", "one");
    first.expect("? Editing one deployment" + NL);
    // Called once in each round, either before or after the second editor tries to save. It also
    // checks that the first editor ends normally in both orders.
    auto leave = [&] {
      first.pick("Editing one deployment", "[back]");
      first.choose("Deployment", "[exit]", "exit");
      EXPECT_EQ(first.wait(), 0);
    };
    if (firstLeavesBeforeTheOtherSaves) {
      leave();
    }

    second.pick("Deployment", "[create]");
    second.answer("Deployment Name", "two");
    second.expect("✘ " + adminFile(env) +
                  (firstLeavesBeforeTheOtherSaves
                       ? " was created by another gorv process meanwhile; nothing was saved. Run "
                         "gorv admin setup again."
                       : " is in use by another gorv process") +
                  NL);
    EXPECT_EQ(second.wait(), 1);
    // Whichever check stopped it, the second editor must leave the first one's deployment byte for
    // byte as it was.
    EXPECT_EQ(file(), one);
    if (!firstLeavesBeforeTheOtherSaves) {
      leave();
    }
  }
}

// Menus find records by name: a name they could not tell apart is asked again.
TEST_F(AdminSetupE2E, NamesTheMenusCannotTellApartAreAskedAgain) {
  // 0x7f is the code the backspace key sends. Refused text stays on the input line, so it has to
  // be erased before a new name is typed; four strokes clear "prod".
  const std::string erase4(4, '\x7f');
  Editor e(env);
  e.choose("Deployment", "[create]");
  e.answer("Deployment Name", "prod");
  e.choose("Editing prod deployment", "[back]");
  e.choose("Deployment", "[create]");
  e.answer("Deployment Name", "prod");
  e.expect("✘ Another deployment has this name" + NL);
  e.send(erase4 + "[exit]" + PtySession::Enter);
  e.expect("✘ [exit] is a menu entry" + NL);
  // Six strokes clear "[exit]". The two spaces sent next count as a blank name, and the line after
  // erases those two before typing "stage".
  e.send(std::string(6, '\x7f') + "  " + PtySession::Enter);
  e.expect("✘ The name must not be blank" + NL);
  e.send(std::string(2, '\x7f') + "stage" + PtySession::Enter);
  e.choose("Editing stage deployment", "[edit components]");
  e.choose("Component", "[create]");
  e.choose("Component Type", "Elasticsearch");
  e.choose("Editing Elasticsearch component", "[edit servers]");
  e.choose("Server", "[create]");
  e.answer("Hostname or IP Address", "s1");
  e.choose("Editing s1 server", "[back]");
  e.choose("Server", "[create]");
  e.answer("Hostname or IP Address", "s1");
  e.expect("✘ Another server of this component has this hostname" + NL);
  // Two strokes clear the refused "s1". The name is compared only with the servers of the same
  // component.
  e.send(std::string(2, '\x7f') + "s2" + PtySession::Enter);
  e.expect("? Editing s2 server" + NL);
  e.send(PtySession::CtrlC);
  // Leaving by Ctrl-C is enough here, as every accepted name was saved when it was entered. The
  // parsed file below must hold the corrected names and no trace of the refused ones.
  EXPECT_EQ(e.wait(), 130);
  auto saved = nlohmann::json::parse(file());
  EXPECT_EQ(saved["deployments"][0]["name"], "prod");
  EXPECT_EQ(saved["deployments"][1]["name"], "stage");
  EXPECT_EQ(saved["deployments"][1]["components"][0]["servers"].size(), 2u);
  EXPECT_EQ(saved["deployments"][1]["components"][0]["servers"][1]["hostname"], "s2");
}

}  // namespace
}  // namespace gorv::test
