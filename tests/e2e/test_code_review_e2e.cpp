// Code reviews and multi-repo code reviews against the stand-in server, in a
// working directory made by init and sync, with real git clones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/gorv.hpp"
#include "support/pty.hpp"
#include "support/stand_in.hpp"

namespace gorv::test {
namespace {

using nlohmann::json;

// The default fixture plus: a third repository "api"; a branch "sweep" in
// app, web and api; a multi-repo code review %2 by alice over the three; and
// a review by alice in the project "tools".
json reviewFixture() {
  // The default fixture is parsed afresh on each call and changed in memory, so the file on disk
  // and the fixtures of other callers stay as they are. A malformed file throws here, before a
  // server exists.
  std::ifstream in(fixturesDir() + "/server/default.json");
  json fixture = json::parse(in);
  // The references taken here stay valid through the edits below: nothing is added to the
  // companies or projects arrays, and adding a key to a JSON object does not move its other
  // members.
  json& demo = fixture["companies"][0]["projects"][0];
  json& repositories = demo["repositories"];
  // Runs before api is inserted below, so it meets just the fixture's own repositories. The api
  // entry therefore brings its own sweep branch with the same file and message.
  for (auto& repository : repositories) {
    if (repository["short_name"] == "app" || repository["short_name"] == "web") {
      repository["branches"].push_back(
          {{"name", "sweep"}, {"files", {{"SWEEP.md", "swept\n"}}}, {"message", "Sweep"}});
    }
  }
  // Inserted at index 2 to give the order app, web, api. Tests depend on it: they edit manifest
  // entries by index (0 is app, 1 is web), press Down once to reach web, and expect api as the
  // last of the three.
  repositories.insert(repositories.begin() + 2,
                      json{{"short_name", "api"},
                           {"uuid", "0b5e7a52-64c1-4c1e-9a55-0e0000000005"},
                           {"files", {{"api.txt", "v1\n"}}},
                           {"branches", json::array({{{"name", "sweep"},
                                                      {"files", {{"SWEEP.md", "swept\n"}}},
                                                      {"message", "Sweep"}}})}});
  // The default fixture already holds reviews !1 to !4 and the multi-repo review %1. This entry
  // becomes %2 and its three children become !5, !6 and !7, in the order given here. That is why a
  // review created by a test is !8 and a new multi-repo review is %3. Adding another review here
  // shifts those expected numbers.
  demo["multi_code_reviews"].push_back(
      {{"title", "Sweep everything"},
       {"state", "open"},
       {"creator", "alice"},
       {"code_reviews",
        json::array({
            {{"repository", "app"}, {"head_branch", "sweep"}, {"base_branch", "master"}},
            {{"repository", "web"}, {"head_branch", "sweep"}, {"base_branch", "master"}},
            {{"repository", "api"}, {"head_branch", "sweep"}, {"base_branch", "master"}},
        })}});
  // The second project gives alice an open review outside demo, so that a listing of her own
  // reviews has something it must leave out. Its base branch is main, while the demo reviews use
  // master.
  json& tools = fixture["companies"][0]["projects"][1];
  // json::array keeps a one-element list an array. With plain braces, the JSON library could read
  // nested pairs as an object instead.
  tools["repositories"][0]["branches"] = json::array({{{"name", "tweak"}, {"message", "Tweak"}}});
  tools["code_reviews"] = json::array({{{"repository", "cli"},
                                        {"title", "Tools tweak"},
                                        {"head_branch", "tweak"},
                                        {"base_branch", "main"},
                                        {"creator", "alice"}}});
  return fixture;
}

// A function rather than code in SetUp, because the fixture's server member is built from these
// options in its initializer, before SetUp runs.
StandInOptions reviewServer() {
  StandInOptions options;
  options.fixtureJson = reviewFixture();
  return options;
}

// Throws instead of using an ASSERT macro, which would return from this helper alone and let SetUp
// carry on. GoogleTest reports an exception from SetUp as a failure and skips the test body, so no
// test runs in a half-made working directory.
void check(const ProcessResult& r, const std::string& what) {
  if (r.status != 0) {
    throw std::runtime_error(what + " failed: " + r.out + r.err);
  }
}

// Gives each test its own server, home environment and synced working directory, so a test may
// delete clones, edit the manifest or stop the server without touching the next one. Tests act
// through gorv() or a terminal session, then check the output, the git state of the clones and the
// requests the server recorded.
class ReviewE2E : public ::testing::Test {
 protected:
  // The order matters: the git configuration comes first because sync runs git, setup stores the
  // session that init and sync use, and sync makes the clones from the manifest that init names.
  void SetUp() override {
    // Makes git fail at once when it lacks credentials, instead of waiting for an answer no one
    // will give.
    env.extraEnv["GIT_TERMINAL_PROMPT"] = "0";
    // Commits made by pushedBranch need an identity. The advice setting silences git's long hint
    // when a test detaches HEAD.
    writeText(env.path(".gitconfig"),
              "[user]\n\tname = Alice\n\temail = alice@acme.test\n[advice]\n\tdetachedHead = "
              "false\n");
    // The same short flag has two meanings in these calls: -p is the password for setup and the
    // project for init.
    check(env.run({"setup", "-i", server.url(), "-c", "acme", "-u", "alice", "-p", "alice-pass-1"}),
          "setup");
    work = env.path("work");
    makeDirs(work);
    check(env.run({"init", "-i", server.url(), "-c", "acme", "-p", "demo", "-r", "manifest"}, work),
          "init");
    check(env.run({"sync"}, work), "sync");
    // Drops the traffic of setup, init and sync, so a test can count requests from zero, as in the
    // checks that exactly one POST was sent or none at all.
    server.clearRequests();
  }

  // `sub` is relative to the working directory; empty means its root. Tests use it to run from
  // inside a clone such as "app", where the repository can be detected, or from a plain directory
  // such as "notes".
  ProcessResult gorv(const std::vector<std::string>& args, const std::string& sub = "") {
    return env.run(args, sub.empty() ? work : work + "/" + sub);
  }
  // Runs a bash script in the working directory.
  std::string sh(const std::string& script) {
    // With -e the script stops at its first failing command. The failure is recorded by EXPECT, so
    // the test goes on and the output so far is still returned. The script gets the same
    // environment as gorv, and with it the same git configuration.
    ProcessOptions options;
    options.cwd = work;
    options.env = env.env();
    auto r = runProcess("/bin/bash", {"-ec", script}, options);
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out << r.err;
    return r.out;
  }
  // Asks for the symbolic ref, so a detached HEAD makes git fail and the test with it, instead of
  // yielding a name. The cut at the first newline turns "sweep\n" into "sweep".
  std::string branchOf(const std::string& repository) {
    std::string branch = sh("git -C " + repository + " symbolic-ref --short HEAD");
    return branch.substr(0, branch.find('\n'));
  }
  // A branch with one new commit, pushed to the remote.
  void pushedBranch(const std::string& repository, const std::string& branch) {
    // The branch starts from whatever the clone has checked out and stays checked out afterwards,
    // which is what lets a later create detect it as the source branch. The names go into the
    // script unquoted, so they must be plain words. Git's progress text on push is discarded; a
    // failed push still fails the script through its status.
    sh("cd " + repository + " && git checkout -qb " + branch + " && echo " + branch +
       " > change.txt && git add change.txt && git commit -qm " + branch +
       " && git push -q origin " + branch + " 2>/dev/null");
  }

  // Changes the working directory's manifest in place.
  void editManifest(const std::function<void(json&)>& change) {
    // Changes gorv's local copy of the manifest alone. The clones and the server's repositories
    // stay as they were, so tests can make the three disagree.
    std::string path = work + "/.gorv/cli/manifest/manifest.json";
    auto manifest = json::parse(readText(path));
    change(manifest);
    writeText(path, manifest.dump(2));
  }

  std::string projectPage() const { return server.url() + "/acme/projects/demo"; }
  std::string reviewPage(const std::string& number) const {
    return projectPage() + "/reviews/" + number;
  }
  std::string multiPage(const std::string& number) const {
    return projectPage() + "/multi-reviews/" + number;
  }

  // The recorded requests whose path ends with `suffix`.
  std::vector<json> requestsTo(const std::string& method, const std::string& suffix) const {
    // Returns copies in the order the server received the requests, so front is the oldest and
    // back the newest. The query is a separate member and takes no part in the match. An empty
    // suffix matches any path. The leading slash in a suffix matters:
    // "/code_reviews/1/actions/merge" does not match "/multi_code_reviews/1/actions/merge",
    // because there an underscore precedes "code_reviews".
    std::vector<json> found;
    for (const auto& request : server.requests()) {
      std::string path = request["path"];
      if (request["method"] == method && path.size() >= suffix.size() &&
          path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        found.push_back(request);
      }
    }
    return found;
  }

  // Members are built in this order, so the server is constructed before SetUp asks for its
  // address, and destroyed in reverse, so it outlives the environment that points to it.
  StandIn server{reviewServer()};
  GorvEnv env;
  std::string work;
};

// ---- code-review create ----

TEST_F(ReviewE2E, CreateInsideARepositoryTakesItWithoutAsking) {
  // Leaves app on fix with one pushed commit. The command names neither repository nor branches:
  // app comes from the directory it runs in, fix from the clone's current branch, and master from
  // the default destination.
  pushedBranch("app", "fix");
  auto r = gorv({"cr", "create", "-t", "Fix it", "--desc", "Two words", "--yes"}, "app");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "  Creating code review " + hb("Fix it") + " from repository " + hb("app") +
                       " (" + hb("fix") + " > " + hb("master") + ") for project " + hb("demo") +
                       " located at " + hb(projectPage()) + ".\n" +
                       successLine("Code review created successfully. You can access it at " +
                                   hb(reviewPage("8")) + "."));
  auto posts = requestsTo("POST", "/projects/demo/code_reviews");
  ASSERT_EQ(posts.size(), 1u);
  // Compares the raw text, which pins the compact form and the alphabetical order of the keys as
  // well as the values.
  EXPECT_EQ(posts[0]["body"],
            "{\"code_review\":{\"base_branch\":\"master\",\"base_branch_type\":\"branch\","
            "\"description\":\"Two words\",\"head_branch\":\"fix\",\"head_branch_type\":"
            "\"branch\",\"repository\":\"app\",\"title\":\"Fix it\"}}");
}

TEST_F(ReviewE2E, CreateFromFlagsAnywhereInTheWorkingDirectory) {
  // A directory in the working directory that belongs to no clone. Nothing can be detected from
  // it, so -r has to name the repository.
  makeDirs(work + "/notes");
  auto r = gorv({"code-review", "create", "-r", "web", "-s", "feature/header", "-d", "master", "-t",
                 "Header", "--desc", "Adds it", "--yes"},
                "notes");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" from repository " + hb("web") + " (" + hb("feature/header") + " > " +
                       hb("master") + ")"),
            std::string::npos)
      << r.out;
  // Run from the root of the working directory, this listing reads the review back from the
  // server, which shows that the values were stored and not just echoed by create.
  auto listed = gorv({"cr", "list", "--long"});
  EXPECT_NE(listed.out.find("\t!" + hb("8") + " Header\n\t\tRepository " + hb("web") +
                            "\n\t\tSource " + hb("feature/header") + "\n"),
            std::string::npos)
      << listed.out;
}

// A title from the server cannot retitle or clear the user's terminal.
TEST_F(ReviewE2E, ServerTextReachesTheTerminalWithoutControlCharacters) {
  // The literal is split after \x9b because a hex escape takes as many hex digits as follow:
  // joined, the 3 and 1 of "31m" would become part of it. The bytes C2 9B are the UTF-8 form of
  // U+009B, the one-character equivalent of ESC followed by [.
  const std::string title =
      "Evil \x1b]0;pwned\x07 \x1b[2J\r title \xc2\x9b"
      "31m end";
  // Each control character becomes one U+FFFD: ESC, BEL, ESC, carriage return and U+009B give
  // five. The printable rest of each sequence, such as "]0;pwned", stays visible but no longer
  // acts on the terminal.
  const std::string shown = "Evil \uFFFD]0;pwned\uFFFD \uFFFD[2J\uFFFD title \uFFFD31m end";
  auto created = gorv({"code-review", "create", "-r", "web", "-s", "feature/header", "-d", "master",
                       "-t", title, "--desc", "x", "--yes"});
  ASSERT_EQ(created.status, 0) << created.out;

  // With colours on, gorv's own escape sequences are expected around the number, so the check is
  // for the whole line rather than for the absence of ESC.
  auto coloured = gorv({"cr", "list", "--long"});
  ASSERT_EQ(coloured.status, 0) << coloured.out;
  EXPECT_NE(coloured.out.find("\t!" + hb("8") + " " + shown + "\n"), std::string::npos)
      << testing::PrintToString(coloured.out);

  // With colours off, gorv adds no escapes of its own, so a control byte anywhere in the output
  // would have to come from the title. This is what allows the byte-by-byte check below.
  env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
  auto plain = gorv({"cr", "list", "--long"});
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_NE(plain.out.find("\t!8 " + shown + "\n"), std::string::npos)
      << testing::PrintToString(plain.out);
  for (char c : plain.out) {
    // Where char is signed, the bytes of U+FFFD (EF BF BD) are negative and would fail the
    // comparison with 0x20. As unsigned values they pass.
    auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\n' || c == '\t') << "control byte " << int(byte);
  }
  // Needs its own check: C2 and 9B are both above 0x20, so the loop accepts them although together
  // they form a control character.
  EXPECT_EQ(plain.out.find("\xc2\x9b"), std::string::npos);
}

TEST_F(ReviewE2E, CreateThroughTheTerminal) {
  // Puts the clone on the branch that should become the source. The session below never asks for a
  // branch, so the head branch in the request must come from here.
  sh("git -C web checkout -q feature/header");
  // Starts at the root of the working directory, where no repository can be taken from the current
  // directory, so the menu appears. Each answer waits for its prompt; sent earlier, it could reach
  // the wrong question.
  PtySession pty(gorvBinary(), {"cr", "create"}, work, env.env());
  ASSERT_TRUE(pty.expect("Repository ID")) << pty.output();
  pty.send(PtySession::Down);  // app, web, api
  pty.send(PtySession::Enter);
  ASSERT_TRUE(pty.expect("Title")) << pty.output();
  pty.send("Terminal title\r");
  ASSERT_TRUE(pty.expect("Description")) << pty.output();
  // The extra returns finish the multi-line answer. They leave no trace in the request: the
  // description checked below is "first line" without a trailing newline.
  pty.send("first line\r\r\r");
  ASSERT_TRUE(pty.expect("Do you want to continue?")) << pty.output();
  pty.send("y\r");
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  EXPECT_NE(pty.output().find("Code review created successfully."), std::string::npos)
      << pty.output();
  auto posts = requestsTo("POST", "/projects/demo/code_reviews");
  ASSERT_EQ(posts.size(), 1u);
  // The body arrives as a string holding JSON and is parsed a second time to compare single
  // fields.
  auto body = json::parse(posts[0]["body"].get<std::string>())["code_review"];
  EXPECT_EQ(body["repository"], "web");
  EXPECT_EQ(body["head_branch"], "feature/header");
  EXPECT_EQ(body["title"], "Terminal title");
  EXPECT_EQ(body["description"], "first line");
}

TEST_F(ReviewE2E, CreateAnsweredNoEndsQuietly) {
  pushedBranch("app", "fix");
  // Without --yes the question is asked. Title and description are given as flags, so it is the
  // first prompt to wait for.
  PtySession pty(gorvBinary(), {"cr", "create", "-t", "T", "--desc", "D"}, work + "/app",
                 env.env());
  ASSERT_TRUE(pty.expect("Do you want to continue?")) << pty.output();
  pty.send("n\r");
  // Declining is a normal end: the status is 0, unlike the refusals below, which end with 1.
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  EXPECT_TRUE(requestsTo("POST", "/projects/demo/code_reviews").empty());
}

TEST_F(ReviewE2E, CreateRefusals) {
  // Takes the branch name away from web, so the second case has no source branch to detect.
  sh("git -C web checkout -q --detach HEAD");
  // `out` is the complete expected output, so a case also fails if the "Creating" notice or a
  // prompt appears. The double space in "validating  branch" is part of the text and must be kept.
  // In the third case the source equals the default destination, master.
  struct Case {
    std::vector<std::string> args;
    std::string sub;
    std::string out;
  } cases[] = {
      {{"-r", "nope"},
       "",
       errorLine("Repository " + hb("nope") + " not found in the manifest file.")},
      {{"-r", "web"},
       "",
       warningLine("Automatic source branch detection failed.") +
           errorLine("Error while validating  branch. Value is required")},
      {{"-s", "master"}, "app", errorLine("The source and the destination branches are the same.")},
  };
  for (const auto& c : cases) {
    // No title given: each refusal comes before the title would be asked.
    std::vector<std::string> args = {"cr", "create", "--yes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = gorv(args, c.sub);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, c.out);
  }
  // Must stand before the next command, which does send a POST.
  EXPECT_TRUE(requestsTo("POST", "/projects/demo/code_reviews").empty());

  // A branch the server lacks: the server refuses, one line.
  auto refused =
      gorv({"cr", "create", "-s", "not-pushed", "-t", "T", "--desc", "D", "--yes"}, "app");
  // The missing branch is not noticed locally: the request goes out and the server's own sentence
  // follows the failure line. The check uses ends_with because the "Creating" notice is printed
  // first.
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.out.ends_with(errorLine("Failed to create a code review.") +
                                    "  Branch not-pushed does not exist in repository app.\n"))
      << refused.out;
}

TEST_F(ReviewE2E, CreateRefusesExternalAndWarnsAboutMissingClones) {
  // Index 1 is web in the order app, web, api. Complete flags are given, so the external mark is
  // the sole reason to refuse, and it does so before the "Creating" notice.
  editManifest([](json& manifest) { manifest["repositories"][1]["external"] = true; });  // web
  auto external = gorv({"cr", "create", "-r", "web", "-t", "T", "--desc", "D", "--yes"});
  EXPECT_EQ(external.status, 1);
  EXPECT_EQ(external.out,
            errorLine("Code review creation is not supported for external repositories."));

  // A missing clone costs two warnings but does not stop the command by itself. Since -s supplies
  // the source branch, the failed detection is harmless here, whereas for the detached web clone
  // in CreateRefusals it led to an error. The run has no --yes and ends with 1 after the notice.
  std::filesystem::remove_all(work + "/api");
  auto missing = gorv({"cr", "create", "-r", "api", "-s", "sweep", "-t", "T", "--desc", "D"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.starts_with(
      warningLine("Repository " + hb("api") + " not found under " + hb(work + "/api") + ".") +
      warningLine("Automatic source branch detection failed.") + "  Creating code review "))
      << missing.out;
}

// ---- list ----

TEST_F(ReviewE2E, ListShortAndLongWithFilters) {
  // Without flags the list covers open, standalone reviews. Of !1 to !7 that leaves !1: !2 is
  // closed and !3 to !7 are children of %1 and %2.
  auto plain = gorv({"cr", "list"});
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(plain.out, "  Listing code reviews for project " + hb("demo") + " located at " +
                           hb(projectPage()) + ".\n\t!" + hb("1") + " Add the login page\n");
  auto sent = requestsTo("GET", "/projects/demo/code_reviews");
  ASSERT_EQ(sent.size(), 1u);
  // Pins the defaults as sent: parameters sorted by name, commas encoded as %2C, and an explicit
  // limit.
  EXPECT_EQ(sent[0]["query"],
            "code_review_type=standalone&expand=multi_code_review%2Cproject%2Crepository&"
            "limit=10000&state=open");

  // Lets index 0 below mean the request of the second listing.
  server.clearRequests();
  auto all = gorv({"cr", "list", "--type", "all", "--state", "closed", "--long"});
  ASSERT_EQ(all.status, 0) << all.out;
  EXPECT_EQ(all.out, "  Listing code reviews for project " + hb("demo") + " located at " +
                         hb(projectPage()) + ".\n\t!" + hb("2") + " Old experiment\n" +
                         "\t\tRepository " + hb("web") + "\n\t\tSource " + hb("experiment") +
                         "\n\t\tDestination " + hb("master") + "\n\t\tState " + hb("closed") +
                         "\n\t\tMerge state " + hb("closed") + "\n");
  // For --type all the code_review_type parameter is left out rather than sent with a value of its
  // own.
  EXPECT_EQ(requestsTo("GET", "/projects/demo/code_reviews")[0]["query"],
            "expand=multi_code_review%2Cproject%2Crepository&limit=10000&state=closed");

  // A child's long form gains a line naming its parent, here %1. The standalone review !2 above
  // has no such line.
  auto children = gorv({"cr", "list", "--type", "child", "--long"});
  EXPECT_NE(children.out.find("\t!" + hb("3") + " Rename across repositories\n" +
                              "\t\tMulti-repo code review !" + hb("1") + "\n"),
            std::string::npos)
      << children.out;

  // An empty result is an error in the readable form, with status 1. With --json the same query
  // gives an empty array and status 0, as ListJsonCarriesEveryMemberAndNothingElse checks.
  auto none = gorv({"cr", "list", "--state", "merged"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.out.ends_with(errorLine("No code reviews found."))) << none.out;
}

TEST_F(ReviewE2E, ListMineKeepsOnlyTheProjectsReviews) {
  // Alice's reviews in demo are !1 and the children of her %2. !3 and !4 belong to %1 and are
  // absent, and so is her review in the other project.
  auto mine = gorv({"cr", "list", "--my", "--type", "all", "--state", "all"});
  ASSERT_EQ(mine.status, 0) << mine.out;
  EXPECT_EQ(mine.out, "  Listing code reviews associated to me in project " + hb("demo") +
                          " located at " + hb(projectPage()) + ".\n\t!" + hb("1") +
                          " Add the login page\n\t!" + hb("5") + " Sweep everything\n\t!" +
                          hb("6") + " Sweep everything\n\t!" + hb("7") + " Sweep everything\n");
  auto sent = requestsTo("GET", "/account/code_reviews");
  ASSERT_EQ(sent.size(), 1u);
  // The request goes to the account's address rather than the project's, so the project travels as
  // the project_id parameter.
  EXPECT_EQ(sent[0]["query"], "expand=project%2Crepository&limit=10000&project_id=demo&state=all");
  EXPECT_EQ(mine.out.find("Tools tweak"), std::string::npos);
}

TEST_F(ReviewE2E, ListJsonCarriesEveryMemberAndNothingElse) {
  auto r = gorv({"cr", "list", "--json", "--type", "all", "--state", "all", "--long"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Not even --long or the default colours may put an escape sequence into JSON output, which has
  // to stay readable by other programs.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  json list = json::parse(r.out);  // the notice line would make this throw
  ASSERT_GE(list.size(), 3u);
  // Points into `list`, so the list must not be changed while `child` is in use. It stays null if
  // !3 is absent, which the ASSERT below catches before the pointer is followed.
  const json* child = nullptr;
  for (const auto& review : list) {
    if (review["number"] == 3) {
      child = &review;
    }
  }
  ASSERT_NE(child, nullptr) << r.out;
  // Comparing whole objects fails on an extra member as well as on a missing one. The merge state
  // is compared with itself, which requires the member without fixing its value; the check after
  // it requires a string. A standalone review carries null for its parent instead of dropping the
  // member.
  EXPECT_EQ(list[0], json({{"number", 1},
                           {"title", "Add the login page"},
                           {"description", "First cut."},
                           {"repository", "app"},
                           {"source", "feature/login"},
                           {"destination", "master"},
                           {"state", "open"},
                           {"merge_state", list[0]["merge_state"]},
                           {"multi_repo_code_review", nullptr},
                           {"url", reviewPage("1")}}));
  EXPECT_TRUE(list[0]["merge_state"].is_string());
  EXPECT_EQ((*child)["multi_repo_code_review"], 1);
  EXPECT_EQ((*child)["title"], "Rename across repositories");

  auto none = gorv({"cr", "list", "--json", "--state", "merged"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(json::parse(none.out), json::array());

  // Comes last because the server does not return in this test. A failure gives the plain error
  // line and status 1 even with --json, so a caller must look at the status before parsing.
  server.stop();
  auto unreachable = gorv({"cr", "list", "--json"});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_EQ(unreachable.out, errorLine("Failed to list code reviews."));
}

TEST_F(ReviewE2E, MultiListJson) {
  auto r = gorv({"mcr", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  json list = json::parse(r.out);
  ASSERT_EQ(list.size(), 2u);
  // Children are given as bare numbers, without the "!" of the readable listing. The description
  // is compared with itself, so its presence is checked but not its text.
  EXPECT_EQ(list[1], json({{"number", 2},
                           {"title", "Sweep everything"},
                           {"description", list[1]["description"]},
                           {"state", "open"},
                           {"merge_state", "mergeable"},
                           {"code_reviews", {5, 6, 7}},
                           {"url", multiPage("2")}}));
  EXPECT_EQ(list[0]["code_reviews"], json({3, 4}));

  // Alice created %2 but not %1, so one entry is left of the two above.
  auto mine = json::parse(gorv({"mcr", "list", "--json", "--my"}).out);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["number"], 2);

  auto none = gorv({"mcr", "list", "--json", "--state", "merged"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(json::parse(none.out), json::array());
}

// ---- actions ----

TEST_F(ReviewE2E, MergeSendsTheFlagsAndReportsTheOutcome) {
  // The flags must change the request: compare this body with the defaults below. delete_branch is
  // sent as the string "true", not as a JSON boolean.
  auto merged = gorv({"cr", "merge", "1", "--delete-branch", "--merge-method", "squash"});
  ASSERT_EQ(merged.status, 0) << merged.out;
  EXPECT_EQ(merged.out, "  Merging code review !" + hb("1") + " for project " + hb("demo") +
                            " located at " + hb(projectPage()) + ".\n" +
                            successLine("Code review is being merged. See " + hb(reviewPage("1")) +
                                        " for the results."));
  auto puts = requestsTo("PUT", "/code_reviews/1/actions/merge");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["body"],
            "{\"code_review\":{\"delete_branch\":\"true\",\"merge_method\":\"squash\"}}");

  server.clearRequests();
  // A leading plus is accepted. The notice repeats the number as typed, "+2", while the request
  // path and the server's reason use 2.
  auto plain = gorv({"cr", "merge", "+2"});  // closed: the server refuses
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "  Merging code review !" + hb("+2") + " for project " + hb("demo") +
                           " located at " + hb(projectPage()) + ".\n" +
                           errorLine("Failed to merge the code review.") +
                           "  Code review !2 is closed and cannot be merged.\n");
  // The server records a request even when it refuses it, so the default body (keep the branch,
  // method "merge") can be checked on a failed merge.
  EXPECT_EQ(requestsTo("PUT", "/code_reviews/2/actions/merge")[0]["body"],
            "{\"code_review\":{\"delete_branch\":\"false\",\"merge_method\":\"merge\"}}");
}

TEST_F(ReviewE2E, CloseReopenRevert) {
  // The cases are one sequence on review !1 and cannot be reordered: it goes from open to closed,
  // is refused a second close, is reopened, is refused a second reopen, is refused a revert
  // because it is unmerged, and is then merged and reverted. An empty outcome matches any ending,
  // so the merge case checks the notice, the status and the request.
  struct Case {
    std::vector<std::string> args;
    std::string notice;
    std::string outcome;
    int status;
  } cases[] = {
      {{"close", "1"}, "Closing", successLine("The code review closed successfully."), 0},
      // A refusal shows the server's reason under the failure line.
      {{"close", "1"},
       "Closing",
       errorLine("Failed to close the code review.") +
           "  Code review !1 is closed and cannot be closed.\n",
       1},
      {{"reopen", "1"}, "Reopening", successLine("The code review reopened successfully."), 0},
      {{"reopen", "1"},
       "Reopening",
       errorLine("Failed to reopen the code review.") +
           "  Code review !1 is open and cannot be reopened.\n",
       1},
      {{"revert", "1"},
       "Reverting",
       errorLine("Failed to revert the code review.") +
           "  Code review !1 has not been merged, so it cannot be reverted.\n",
       1},
      {{"merge", "1"}, "Merging", "", 0},
      {{"revert", "1"},
       "Reverting",
       successLine("Code review is being reverted. See " + hb(reviewPage("1")) +
                   " for the results."),
       0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = gorv(args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.out;
    EXPECT_TRUE(r.out.starts_with("  " + c.notice + " code review !" + hb("1") + " for project "))
        << r.out;
    EXPECT_TRUE(r.out.ends_with(c.outcome)) << r.out;
    // Requests pile up over the loop: close, for example, is sent twice. back() picks the one just
    // made. Merge carries its two options; the other actions send an empty object.
    EXPECT_EQ(requestsTo("PUT", "/code_reviews/1/actions/" + c.args[0]).back()["body"],
              c.args[0] == "merge" ? "{\"code_review\":{\"delete_branch\":\"false\","
                                     "\"merge_method\":\"merge\"}}"
                                   : "{\"code_review\":{}}");
  }
}

TEST_F(ReviewE2E, ReviewNumbersAreChecked) {
  // The twenty nines do not fit in 64 bits, whose largest unsigned value is 18446744073709551615,
  // so overflow must be refused rather than wrapped. "1x" shows that trailing text is refused too,
  // and "" that an empty argument counts as invalid, not as missing.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"cr", "merge"}, errorLine("A code review ID is required.")},
      {{"cr", "merge", "abc"}, errorLine("Invalid code review ID.")},
      {{"cr", "close", "1x"}, errorLine("Invalid code review ID.")},
      {{"cr", "reopen", "99999999999999999999"}, errorLine("Invalid code review ID.")},
      {{"cr", "revert", ""}, errorLine("Invalid code review ID.")},
      {{"cr", "view"}, errorLine("A code review ID is required.")},
      {{"cr", "checkout"}, errorLine("A code review ID is required.")},
      {{"mcr", "merge"}, errorLine("A multi-repo code review ID is required.")},
      {{"mcr", "close", "x"}, errorLine("Invalid multi-repo code review ID.")},
      {{"mcr", "view"}, errorLine("A multi-repo code review ID is required.")},
      {{"mcr", "co"}, errorLine("A multi-repo code review ID is required.")},
  };
  for (const auto& c : cases) {
    auto r = gorv(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  // The empty suffix matches any path, so this says that no PUT of any kind was sent.
  EXPECT_TRUE(requestsTo("PUT", "").empty());
  // A number the project lacks goes to the server, which refuses it.
  auto unknown = gorv({"cr", "close", "42"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(unknown.out.ends_with(errorLine("Failed to close the code review.") +
                                    "  Code review !42 not found.\n"))
      << unknown.out;
}

// ---- view ----

TEST_F(ReviewE2E, ViewOpensThePageAndNeverFails) {
  // Puts a script named xdg-open ahead of the real one. It appends its arguments to the log and
  // exits with OPEN_STATUS, or 0 when that is unset, so the test sees which page was asked for and
  // can make the opener fail without a browser.
  std::string bin = env.path("bin");
  std::string log = env.path("opened.txt");
  writeText(bin + "/xdg-open",
            "#!/bin/sh\necho \"$@\" >> " + log + "\nexit \"${OPEN_STATUS:-0}\"\n");
  // The script must be executable, or the search through PATH would pass over it.
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  env.extraEnv["PATH"] = bin + ":" + std::getenv("PATH");

  // The project has no review 12, yet its page opens: view does not depend on the review's
  // existence. The zeros are kept in the page address, while checkout, tested below, turns 0004
  // into 4 for its request.
  auto cr = gorv({"cr", "view", "0012"});
  EXPECT_EQ(cr.status, 0);
  EXPECT_EQ(cr.out, "");
  auto mcr = gorv({"mcr", "view", "2"});
  EXPECT_EQ(mcr.status, 0) << mcr.out;
  EXPECT_EQ(readText(log), reviewPage("0012") + "\n" + multiPage("2") + "\n");

  // From here the opener logs the page and then exits with 3. gorv prints an error line with the
  // address but still ends with 0.
  env.extraEnv["OPEN_STATUS"] = "3";
  auto failed = gorv({"cr", "view", "1"});
  EXPECT_EQ(failed.status, 0);
  EXPECT_EQ(failed.out, errorLine("Failed to open code review " + hb(reviewPage("1")) + "."));
  auto failedMulti = gorv({"mcr", "view", "1"});
  EXPECT_EQ(failedMulti.status, 0);
  EXPECT_TRUE(failedMulti.out.ends_with(
      errorLine("Failed to open multi-repo code review " + hb(multiPage("1")) + ".")));

  // Outside a working directory the guard stops before anything opens.
  auto outside = env.run({"cr", "view", "1"}, env.home());
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.out, errorLine("Local working directory not found. Run " + hb("gorv init") +
                                   " to create one."));
  // The log has two more lines, from the two failed openings, since the script writes before it
  // exits. The run outside the working directory added none.
  EXPECT_EQ(readText(log), reviewPage("0012") + "\n" + multiPage("2") + "\n" + reviewPage("1") +
                               "\n" + multiPage("1") + "\n");
}

// ---- checkout ----

TEST_F(ReviewE2E, CheckoutClonesAMissingRepositoryFirst) {
  // Review !4 lives in web, so checkout has to make the clone before it can switch branches.
  std::filesystem::remove_all(work + "/web");
  auto r = gorv({"cr", "co", "0004"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "  Checking out code review " + hb("!0004") + " for project " + hb("demo") +
                       " located at " + hb(reviewPage("0004")) + ".\n" +
                       successLine("Successfully checked out " + hb("rename") + " branch for " +
                                   hb("web") + " repository."));
  // The branch is read from the clone itself, so the success line alone does not pass the test.
  EXPECT_EQ(branchOf("web"), "rename");
  auto sent = requestsTo("GET", "/projects/demo/code_reviews");
  ASSERT_EQ(sent.size(), 1u);
  // The id is sent as 4 although the messages keep 0004. No state parameter is sent, which is why
  // the closed review below is found as well.
  EXPECT_EQ(sent[0]["query"], "expand=multi_code_review%2Cproject%2Crepository&id=4&limit=10000");

  // A closed review still checks out while its branch exists.
  auto closed = gorv({"cr", "checkout", "2"});
  EXPECT_EQ(closed.status, 0) << closed.out;
  EXPECT_EQ(branchOf("web"), "experiment");
}

TEST_F(ReviewE2E, CheckoutRefusals) {
  // The clone of web is still on disk and the server still knows !2. The missing manifest entry
  // alone causes the refusal.
  editManifest([](json& manifest) { manifest["repositories"].erase(1); });  // web
  auto notListed = gorv({"cr", "co", "2"});
  EXPECT_EQ(notListed.status, 1);
  EXPECT_TRUE(notListed.out.ends_with(errorLine("Repository not found in manifest.")))
      << notListed.out;

  // 77 is a well-formed number that the project lacks, so the failure comes from the lookup and
  // not from the check of the argument.
  auto missing = gorv({"cr", "co", "77"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.ends_with(errorLine("Failed to request code review."))) << missing.out;

  auto invalid = gorv({"cr", "co", "x"});
  EXPECT_EQ(invalid.status, 1);
  // Checkout prints its notice before it checks the number, so the bad value shows up in the page
  // address. Merge and the other actions check first and print the error line alone, as in
  // ReviewNumbersAreChecked.
  EXPECT_EQ(invalid.out, "  Checking out code review " + hb("!x") + " for project " + hb("demo") +
                             " located at " + hb(reviewPage("x")) + ".\n" +
                             errorLine("Invalid code review ID."));

  // Local changes that the switch would overwrite: the clone stays where it was.
  sh("echo mine > app/login.txt");
  auto dirty = gorv({"cr", "co", "1"});
  EXPECT_EQ(dirty.status, 1);
  EXPECT_TRUE(dirty.out.ends_with(
      errorLine("Failed to checkout " + hb("feature/login") + " branch for " + hb("app") + ".")))
      << dirty.out;
  EXPECT_EQ(branchOf("app"), "master");
}

// ---- multi-repo code reviews ----

TEST_F(ReviewE2E, MultiRepoCommandsNeedMaveAuthentication) {
  // Changes the login method on the running server after setup, so the session stays valid and the
  // method is what the commands stumble over.
  server.patchState({{"auth_method", "ldap"}});
  // The list mixes the three spellings of the command family: mcr, mrcr and
  // multi-repo-code-review. The create case has no title, so its one-line output also shows that
  // the refusal comes before any question.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"mcr", "list"},
                                             {"mrcr", "create"},
                                             {"multi-repo-code-review", "co", "1"},
                                             {"mcr", "view", "1"},
                                             {"mcr", "merge", "1"},
                                             {"mcr", "revert", "1"},
                                             {"mcr", "close", "1"}}) {
    auto r = gorv(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.out, errorLine("Multi-repo code reviews are only supported when using Mave "
                               "authentication"))
        << args[1];
  }
  // The refusal comes before the listing is requested.
  EXPECT_TRUE(requestsTo("GET", "/multi_code_reviews").empty());
  // Single reviews do not depend on it.
  EXPECT_EQ(gorv({"cr", "list"}).status, 0);
}

TEST_F(ReviewE2E, GuardsNeedASessionAndTheInstanceSettings) {
  // Run once while all is well, to learn from the recorded traffic which address the settings are
  // fetched from. This keeps the address out of the test, and the ASSERT below stops the test if
  // no such request was seen.
  gorv({"mcr", "list"});
  std::string settingsPath;
  for (const auto& request : server.requests()) {
    std::string path = request["path"];
    if (path.find("settings") != std::string::npos) {
      settingsPath = path;
    }
  }
  ASSERT_FALSE(settingsPath.empty());
  // Makes the server answer 503 for that one address. Its message must appear under gorv's own
  // line.
  server.patchState({{"failures", json::array({{{"method", "GET"},
                                                {"path", settingsPath},
                                                {"status", 503},
                                                {"api_message", "Settings are moving."}}})}});
  auto refused = gorv({"mcr", "list"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            errorLine("Failed to fetch instance settings.") + "  Settings are moving.\n");

  // With no server there is no reason to quote, so the same failure line stands alone.
  server.stop();
  auto unreachable = gorv({"mcr", "list"});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_EQ(unreachable.out, errorLine("Failed to fetch instance settings."));

  // The server is still stopped, so the complaint about the session shows that it is looked up
  // locally first. For mcr this also proves the order of the two guards: were the settings fetched
  // first, their error would appear instead.
  std::filesystem::remove(env.path(".gorv/cli/api_keys.json"));
  for (const char* family : {"cr", "mcr"}) {
    auto r = gorv({family, "list"});
    EXPECT_EQ(r.status, 1) << family;
    EXPECT_EQ(r.out, errorLine("Failed to find an active session. Run " + hb("gorv login") +
                               " to create one."))
        << family;
  }
}

TEST_F(ReviewE2E, MultiCreateTakesRepositoriesWithNewCommits) {
  pushedBranch("app", "topic");
  // An untracked file counts as an uncommitted change. It gives a warning but does not keep app
  // out of the review.
  sh("echo scratch > app/untracked.txt");
  sh("git -C web checkout -qb idle");  // another branch, nothing new
  // api stays on its default branch
  auto r = gorv({"mcr", "create", "-t", "Topic", "--desc", "Across", "--yes"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Comparing the whole output shows that app is the one repository listed: web has another branch
  // without commits of its own, and api is on its default branch.
  EXPECT_EQ(r.out,
            warningLine("Repository " + hb("app") + " has uncommitted changes.") +
                "  Creating multi-repo code review " + hb("Topic") +
                " from the following repositories for project " + hb("demo") + " located at " +
                hb(projectPage()) + ".\n\t" + hb("app") + " (" + hb("topic") + " > " +
                hb("master") + ")\n" +
                successLine("Multi-repo code review created successfully. You can access it at " +
                            hb(multiPage("3")) + "."));
  auto posts = requestsTo("POST", "/projects/demo/multi_code_reviews");
  ASSERT_EQ(posts.size(), 1u);
  // Repositories travel as a list of new reviews, each with its own pair of branches, while title
  // and description are given once for the whole.
  EXPECT_EQ(posts[0]["body"],
            "{\"multi_code_review\":{\"description\":\"Across\",\"new_code_reviews\":[{"
            "\"base_branch\":\"master\",\"base_branch_type\":\"branch\",\"head_branch\":"
            "\"topic\",\"head_branch_type\":\"branch\",\"repository\":\"app\"}],\"project\":"
            "\"demo\",\"title\":\"Topic\"}}");

  // Nothing new anywhere else: nothing to create, and nothing asked.
  sh("git -C app checkout -q master");
  // app still holds its untracked file, yet the output is the error line alone: on the default
  // branch app is no candidate, and its changes are not reported.
  auto nothing = gorv({"mcr", "create", "--yes"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.out, errorLine("There are no changes for creating a multi-repo code review."));
}

TEST_F(ReviewE2E, MultiCreateRepositoryFlagsAndSkippedDetection) {
  // -r can be repeated and can hold a comma-separated list, and the two forms add up. The clones
  // are still on their default branches without new commits, so --skip-change-detection is needed
  // to keep them in. The one -s value applies to each repository.
  auto r = gorv({"mcr", "create", "-r", "web,app", "-r", "api", "--skip-change-detection", "-s",
                 "sweep", "-t", "Swept", "--desc", "D", "--yes"});
  // The order follows the flags (web, app, api), not the manifest (app, web, api).
  EXPECT_NE(r.out.find("\t" + hb("web") + " (" + hb("sweep") + " > " + hb("master") + ")\n\t" +
                       hb("app") + " (" + hb("sweep") + " > " + hb("master") + ")\n\t" + hb("api") +
                       " (" + hb("sweep") + " > " + hb("master") + ")\n"),
            std::string::npos)
      << r.out;

  // One unknown name refuses the whole command, although app alone would be valid.
  auto unknown = gorv({"mcr", "create", "-r", "app,nope", "-t", "T", "--desc", "D", "--yes"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out,
            errorLine("Repository " + hb("nope") + " not found in the manifest file."));

  // Naming an external repository is an error, unlike the unnamed case at the end, where it is
  // passed over.
  editManifest([](json& manifest) { manifest["repositories"][0]["external"] = true; });  // app
  auto external = gorv({"mcr", "create", "-r", "app", "-t", "T", "--desc", "D", "--yes"});
  EXPECT_EQ(external.status, 1);
  EXPECT_EQ(external.out, errorLine("External repository " + hb("app") +
                                    " cannot be used in multi-repo code "
                                    "review."));

  // Without the flag, external repositories are left out and the scope applies.
  ASSERT_EQ(gorv({"scope", "set", "-r", "app"}).status, 0);
  // The scope leaves app alone, and app is external since the edit above, so no candidate is left.
  auto none = gorv({"mcr", "create", "-t", "T", "--desc", "D", "--yes"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, errorLine("No suitable repositories found."));
}

TEST_F(ReviewE2E, MultiCreateStopsOnADetachedHead) {
  // web is not named on the command line. A single clone without a branch stops the whole command
  // instead of being left out of the review.
  sh("git -C web checkout -q --detach HEAD");
  auto r = gorv({"mcr", "create", "--yes"});  // stops before the title would be asked
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, warningLine("Automatic source branch detection failed for web repository.") +
                       errorLine("Error while validating  branch for web repository. Value is "
                                 "required"));
}

TEST_F(ReviewE2E, InputReferenceAsksTheBranchesOfEachRepository) {
  ASSERT_EQ(gorv({"scope", "set", "-r", "app"}).status, 0);
  // The scope set above narrows the three repositories to app, so just one pair of questions
  // comes. --skip-change-detection keeps app in, since its clone has no new commits.
  PtySession multi(gorvBinary(),
                   {"mcr", "create", "--input-reference", "--skip-change-detection", "-t", "T",
                    "--desc", "D", "--yes"},
                   work, env.env());
  ASSERT_TRUE(multi.expect("Source branch of app")) << multi.output();
  multi.send("sweep\r");
  ASSERT_TRUE(multi.expect("Destination branch of app")) << multi.output();
  // An empty answer takes the proposed destination, seen as master in the next check.
  multi.send(PtySession::Enter);  // the default branch
  ASSERT_TRUE(multi.expect("\t" + hb("app") + " (" + hb("sweep") + " > " + hb("master") + ")"))
      << multi.output();
  // The status is not checked: this test is about the questions and the pair of branches they
  // produce. Waiting lets the process finish before the next session starts in the same working
  // directory.
  multi.wait();

  // For a single review the questions do not name the repository, which is taken from the
  // directory. The source typed here differs from the clone's branch, so the answer and not
  // detection must decide.
  PtySession single(gorvBinary(),
                    {"cr", "create", "--input-reference", "-t", "T", "--desc", "D", "--yes"},
                    work + "/app", env.env());
  ASSERT_TRUE(single.expect("Source branch")) << single.output();
  single.send("feature/login\r");
  ASSERT_TRUE(single.expect("Destination branch")) << single.output();
  single.send(PtySession::Enter);
  ASSERT_TRUE(single.expect("(" + hb("feature/login") + " > " + hb("master") + ")"))
      << single.output();
  single.wait();
}

TEST_F(ReviewE2E, MultiListShortLongAndMine) {
  auto all = gorv({"mcr", "list", "--long"});
  ASSERT_EQ(all.status, 0) << all.out;
  // Multi-repo reviews are marked with % and their children with !. The numbers show how the
  // fixture was counted: the default entry owns !3 and !4, the added one !5 to !7.
  EXPECT_EQ(all.out,
            "  Listing multi-repo code reviews for project " + hb("demo") + " located at " +
                hb(projectPage()) + ".\n\t%" + hb("1") + " Rename across repositories\n\t\tState " +
                hb("open") + "\n\t\tMerge state " + hb("mergeable") + "\n\t\tCode reviews " +
                hb("!3") + ", " + hb("!4") + "\n\t%" + hb("2") + " Sweep everything\n\t\tState " +
                hb("open") + "\n\t\tMerge state " + hb("mergeable") + "\n\t\tCode reviews " +
                hb("!5") + ", " + hb("!6") + ", " + hb("!7") + "\n");
  EXPECT_EQ(requestsTo("GET", "/projects/demo/multi_code_reviews")[0]["query"],
            "expand=project&include=code_reviews&limit=10000&state=open");

  server.clearRequests();
  // Two requests feed this list: the child reviews associated with the account, which lead to
  // their parents, and the multi-repo reviews alice created. She qualifies for %2 in both ways, as
  // its creator and through !5 to !7, yet it is listed once.
  auto mine = gorv({"mcr", "list", "--my"});
  ASSERT_EQ(mine.status, 0) << mine.out;
  EXPECT_EQ(mine.out, "  Listing multi-repo code reviews associated to me in project " +
                          hb("demo") + " located at " + hb(projectPage()) + ".\n\t%" + hb("2") +
                          " Sweep everything\n");
  auto children = requestsTo("GET", "/account/code_reviews");
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]["query"],
            "code_review_type=child&expand=multi_code_review%2Cproject&limit=10000&project_id="
            "demo&state=open");
  auto created = requestsTo("GET", "/projects/demo/multi_code_reviews");
  ASSERT_EQ(created.size(), 1u);
  // This request carries the creator's name, whereas the account request above needs none because
  // it belongs to the signed-in user.
  EXPECT_EQ(created[0]["query"],
            "code_review_type=child&creator=alice&expand=project&limit=10000&project_id=demo&"
            "state=open");

  auto none = gorv({"mcr", "list", "--state", "merged"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.out.ends_with(errorLine("No multi-repo code reviews found."))) << none.out;
}

TEST_F(ReviewE2E, MultiActions) {
  auto merged = gorv({"mcr", "merge", "1", "--delete-branch", "--merge-method", "squash"});
  // The expected last line follows the status, so either result of the merge is accepted as long
  // as the message agrees with it. What is fixed is the notice and, below, the request body.
  EXPECT_EQ(merged.out,
            "  Merging multi-repo code review %" + hb("1") + " for project " + hb("demo") +
                " located at " + hb(projectPage()) + ".\n" +
                (merged.status == 0 ? successLine("Multi-repo code review is being merged. See " +
                                                  hb(multiPage("1")) + " for the results.")
                                    : errorLine("Failed to merge the multi-repo code review.")));
  EXPECT_EQ(requestsTo("PUT", "/multi_code_reviews/1/actions/merge")[0]["body"],
            "{\"multi_code_review\":{\"delete_branch\":\"true\",\"merge_method\":\"squash\"}}");

  // Uses %2, which the merge above did not touch, so the result does not depend on how that merge
  // ended.
  auto closed = gorv({"mcr", "close", "2"});
  EXPECT_EQ(closed.status, 0) << closed.out;
  EXPECT_EQ(closed.out, "  Closing multi-repo code review %" + hb("2") + " for project " +
                            hb("demo") + " located at " + hb(projectPage()) + ".\n" +
                            successLine("The multi-repo code review closed successfully."));
  EXPECT_EQ(requestsTo("PUT", "/multi_code_reviews/2/actions/close")[0]["body"],
            "{\"multi_code_review\":{}}");

  // Relies on the close just before: %2 is now closed without having been merged, so the server
  // refuses and its reason follows the failure line.
  auto revert = gorv({"mcr", "revert", "2"});  // closed, never merged
  EXPECT_EQ(revert.status, 1);
  EXPECT_EQ(revert.out, "  Reverting multi-repo code review %" + hb("2") + " for project " +
                            hb("demo") + " located at " + hb(projectPage()) + ".\n" +
                            errorLine("Failed to revert the multi-repo code review.") +
                            "  Multi-repo code review %2 has not been merged, so it cannot be "
                            "reverted.\n");
}

TEST_F(ReviewE2E, MultiCheckoutStopsAtTheFirstFailure) {
  // The third repository's directory is no clone: updating it fails.
  std::filesystem::remove_all(work + "/api");
  // The directory exists, so it is not treated as a missing clone, but it holds no git data.
  writeText(work + "/api/notes.txt", "not a clone");
  auto r = gorv({"mcr", "co", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.out,
      "  Checking out multi-repo code review " + hb("%2") + " for " + hb("demo") + " project (" +
          hb(multiPage("2")) + ").\n" +
          successLine("Checked out " + hb("sweep") + " branch for " + hb("app") + " repository.") +
          successLine("Checked out " + hb("sweep") + " branch for " + hb("web") + " repository.") +
          errorLine("Failed to sync " + hb("api") + ": " + hb(work + "/api") +
                    " is not a git clone."));
  // The first two clones stay on the review's branch: a later failure does not switch them back.
  EXPECT_EQ(branchOf("app"), "sweep");
  EXPECT_EQ(branchOf("web"), "sweep");
}

TEST_F(ReviewE2E, MultiCheckoutMapsEveryRepositoryFirst) {
  // With web gone from the manifest, the second child has no local repository.
  editManifest(
      [](json& manifest) { manifest["repositories"].erase(1); });  // web, the second of three
  auto r = gorv({"mcr", "co", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(errorLine("Repository " + hb("web") + " not found in the manifest.")))
      << r.out;
  // app comes before web and could have been switched. That it is still on master shows that the
  // repositories are looked up before the first checkout begins.
  EXPECT_EQ(branchOf("app"), "master");
}

TEST_F(ReviewE2E, MultiCheckoutIgnoresTheScopeAndClonesMissingRepositories) {
  ASSERT_EQ(gorv({"scope", "set", "-r", "app"}).status, 0);
  // api is both outside the scope set above and without a clone, so it reaches the branch only if
  // the scope is ignored and the clone is made anew.
  std::filesystem::remove_all(work + "/api");
  auto r = gorv({"mcr", "checkout", "2"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with(
      successLine("Successfully checked out multi-repo code review " + hb("%2") + ".")))
      << r.out;
  for (const char* name : {"app", "web", "api"}) {
    EXPECT_EQ(branchOf(name), "sweep") << name;
  }
  // %9 does not exist, so the request for the review fails and no checkout is attempted.
  auto missing = gorv({"mcr", "co", "9"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.ends_with(errorLine("Failed to request multi-repo code review.")))
      << missing.out;
}

TEST_F(ReviewE2E, TheServersReasonFollowsTheFailureLineWithSecretsMasked) {
  // Without colours the expected text below can be written out literally, including the mark at
  // the start of the line.
  env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
  ASSERT_EQ(gorv({"cr", "list"}).status, 0);
  // The last request of a successful list supplies both the address to break and the key in use.
  // The key is created during setup, so the test has to read it from the traffic.
  auto listed = server.requests().back();
  std::string path = listed["path"];
  std::string header = listed["headers"]["authorization"];
  // "gorv account_key='KEY'": the key the client sent.
  std::string key = header.substr(header.find('\'') + 1);
  // The substring starts after the first quote and still ends with the closing one:
  // account_key='abc' gives abc' and then abc. The ASSERT keeps an empty key from making the
  // search for it below meaningless.
  key.pop_back();
  ASSERT_FALSE(key.empty());
  // The server's message repeats the key, names a password and carries an escape sequence, so one
  // answer exercises the masking and the removal of control characters together.
  server.patchState(
      {{"failures",
        json::array(
            {{{"method", "GET"},
              {"path", path},
              {"status", 403},
              {"api_message", "Key " + key + " may not list; password=alice-pass-1 \x1b[2J"}}})}});
  auto refused = gorv({"cr", "list"});
  EXPECT_EQ(refused.status, 1);
  // The key and the password value each become ***, ESC becomes U+FFFD, and the words around them
  // stay readable.
  EXPECT_TRUE(refused.out.ends_with(
      "✘ Failed to list code reviews.\n  Key *** may not list; password=*** \uFFFD[2J\n"))
      << refused.out;
  EXPECT_EQ(refused.out.find(key), std::string::npos);

  // A failure without a reason from the server keeps its single line.
  server.patchState({{"failures", json::array({{{"method", "GET"},
                                                {"path", path},
                                                {"status", 500},
                                                {"body", "<html>oops</html>"},
                                                {"content_type", "text/html"}}})}});
  auto broken = gorv({"cr", "list"});
  EXPECT_EQ(broken.status, 1);
  // The ".\n" in front is the end of the notice line, so the failure line must follow it directly
  // and be the last. The HTML body must not appear in either place.
  EXPECT_TRUE(broken.out.ends_with(".\n✘ Failed to list code reviews.\n")) << broken.out;
}

TEST_F(ReviewE2E, FlagValuesOutsideTheirSetSendNoRequest) {
  // The first element is spelled out as a vector so that the type of the list can be deduced from
  // it; the remaining braces then convert to that type.
  for (auto args : {std::vector<std::string>{"cr", "list", "--state", "opne"},
                    {"cr", "merge", "1", "--merge-method", "ff"},
                    {"mcr", "list", "--state", "all", "--protocol", "git"},
                    {"mcr", "merge", "2", "--merge-method", "rebase"}}) {
    auto r = gorv(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_NE(r.out.find(" of the flag --"), std::string::npos) << r.out;
    // The first newline must also be the last character, so the output is exactly one line. The
    // check before it rules out empty output, for which both sides would be npos.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
  }
  // SetUp cleared the record, so this covers requests of any kind: the values are checked before
  // the session or the settings cause any traffic.
  EXPECT_TRUE(server.requests().empty()) << server.requests().dump();
  // Values of the set go through.
  EXPECT_EQ(gorv({"cr", "list", "--state", "all", "--type", "all"}).status, 0);
}

TEST_F(ReviewE2E, CompletionOffersTheManifestsRepositories) {
  auto names = env.bashCompletions({"cr", "create", "-r", ""}, work);
  // Sorted because this check is about which names are offered. The order is checked further down,
  // on the callback's own output.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"api", "app", "web"}));
  // Run inside a clone, where the manifest must still be found from the directory above, and with
  // the long flag and a prefix that fits web alone.
  EXPECT_EQ(env.bashCompletions({"cr", "create", "--repository", "w"}, work + "/app"),
            std::vector<std::string>{"web"});
  // The callback reads the manifest and loads no transport or crypto library.
  env.extraEnv["LD_DEBUG"] = "libs";
  auto callback = gorv({"__complete", "cr", "create", "-r", "a"});
  // Removed at once so that the completion run below does not inherit the loader's trace.
  env.extraEnv.erase("LD_DEBUG");
  EXPECT_EQ(callback.out, "app\napi\n");  // manifest order
  // Shows that the trace works. Without it, a loader that printed nothing would let the three
  // checks below pass without proving anything.
  EXPECT_NE(callback.err.find("libc.so"), std::string::npos) << "LD_DEBUG had no effect";
  for (const char* library : {"libcurl", "libssh", "libcrypto"}) {
    EXPECT_EQ(callback.err.find(library), std::string::npos) << library;
  }
  // init names a repository on the server: nothing local to offer.
  EXPECT_EQ(env.bashCompletions({"init", "-r", ""}, work), std::vector<std::string>{});
  // Covers the whole test: no completion above contacted the server, not even the one for init.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace gorv::test
