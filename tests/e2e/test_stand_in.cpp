// The stand-in Gorvane server itself: what the client relies on must hold
// before any gorv test can trust it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "support/gorv.hpp"
#include "support/stand_in.hpp"

namespace gorv::test {
namespace {

using nlohmann::json;

ProcessResult git(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& home) {
  ProcessOptions options;
  options.cwd = cwd;
  // HOME points to a folder of the test and GIT_CONFIG_NOSYSTEM skips the system-wide file, so the
  // settings of the machine cannot change what git does. LC_ALL=C keeps its messages in English.
  options.env = {{"HOME", home}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"LC_ALL", "C"}};
  return runProcess(findProgram("git"), args, options);
}

// Gives the key in the form the server accepts. The first test below sends the same key without
// its quotes and expects a refusal.
std::map<std::string, std::string> auth(const std::string& key) {
  return {{"Authorization", StandIn::authorization(key)}};
}

// Keeps the order of the reply, so comparisons check order as well as content. An item without the
// field gives an empty text and shows up as a mismatch instead of an exception.
std::vector<std::string> names(const json& list, const char* key = "short_name") {
  std::vector<std::string> result;
  for (const auto& item : list) {
    result.push_back(item.value(key, ""));
  }
  return result;
}

// Follows one API key through its life: log in, create, list, use, revoke. Each step needs the key
// or id from an earlier one, so the order cannot change.
TEST(StandInAuth, LoginThenApiKeyThenAuthorisedListingUntilRevoked) {
  StandIn server;
  std::string accountKey = server.login("acme", "alice", "alice-pass-1");
  ASSERT_FALSE(accountKey.empty());

  auto keys = server.send("GET", "/api/account/api_keys?limit=10000", "", auth(accountKey));
  ASSERT_EQ(keys.status, 200) << keys.body;
  EXPECT_EQ(keys.json()["results"], json::array()) << "alice starts without keys";

  auto created = server.send("POST", "/api/account/api_keys",
                             R"({"api_key":{"title":"GORV CLI Key"}})", auth(accountKey));
  ASSERT_EQ(created.status, 201) << created.body;
  // value() returns the empty default when the field is missing. The assertions that follow stop
  // the test before an empty id or key gets into later paths and headers.
  std::string id = created.json().value("id", "");
  std::string apiKey = created.json().value("key", "");
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(apiKey.empty());
  keys = server.send("GET", "/api/account/api_keys?limit=10000", "", auth(accountKey));
  ASSERT_EQ(keys.json()["results"].size(), 1u);
  // Compares the whole object, so an additional field fails the test just as a wrong value does.
  // The list also shows the key's text again, not only the reply that created it.
  EXPECT_EQ(keys.json()["results"][0],
            json({{"id", id}, {"title", "GORV CLI Key"}, {"key", apiKey}}));

  auto projects = server.send("GET", "/api/projects?limit=10000", "", auth(apiKey));
  ASSERT_EQ(projects.status, 200) << projects.body;
  EXPECT_EQ(names(projects.json()["results"]), (std::vector<std::string>{"demo", "tools"}));

  // The second and third row carry the valid key in a wrong form, so it is the form that is
  // refused. The last row has the right form with a key the server does not know.
  struct Refused {
    const char* what;
    std::map<std::string, std::string> headers;
  } refused[] = {
      {"no header", {}},
      {"v1 with the Token form", {{"Authorization", "Token " + apiKey}}},
      {"unquoted key", {{"Authorization", "gorv account_key=" + apiKey}}},
      {"unknown key", auth("0123456789abcdef")},
  };
  for (const auto& c : refused) {
    auto reply = server.send("GET", "/api/projects?limit=10000", "", c.headers);
    EXPECT_EQ(reply.status, 401) << c.what;
    EXPECT_FALSE(reply.json().value("api_message", "").empty()) << c.what;
  }

  // The key removes itself: the request is authorised by the very key it deletes. Sent again, it
  // gives 401 and not 404, since the caller is checked before the id is looked up.
  auto deleted = server.send("DELETE", "/api/account/api_keys/" + id, "", auth(apiKey));
  EXPECT_EQ(deleted.status, 204) << deleted.body;
  EXPECT_EQ(server.send("GET", "/api/projects?limit=10000", "", auth(apiKey)).status, 401)
      << "a revoked key is refused";
  EXPECT_EQ(server.send("DELETE", "/api/account/api_keys/" + id, "", auth(apiKey)).status, 401);
  EXPECT_EQ(server.send("GET", "/api/projects?limit=10000", "", auth(accountKey)).status, 200)
      << "the login's account key stays valid";
}

// The status separates the kinds of mistake: 401 for complete but wrong credentials, 422 for JSON
// with a missing or wrongly typed field, 400 for a text that is not JSON, and 415 for another
// content type.
TEST(StandInAuth, RefusesWrongCredentialsWithAMessage) {
  StandIn server;
  struct Case {
    const char* what;
    std::string body;
    std::string contentType;
    int status;
  } cases[] = {
      {"wrong password", R"({"session":{"company":"acme","login":"alice","password":"nope"}})",
       "application/json", 401},
      {"unknown user", R"({"session":{"company":"acme","login":"mallory","password":"x"}})",
       "application/json", 401},
      {"user of another company",
       R"({"session":{"company":"acme","login":"carol","password":"carol-pass-3"}})",
       "application/json", 401},
      {"unknown company",
       R"({"session":{"company":"initech","login":"alice","password":"alice-pass-1"}})",
       "application/json", 401},
      {"no password", R"({"session":{"company":"acme","login":"alice"}})", "application/json", 422},
      {"password not a text", R"({"session":{"company":"acme","login":"alice","password":1}})",
       "application/json", 422},
      {"not JSON", "company=acme", "application/json", 400},
      {"form encoded", R"({"session":{"company":"acme","login":"alice","password":"x"}})",
       "application/x-www-form-urlencoded", 415},
  };
  for (const auto& c : cases) {
    auto reply =
        server.send("POST", "/api/account/sessions", c.body, {{"Content-Type", c.contentType}});
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_FALSE(reply.json().value("api_message", "").empty()) << c.what;
    // A refusal must not hand out a key along with its message.
    EXPECT_FALSE(reply.json().contains("account_key")) << c.what;
  }
  // The same name and password work with carol's own company, so the row above was refused because
  // of the company and not because of the password.
  EXPECT_FALSE(server.login("globex", "carol", "carol-pass-3").empty());
}

TEST(StandInAuth, CompaniesDoNotSeeEachOther) {
  StandIn server;
  std::string carol = server.login("globex", "carol", "carol-pass-3");
  auto projects = server.send("GET", "/api/projects?limit=10000", "", auth(carol));
  EXPECT_EQ(names(projects.json()["results"]), std::vector<std::string>{"secret"});
  // demo belongs to the other company. The reply is 404 and not 403, so it does not tell carol
  // that a project of that name exists elsewhere.
  auto foreign = server.send("GET", "/api/projects/demo/repositories?limit=10000", "", auth(carol));
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.json().value("api_message", ""), "Project demo not found.");

  std::string alice = server.login("acme", "alice", "alice-pass-1");
  auto mine = server.send("GET", "/api/account/projects?limit=10000", "", auth(alice));
  EXPECT_EQ(names(mine.json()["results"]), (std::vector<std::string>{"demo", "tools"}));
  std::string bob = server.login("acme", "bob", "bob-pass-2");
  mine = server.send("GET", "/api/account/projects?limit=10000", "", auth(bob));
  EXPECT_EQ(names(mine.json()["results"]), std::vector<std::string>{"demo"})
      << "account/projects lists only the projects bob is a member of";
}

TEST(StandInRepositories, FiltersByTypeAndKindAndClonesFromBothUrls) {
  StandIn server;
  TempDir work;
  std::string key = server.login("acme", "alice", "alice-pass-1");
  // The queries are sent as written, so the comma between two types is encoded as %2C. Asking
  // tools for plain git gives nothing, while git or zelta_git gives cli. The last row cuts the
  // four repositories of demo after the second.
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  } cases[] = {
      {"projects/demo/repositories?limit=10000", {"app", "web", "docs", "manifest"}},
      {"projects/demo/repositories?limit=10000&properties.kind=manifest", {"manifest"}},
      {"projects/demo/repositories?limit=10000&properties.kind=wiki", {"docs"}},
      {"projects/tools/repositories?limit=10000&type=git%2Czelta_git", {"cli"}},
      {"projects/tools/repositories?limit=10000&type=git", {}},
      {"projects/demo/repositories?limit=2", {"app", "web"}},
  };
  for (const auto& c : cases) {
    auto reply = server.send("GET", "/api/" + c.query, "", auth(key));
    ASSERT_EQ(reply.status, 200) << c.query << ": " << reply.body;
    EXPECT_EQ(names(reply.json()["results"]), c.expected) << c.query;
  }

  auto list = server.send("GET", "/api/projects/demo/repositories?limit=10000", "", auth(key));
  // Index 1 relies on the order app, web, docs, manifest that the first row of the table has just
  // checked; the next line stops the test if another repository stands there.
  json web = list.json()["results"][1];
  ASSERT_EQ(web.value("short_name", ""), "web");
  // rfind() with position 0 can match only at the very start, so the result 0 means that the URL
  // begins with this text.
  EXPECT_EQ(web.value("http_url", "").rfind("file://alice:web-token-s3cret@/", 0), 0u)
      << "web's http_url carries credentials, for masking tests: " << web.dump();
  EXPECT_EQ(web.value("default_base_branch", ""), "master");
  EXPECT_EQ(web["properties"], json::object());

  // Both URLs must lead to the same repository. Each is cloned into a folder of its own,
  // web-ssh_url and web-http_url, because git refuses a target that already has contents.
  for (const char* member : {"ssh_url", "http_url"}) {
    std::string target = work.sub(std::string("web-") + member);
    auto cloned =
        git({"clone", "--quiet", web.value(member, ""), target}, work.path(), work.path());
    ASSERT_EQ(cloned.status, 0) << member << ": " << cloned.err;
    EXPECT_EQ(readText(target + "/README.md"), "# web\n") << member;
    // A clone checks out only the default branch. The others are present as remote branches, so
    // they are looked for under origin/.
    auto branches = git({"branch", "--remotes"}, target, work.path());
    EXPECT_NE(branches.out.find("origin/feature/header"), std::string::npos) << branches.out;
    EXPECT_NE(branches.out.find("origin/experiment"), std::string::npos) << branches.out;
  }
}

// Creates a manifest repository through the API and then puts it through the same checks as the
// one from the starting data, so both must have the same form.
TEST(StandInRepositories, GeneratesTheManifestOfANewManifestRepository) {
  StandIn server;
  TempDir work;
  std::string key = server.login("acme", "alice", "alice-pass-1");
  // The flag stands beside the repository object, not inside it. An empty zelta_path is accepted
  // for the type git; for zelta_git a later test expects it to be refused.
  std::string body = R"({"generate_manifest":true,"repository":{"properties":{"kind":"manifest"},)"
                     R"("short_name":"team-manifest","type":"git","zelta_path":""}})";
  auto created = server.send("POST", "/api/projects/demo/repositories", body, auth(key));
  ASSERT_EQ(created.status, 201) << created.body;
  json repository = created.json();
  EXPECT_EQ(repository.value("short_name", ""), "team-manifest");
  EXPECT_EQ(repository["properties"], json({{"kind", "manifest"}}));

  // The same body a second time fails on the name alone, since it was accepted a moment ago.
  auto again = server.send("POST", "/api/projects/demo/repositories", body, auth(key));
  EXPECT_EQ(again.status, 422);
  EXPECT_EQ(again.json().value("api_message", ""), "Short name has already been taken.");

  for (const char* name : {"team-manifest", "manifest"}) {
    // name is a pointer, so one side is made a std::string to compare the text and not the
    // address. The new repository is cloned by the URL from the reply, the existing one by its
    // path in the server's data folder.
    std::string url = name == std::string("manifest") ? server.dataDir() + "/acme/demo/manifest.git"
                                                      : repository.value("ssh_url", "");
    // The clone asks for master by name. git fails if the repository has no such branch, so a
    // repository created without a first commit would be caught here.
    std::string target = work.sub(name);
    auto cloned =
        git({"clone", "--quiet", "--branch", "master", url, target}, work.path(), work.path());
    ASSERT_EQ(cloned.status, 0) << cloned.err;
    std::string text = readText(target + "/manifest.json");
    // ordered_json keeps the keys in the order of the text, while plain json sorts them. With
    // sorted keys neither the comparison with the text nor the check of the key order below could
    // work.
    auto manifest = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(manifest.dump(2), text) << "two-space indentation, no line end at the end";
    std::vector<std::string> keys;
    for (const auto& item : manifest.items()) {
      keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "instance", "company", "project",
                                              "repositories"}));
    EXPECT_EQ(manifest["instance"]["url"], server.url());
    EXPECT_EQ(manifest["company"],
              nlohmann::ordered_json(
                  {{"short_name", "acme"}, {"uuid", "0b5e7a52-64c1-4c1e-9a55-0a0000000001"}}));
    EXPECT_EQ(manifest["project"]["short_name"], "demo");
    // demo holds app, web, docs and manifest, and by now team-manifest. Without the wiki and the
    // two manifest repositories, app and web remain.
    ASSERT_EQ(manifest["repositories"].size(), 2u) << "wiki and manifest repositories are left out";
    auto app = manifest["repositories"][0];
    EXPECT_EQ(app["short_name"], "app");
    EXPECT_EQ(app["uuid"], "0b5e7a52-64c1-4c1e-9a55-0e0000000001");
    EXPECT_EQ(app["path"], "app");
    EXPECT_EQ(app["ssh_url"], server.dataDir() + "/acme/demo/app.git");
    EXPECT_EQ(app["http_url"], "file://" + server.dataDir() + "/acme/demo/app.git");
    EXPECT_EQ(app["default_branch"], "master");
    // web is the repository whose http_url carries a user name and a token in the listing. The
    // manifest must give the same place without them.
    EXPECT_EQ(manifest["repositories"][1]["http_url"],
              "file://" + server.dataDir() + "/acme/demo/web.git")
        << "no credentials in a shared manifest";
  }
}

// Each body breaks one rule and must be refused with a message. The names matter because a
// repository is stored under its short name, as in acme/demo/app.git: a path in the name would
// leave the project's folder, and a leading hyphen could be taken for an option on a command line.
TEST(StandInRepositories, RefusesUnsafeOrInconsistentRepositories) {
  StandIn server;
  std::string key = server.login("acme", "alice", "alice-pass-1");
  struct Case {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"path in the name",
       R"({"generate_manifest":false,"repository":{"short_name":"../evil","type":"git"}})", 422},
      {"option-like name",
       R"({"generate_manifest":false,"repository":{"short_name":"-x","type":"git"}})", 422},
      {"unknown type",
       R"({"generate_manifest":false,"repository":{"short_name":"x","type":"svn"}})", 422},
      {"zelta without path",
       R"({"generate_manifest":false,"repository":{"short_name":"x","type":"zelta_git","zelta_path":""}})",
       422},
      {"flag as text",
       R"({"generate_manifest":"true","repository":{"short_name":"x","type":"git"}})", 422},
  };
  for (const auto& c : cases) {
    auto reply = server.send("POST", "/api/projects/demo/repositories", c.body, auth(key));
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_FALSE(reply.json().value("api_message", "").empty()) << c.what;
  }
  // Put together, acme/demo/../evil.git is acme/evil.git. Its absence shows that the refusal came
  // before anything was written there.
  EXPECT_FALSE(std::filesystem::exists(server.dataDir() + "/acme/evil.git"));
  // This body has a type and a path that belong together, unlike the rows above, so the 403 is
  // about bob's membership and not about the contents.
  EXPECT_EQ(
      server
          .send(
              "POST", "/api/projects/tools/repositories",
              R"({"generate_manifest":false,"repository":{"short_name":"x","type":"zelta_git","zelta_path":"//acme/tools/x"}})",
              auth(server.login("acme", "bob", "bob-pass-2")))
          .status,
      403)
      << "bob is no member of tools";
}

// Takes one review from open to merged, looks at the result in a clone and then repeats the merge.
// The second request is identical, so the changed state of the review alone decides the different
// answer.
TEST(StandInCodeReviews, CreateMergeThenRefuseASecondMerge) {
  StandIn server;
  TempDir work;
  std::string key = server.login("acme", "alice", "alice-pass-1");
  std::string create =
      R"({"code_review":{"base_branch":"master","base_branch_type":"branch","description":"Adds a header.",)"
      R"("head_branch":"feature/header","head_branch_type":"branch","repository":"web","title":"Header"}})";
  auto created = server.send("POST", "/api/projects/demo/code_reviews", create, auth(key));
  ASSERT_EQ(created.status, 201) << created.body;
  json review = created.json();
  int number = review.value("id", 0);
  // The starting data has the standalone reviews 1 and 2 and the children 3 and 4 of a multi-repo
  // review. They share one count, so the next number is 5.
  EXPECT_EQ(number, 5) << "numbers continue after the fixture's reviews and children";
  EXPECT_EQ(review.value("state", ""), "open");
  EXPECT_EQ(review.value("merge_state", ""), "mergeable");
  EXPECT_EQ(review["repository"].value("short_name", ""), "web");
  EXPECT_EQ(review["project"].value("short_name", ""), "demo");
  // Has to come before the merge, because the rule concerns open reviews: once the first one is
  // merged, there is no open review for this pair of branches.
  EXPECT_EQ(server.send("POST", "/api/projects/demo/code_reviews", create, auth(key)).status, 422)
      << "one open review per branch pair";

  std::string path = "/api/projects/demo/code_reviews/" + std::to_string(number) + "/actions/merge";
  // delete_branch is the text "true" and not a JSON flag. A row further down sends the flag form
  // and expects 422.
  std::string mergeBody = R"({"code_review":{"delete_branch":"true","merge_method":"merge"}})";
  auto merged = server.send("PUT", path, mergeBody, auth(key));
  ASSERT_EQ(merged.status, 200) << merged.body;
  EXPECT_EQ(merged.json().value("state", ""), "merged");

  // A clone made after the merge shows what the server really did to the repository, where the
  // reply only states it.
  std::string clone = work.sub("web");
  ASSERT_EQ(git({"clone", "--quiet", server.dataDir() + "/acme/demo/web.git", clone}, work.path(),
                work.path())
                .status,
            0);
  EXPECT_EQ(readText(clone + "/header.html"), "<h1>Acme</h1>\n") << "merged into master";
  auto branches = git({"branch", "--remotes"}, clone, work.path());
  EXPECT_EQ(branches.out.find("feature/header"), std::string::npos) << "delete_branch \"true\"";

  auto second = server.send("PUT", path, mergeBody, auth(key));
  EXPECT_EQ(second.status, 422);
  EXPECT_EQ(second.json().value("api_message", ""),
            "Code review !" + std::to_string(number) + " has already been merged.");

  // The rows use the starting data, in which review 1 is open, 2 is closed and 3 is a child. 422
  // means that the state or the body does not allow the action; 404 means that the review, or the
  // action for that kind of review, does not exist.
  struct Refused {
    const char* what;
    std::string path;
    std::string body;
    int status;
  } refused[] = {
      {"merging the closed review", "/api/projects/demo/code_reviews/2/actions/merge", mergeBody,
       422},
      {"reopening an open review", "/api/projects/demo/code_reviews/1/actions/reopen",
       R"({"code_review":{}})", 422},
      {"merging a child on its own", "/api/projects/demo/code_reviews/3/actions/merge", mergeBody,
       422},
      {"delete_branch as a JSON flag", "/api/projects/demo/code_reviews/1/actions/merge",
       R"({"code_review":{"delete_branch":true,"merge_method":"merge"}})", 422},
      {"unknown merge method", "/api/projects/demo/code_reviews/1/actions/merge",
       R"({"code_review":{"delete_branch":"false","merge_method":"octopus"}})", 422},
      {"body without code_review", "/api/projects/demo/code_reviews/1/actions/close", "{}", 422},
      {"unknown review", "/api/projects/demo/code_reviews/99/actions/close",
       R"({"code_review":{}})", 404},
      {"no reopen for multi-repo reviews", "/api/projects/demo/multi_code_reviews/1/actions/reopen",
       R"({"multi_code_review":{}})", 404},
  };
  for (const auto& c : refused) {
    auto reply = server.send("PUT", c.path, c.body, auth(key));
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_FALSE(reply.json().value("api_message", "").empty()) << c.what;
  }

  // Review 2 was the target of a refused merge above. That it can still be reopened shows that the
  // refusal left it closed and otherwise unchanged.
  auto closed = server.send("PUT", "/api/projects/demo/code_reviews/2/actions/reopen",
                            R"({"code_review":{}})", auth(key));
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(closed.json().value("state", ""), "open");
}

// Uses two branches that both change README.md, so either can be merged alone but not one after
// the other. The merge state of the second has to follow what happens to master.
TEST(StandInCodeReviews, ConflictingMergeIsRefusedAndRevertUndoesAMerge) {
  StandIn server;
  std::string key = server.login("acme", "alice", "alice-pass-1");
  // Returns just the number of the new review, or 0 if the reply has none, in which case the
  // actions below fail on a review that does not exist. The branch name serves as the title too.
  auto create = [&](const std::string& head) {
    json body{{"code_review",
               {{"base_branch", "master"},
                {"base_branch_type", "branch"},
                {"description", ""},
                {"head_branch", head},
                {"head_branch_type", "branch"},
                {"repository", "app"},
                {"title", head}}}};
    return server.send("POST", "/api/projects/demo/code_reviews", body.dump(), auth(key))
        .json()
        .value("id", 0);
  };
  int a = create("readme-a");
  int b = create("readme-b");
  auto action = [&](int number, const std::string& what, const std::string& body) {
    return server.send(
        "PUT", "/api/projects/demo/code_reviews/" + std::to_string(number) + "/actions/" + what,
        body, auth(key));
  };
  std::string squash = R"({"code_review":{"delete_branch":"false","merge_method":"squash"}})";
  // This merge moves master. The second review is not touched, yet its state must now read
  // "conflict", so the state has to be worked out against the present master and not kept from the
  // time of creation.
  ASSERT_EQ(action(a, "merge", squash).status, 200);
  auto listed = server.send(
      "GET", "/api/projects/demo/code_reviews?limit=10000&id=" + std::to_string(b), "", auth(key));
  EXPECT_EQ(listed.json()["results"][0].value("merge_state", ""), "conflict");
  auto conflict = action(b, "merge", squash);
  EXPECT_EQ(conflict.status, 422);
  EXPECT_EQ(conflict.json().value("api_message", ""),
            "Code review !" + std::to_string(b) + " cannot be merged because of conflicts.");

  // The revert puts README.md on master back, which clears the conflict. The request for the
  // second review that gave 422 above must then give 200 without any change to that review.
  EXPECT_EQ(action(a, "revert", R"({"code_review":{}})").status, 200);
  listed = server.send("GET", "/api/projects/demo/code_reviews?limit=10000&id=" + std::to_string(b),
                       "", auth(key));
  EXPECT_EQ(listed.json()["results"][0].value("merge_state", ""), "mergeable")
      << "after the revert README.md is as before";
  EXPECT_EQ(action(b, "merge", squash).status, 200);
}

TEST(StandInCodeReviews, ListingFiltersAndExpansions) {
  StandIn server;
  std::string alice = server.login("acme", "alice", "alice-pass-1");
  std::string bob = server.login("acme", "bob", "bob-pass-2");
  // The ids are compared in the order of the reply. Multi-repo reviews have a count of their own,
  // so id 1 in the multi rows is not the standalone review 1. The row with creator=bob also sends
  // code_review_type and project_id, which must not narrow a multi-repo list.
  struct Case {
    const char* what;
    // The key decides the answer of the /api/account paths, which list the reviews of its owner:
    // bob gets 2, 3 and 4 but not 1.
    std::string key;
    std::string path;
    std::vector<std::string> ids;
  } cases[] = {
      {"open standalone",
       alice,
       "/api/projects/demo/"
       "code_reviews?code_review_type=standalone&expand=multi_code_review%2Cproject%2Crepository&"
       "limit=10000&state=open",
       {"1"}},
      {"every state",
       alice,
       "/api/projects/demo/code_reviews?limit=10000&state=all",
       {"1", "2", "3", "4"}},
      {"closed", alice, "/api/projects/demo/code_reviews?limit=10000&state=closed", {"2"}},
      {"children",
       alice,
       "/api/projects/demo/code_reviews?code_review_type=child&limit=10000",
       {"3", "4"}},
      {"by number", alice, "/api/projects/demo/code_reviews?id=2&limit=10000", {"2"}},
      {"mine in demo",
       bob,
       "/api/account/"
       "code_reviews?expand=project%2Crepository&limit=10000&project_id=demo&state=all",
       {"2", "3", "4"}},
      {"mine in tools", bob, "/api/account/code_reviews?limit=10000&project_id=tools", {}},
      {"multi with children",
       alice,
       "/api/projects/demo/"
       "multi_code_reviews?expand=project&include=code_reviews&limit=10000&state=open",
       {"1"}},
      {"multi by creator, with the child filters of an earlier call",
       alice,
       "/api/projects/demo/"
       "multi_code_reviews?code_review_type=child&creator=bob&expand=project&limit=10000&project_"
       "id=demo",
       {"1"}},
      {"multi by another creator",
       alice,
       "/api/projects/demo/multi_code_reviews?creator=alice&expand=project&limit=10000",
       {}},
  };
  for (const auto& c : cases) {
    auto reply = server.send("GET", c.path, "", auth(c.key));
    ASSERT_EQ(reply.status, 200) << c.what << ": " << reply.body;
    std::vector<std::string> ids;
    // The parsed reply is kept in a variable for the loop. Before C++23 a range-for does not keep
    // a temporary alive when the loop runs over a part of it, as ["results"] is here.
    json listed = reply.json();
    for (const auto& item : listed["results"]) {
      ids.push_back(std::to_string(item.value("id", 0)));
    }
    EXPECT_EQ(ids, c.ids) << c.what;
  }

  auto plain =
      server.send("GET", "/api/projects/demo/code_reviews?limit=10000&state=all", "", auth(alice));
  json plainList = plain.json();
  ASSERT_EQ(plainList["results"].size(), 4u);
  for (const auto& item : plainList["results"]) {
    EXPECT_FALSE(item.contains("project") || item.contains("repository") ||
                 item.contains("multi_code_review"))
        << "nothing expanded unless asked: " << item.dump();
  }
  // Decoded, expand asks for multi_code_review and project. The child must carry these two as
  // objects, and the repository, which was not asked for, must stay out.
  auto expanded = server.send("GET",
                              "/api/account/"
                              "code_reviews?code_review_type=child&expand=multi_code_review%"
                              "2Cproject&limit=10000&project_id=demo",
                              "", auth(bob));
  auto child = expanded.json()["results"][0];
  EXPECT_EQ(child["multi_code_review"].value("id", 0), 1);
  EXPECT_FALSE(child["multi_code_review"].value("uuid", "").empty());
  EXPECT_EQ(child["project"].value("short_name", ""), "demo");
  EXPECT_FALSE(child.contains("repository"));

  // include adds the children to a multi-repo review, expand adds the objects it refers to. The
  // children bring their repository along although expand names only the project.
  auto multi = server.send(
      "GET",
      "/api/projects/demo/multi_code_reviews?expand=project&include=code_reviews&limit=10000", "",
      auth(alice));
  auto children = multi.json()["results"][0]["code_reviews"];
  ASSERT_EQ(children.size(), 2u);
  // This is the uuid that app has in the manifest test above, so the first child belongs to app.
  EXPECT_EQ(children[0]["repository"].value("uuid", ""), "0b5e7a52-64c1-4c1e-9a55-0e0000000001");
  EXPECT_EQ(children[1]["head_branch"], "rename");
}

// Opens one review over a branch in app and one in web and merges both with a single request to
// the parent. The children have to follow the state of the parent.
TEST(StandInCodeReviews, MultiRepoReviewIsMergedAsAWhole) {
  StandIn server;
  std::string key = server.login("acme", "alice", "alice-pass-1");
  // In nlohmann json a braced list becomes an object if all its elements are pairs that start with
  // a text, and an array otherwise. new_code_reviews holds two objects and so becomes an array,
  // although it is written with the same braces.
  json body{{"multi_code_review",
             {{"description", "Both at once"},
              {"new_code_reviews",
               {{{"base_branch", "master"},
                 {"base_branch_type", "branch"},
                 {"head_branch", "readme-a"},
                 {"head_branch_type", "branch"},
                 {"repository", "app"}},
                {{"base_branch", "master"},
                 {"base_branch_type", "branch"},
                 {"head_branch", "feature/header"},
                 {"head_branch_type", "branch"},
                 {"repository", "web"}}}},
              {"project", "demo"},
              {"title", "Together"}}}};
  auto created =
      server.send("POST", "/api/projects/demo/multi_code_reviews", body.dump(), auth(key));
  ASSERT_EQ(created.status, 201) << created.body;
  // The starting data has one multi-repo review, so this is number 2. In the count of single
  // reviews the next number would be 5.
  EXPECT_EQ(created.json().value("id", 0), 2);
  ASSERT_EQ(created.json()["code_reviews"].size(), 2u);

  std::string merge = R"({"multi_code_review":{"delete_branch":"false","merge_method":"merge"}})";
  auto merged =
      server.send("PUT", "/api/projects/demo/multi_code_reviews/2/actions/merge", merge, auth(key));
  ASSERT_EQ(merged.status, 200) << merged.body;
  EXPECT_EQ(merged.json().value("state", ""), "merged");
  json mergedMulti = merged.json();
  ASSERT_EQ(mergedMulti["code_reviews"].size(), 2u);
  for (const auto& child : mergedMulti["code_reviews"]) {
    EXPECT_EQ(child.value("state", ""), "merged");
  }
  // As with a single review, merging again is refused once the whole has been merged.
  EXPECT_EQ(
      server.send("PUT", "/api/projects/demo/multi_code_reviews/2/actions/merge", merge, auth(key))
          .status,
      422);

  // Changes the state of the running server, with no restart. The request for the settings below
  // reads the new value back.
  server.patchState({{"auth_method", "ldap"}});
  auto refused =
      server.send("POST", "/api/projects/demo/multi_code_reviews", body.dump(), auth(key));
  EXPECT_EQ(refused.status, 422) << "only with Mave authentication";
  auto settings = server.send("GET", "/api/instance_settings?limit=10000", "", auth(key));
  EXPECT_EQ(settings.json(), json({{"auth_method", "ldap"}}));
}

TEST(StandInHooks, RecordsRequestsAndServesRedirectsCookiesAndFailures) {
  StandIn server;
  std::string key = server.login("acme", "alice", "alice-pass-1");
  // login() is a request as well. The record is emptied after it, otherwise the count of 1 and the
  // index 0 below would not fit.
  server.clearRequests();
  server.send(
      "GET", "/api/account/code_reviews?expand=project%2Crepository&limit=10000&project_id=demo",
      "", {{"Authorization", StandIn::authorization(key)}, {"Content-Type", "application/json"}});
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u) << recorded.dump();
  EXPECT_EQ(recorded[0]["method"], "GET");
  EXPECT_EQ(recorded[0]["path"], "/api/account/code_reviews");
  // The query is recorded as it was sent, with %2C, while params holds the decoded values, in
  // which it is a comma. A test can thus check the encoding and the meaning separately.
  EXPECT_EQ(recorded[0]["query"], "expand=project%2Crepository&limit=10000&project_id=demo");
  EXPECT_EQ(recorded[0]["params"]["expand"], "project,repository");
  // Header names are recorded in lower case, although the request sent "Authorization".
  EXPECT_EQ(recorded[0]["headers"]["authorization"], StandIn::authorization(key));
  // The client sent no such header, so it must not appear among those recorded for it.
  EXPECT_FALSE(recorded[0]["headers"].contains("remote_addr"));
  EXPECT_EQ(recorded[0]["status"], 200);

  // send() hands back the redirect itself instead of following it, so status and target can be
  // checked. The target may be a path on this server; a full URL to another host gives 400.
  auto redirect = server.send("POST", "/__test/redirect?to=/api/depots&code=303", "{}");
  EXPECT_EQ(redirect.status, 303);
  EXPECT_EQ(redirect.headers.find("Location")->second, "/api/depots");
  EXPECT_EQ(server.send("GET", "/__test/redirect?to=http://example.com/").status, 400)
      << "never to another site";

  auto set = server.send("GET", "/__test/cookies/set?name=session&value=abc123");
  EXPECT_EQ(set.headers.find("Set-Cookie")->second, "session=abc123; Path=/; HttpOnly");
  // The hook splits the Cookie header into names and values. It repeats what the request carried
  // and not what the server has set: "other" was never set by it.
  auto echoed = server.send("GET", "/__test/cookies", "", {{"Cookie", "session=abc123; other=1"}});
  EXPECT_EQ(echoed.json()["cookies"], json({{"session", "abc123"}, {"other", "1"}}));

  // While an entry is in this list, its status, body and content type replace the normal answer.
  // It is matched by method and path without the query: the request that follows adds a limit and
  // still fails.
  server.patchState({{"failures",
                      {{{"method", "GET"},
                        {"path", "/api/depots"},
                        {"status", 500},
                        {"body", "<html>oops</html>"},
                        {"content_type", "text/html"}}}}});
  auto failing = server.send("GET", "/api/depots?limit=10000", "", auth(key));
  EXPECT_EQ(failing.status, 500);
  EXPECT_EQ(failing.body, "<html>oops</html>");
  // Patching in an empty array takes the failure away, and the same request gives the normal list
  // again.
  server.patchState({{"failures", json::array()}});
  EXPECT_EQ(server.send("GET", "/api/depots?limit=10000", "", auth(key)).json()["results"],
            json({{{"map", "//acme"}}, {{"map", "//shared"}}}));

  // With 0 seconds the stall hook answers by itself; the HTTPS test below uses 60 to hold a
  // request open.
  EXPECT_EQ(server.send("GET", "/__test/stall?seconds=0").status, 200);
  // An unknown path gives 404, while a known path with a method it does not serve gives 405.
  EXPECT_EQ(server.send("GET", "/api/nothing/here?limit=10000", "", auth(key)).status, 404);
  EXPECT_EQ(server.send("DELETE", "/api/projects", "", auth(key)).status, 405);
}

// Checks the server over HTTPS from both sides, with a client that has the certificate and one
// that lacks it, and then that it stops promptly while a request is still open.
TEST(StandInProcess, ServesHttpsWithItsOwnCertificateAndStopsOnSigterm) {
  StandIn server(StandInOptions{.https = true});
  EXPECT_EQ(server.url(), "https://" + server.hostPort());
  std::string key = server.login("acme", "bob", "bob-pass-2");
  EXPECT_FALSE(key.empty()) << "the certificate verifies for 127.0.0.1";

  // A plain client knows only the certificate authorities of the system. With verification on, the
  // handshake fails before any HTTP is exchanged, and the result of Get() is then empty and counts
  // as false.
  httplib::Client untrusting(server.url());
  untrusting.enable_server_certificate_verification(true);
  auto refused = untrusting.Get("/__test/state");
  EXPECT_FALSE(refused) << "a client without the certificate refuses the server";

  // send() blocks until the reply comes, so the request that is to be held runs in a thread of its
  // own. It uses the server by reference, so the server must outlive it.
  auto stall = std::async(std::launch::async,
                          [&] { return server.send("GET", "/__test/stall?seconds=60"); });
  // Stop only once the server holds the request.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Asks until the server reports one held request, for 10 seconds at most. Without this wait
  // stop() could come before the request has arrived, and the time measured would prove nothing.
  // The check after the loop tells a request that arrived from a wait that ran out.
  while (server.send("GET", "/__test/stalling").json()["stalling"] != 1 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(server.send("GET", "/__test/stalling").json()["stalling"], 1);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(server.stop(), 0);
  // The held request still has most of its 60 seconds to go, so an end within 8 seconds means that
  // the server did not wait for it. The status 0 above shows that it still ended in order.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8))
      << "a stalled request does not hold the server";
  // Stopping the server ends the held request, so this does not take the full 60 seconds. wait()
  // does not pass on an exception from the broken request, which get() would throw here.
  stall.wait();
}

}  // namespace
}  // namespace gorv::test
