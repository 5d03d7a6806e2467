// Code review services against an in-process server, and the pieces of the
// review commands that need no server: review numbers and the repository of
// the current directory.
#include <gtest/gtest.h>

#include "cmd/review_helpers.hpp"
#include "manifest/manifest.hpp"
#include "review/code_review_services.hpp"
#include "review/multi_repo_code_review_services.hpp"
#include "test_api_server.hpp"

namespace gorv::test {
namespace {

using nlohmann::json;

// Gives GET, PUT and POST the same canned JSON answer. The pattern is a regular expression matched
// against the path without its query, so ".*" catches each request of a test. Callers register
// their answers before they start the server.
void answerJson(LocalServer& server, const std::string& pattern, json body, int status = 200) {
  // Captured by value because the handler runs later, when a request comes in, and by then the
  // parameters of this function are gone.
  auto handler = [body, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  };
  server.http().Get(pattern, handler).Put(pattern, handler).Post(pattern, handler);
}

// The user name matters to the queries: the multi-repo loader sends it as creator=joe when it asks
// for the reviews the user created.
session::Session sessionFor(const LocalServer& server) {
  session::Session session;
  session.Instance = server.url();
  session.User = "joe";
  return session;
}

// Builds one review as the API lists it. A parentNumber of 0 leaves out the parent altogether,
// while a number with an empty parentUuid gives a parent without a usable uuid, a case the
// multi-repo loader has to skip.
json review(int number, const std::string& project, const std::string& parentUuid = "",
            int parentNumber = 0) {
  json out = {{"id", number},
              {"title", "r" + std::to_string(number)},
              {"project", {{"short_name", project}}}};
  if (parentNumber != 0) {
    out["multi_code_review"] = {{"id", parentNumber}, {"uuid", parentUuid}};
  }
  return out;
}

// The canned answer ignores project_id and returns a "tools" review between two "demo" ones, so
// the loader has to filter by project itself: 1, 9, 3 becomes 1, 3.
TEST(CodeReviewLoader, MineKeepsTheProjectsReviewsInOrder) {
  LocalServer server;
  answerJson(server, "/api/account/code_reviews",
             {{"results", {review(1, "demo"), review(9, "tools"), review(3, "demo")}}});
  server.start();
  auto session = sessionFor(server);
  api::Project demo;
  demo.ShortName = "demo";
  auto reviews = review::CodeReviewLoaderService(session, {demo, "open", "all", 0, true}).Load();
  ASSERT_TRUE(reviews) << reviews.error().message;
  ASSERT_EQ(reviews->size(), 2u);
  EXPECT_EQ((*reviews)[0].Number, 1);
  EXPECT_EQ((*reviews)[1].Number, 3);
  // The whole target is compared, so parameter order and the encoding of the comma as %2C count
  // too. The "all" and the number 0 passed above add no parameter.
  EXPECT_EQ(server.last().target,
            "/api/account/code_reviews?expand=project%2Crepository&limit=10000&project_id=demo&"
            "state=open");
}

// An empty result list with status 200 must still be an error when one review is asked for. The
// message therefore comes from the loader and not from an HTTP failure.
TEST(CodeReviewLoader, LoadOneNeedsAReview) {
  LocalServer server;
  answerJson(server, ".*", {{"results", json::array()}});
  server.start();
  auto session = sessionFor(server);
  api::Project demo;
  demo.ShortName = "demo";
  auto one = review::CodeReviewLoaderService(session, {demo, "", "", 12, false}).LoadOne();
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "Code review not found");
  // Number 12 travels as the id parameter and the empty strings add nothing. This check has to
  // come before the second loader runs, since last() would then hold that loader's request.
  EXPECT_EQ(server.last().target,
            "/api/projects/demo/code_reviews?expand=multi_code_review%2Cproject%2Crepository&id="
            "12&limit=10000");
  auto multi = review::MultiRepoCodeReviewLoaderService(session, {demo, "", 12, false}).LoadOne();
  ASSERT_FALSE(multi);
  EXPECT_EQ(multi.error().message, "Multi-repo code review not found");
}

// Joins two lists: the multi-repo reviews created by the user, then the parents of the user's
// child reviews. Here 5 and 2 come from the created list. Parent U2, named by two children, is
// already there and is not added again. U8 belongs to another project and parent 4 has an empty
// uuid, so both are dropped.
TEST(MultiRepoCodeReviewLoader, MineIsCreatedOnesThenParentsOfMyReviewsEachOnce) {
  LocalServer server;
  // My child reviews: two in %2, one in another project's %8, one without a parent uuid.
  answerJson(server, "/api/account/code_reviews",
             {{"results",
               {review(5, "demo", "U2", 2), review(9, "tools", "U8", 8), review(6, "demo", "U2", 2),
                review(7, "demo", "", 4)}}});
  answerJson(server, "/api/projects/demo/multi_code_reviews",
             {{"results", {{{"id", 5}, {"uuid", "U5"}}, {{"id", 2}, {"uuid", "U2"}}}}});
  server.start();
  auto session = sessionFor(server);
  api::Project demo;
  demo.ShortName = "demo";
  auto reviews = review::MultiRepoCodeReviewLoaderService(session, {demo, "open", 0, true}).Load();
  ASSERT_TRUE(reviews) << reviews.error().message;
  // Collected as plain numbers so that one comparison covers content, order and duplicates.
  std::vector<long long> numbers;
  for (const auto& r : *reviews) {
    numbers.push_back(r.Number);
  }
  EXPECT_EQ(numbers, (std::vector<long long>{5, 2}));
  auto seen = server.seen();
  // Exactly two requests are expected, whatever the number of children. The child reviews are
  // fetched first although their parents come last in the result.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target,
            "/api/account/code_reviews?code_review_type=child&expand=multi_code_review%2Cproject&"
            "limit=10000&project_id=demo&state=open");
  EXPECT_EQ(seen[1].target,
            "/api/projects/demo/multi_code_reviews?code_review_type=child&creator=joe&expand="
            "project&limit=10000&project_id=demo&state=open");
}

// Counterpart of the test above: parent U2 is not among the created reviews, so it is appended
// after 7, giving 7, 2. Its number 2 is taken from the child's multi_code_review entry, the only
// place in these answers that holds it.
TEST(MultiRepoCodeReviewLoader, ParentsOfMyReviewsAreAddedAfterTheCreatedOnes) {
  LocalServer server;
  answerJson(server, "/api/account/code_reviews", {{"results", {review(5, "demo", "U2", 2)}}});
  answerJson(server, "/api/projects/demo/multi_code_reviews",
             {{"results", {{{"id", 7}, {"uuid", "U7"}}}}});
  server.start();
  auto session = sessionFor(server);
  api::Project demo;
  demo.ShortName = "demo";
  auto reviews = review::MultiRepoCodeReviewLoaderService(session, {demo, "", 0, true}).Load();
  ASSERT_TRUE(reviews);
  ASSERT_EQ(reviews->size(), 2u);
  EXPECT_EQ((*reviews)[0].Number, 7);
  EXPECT_EQ((*reviews)[1].Number, 2);
}

// Runs merge and close against the same answer. A 200 is success, an error status gives the
// api_message of the body, and an error status without that field gives a fixed text.
TEST(ReviewActions, FailuresCarryTheServersMessage) {
  struct Case {
    json body;
    int status;
    std::string error;  // empty: success
  } cases[] = {
      {json::object(), 200, ""},
      {{{"api_message", "Code review is closed."}}, 422, "Code review is closed."},
      {json::object(), 500, "Failed to find API error message."},
  };
  for (const auto& c : cases) {
    // A new server for each case, so that answers and recorded requests of one case do not reach
    // the next.
    LocalServer server;
    answerJson(server, ".*", c.body, c.status);
    server.start();
    auto session = sessionFor(server);
    api::CodeReview target;
    target.Project = api::Project{};
    target.Project->ShortName = "demo";
    target.Number = 4;
    auto merged = review::CodeReviewMergerService(session, target, {true, "squash"}).Merge();
    // The error is read only when the result failed, since a successful result holds none. Success
    // thus compares as the empty text.
    EXPECT_EQ(merged ? "" : merged.error().message, c.error);
    EXPECT_EQ(server.last().target, "/api/projects/demo/code_reviews/4/actions/merge");
    // The merge options go out as strings: the boolean true is sent as "true" in quotes.
    EXPECT_EQ(server.last().body,
              R"({"code_review":{"delete_branch":"true","merge_method":"squash"}})");
    // Must follow the merge checks, because last() shows only the newest request. Closing has no
    // options but still sends an empty code_review object.
    auto closed = review::CodeReviewCloserService(session, target).Close();
    EXPECT_EQ(closed ? "" : closed.error().message, c.error);
    EXPECT_EQ(server.last().body, R"({"code_review":{}})");
  }
}

// Nothing is expected to listen on port 1 of the loopback address, so the connection fails and
// there is no HTTP status or body to read. The service has to report that as a failed result.
TEST(ReviewActions, UnreachableServerIsAnError) {
  session::Session session;
  session.Instance = "http://127.0.0.1:1";
  api::MultiRepoCodeReview target;
  target.Number = 1;
  EXPECT_FALSE(review::MultiRepoCodeReviewCloserService(session, target).Close());
}

// The whole text must be one decimal number that fits a long long. Leading zeros do not mean
// octal, so "0012" is 12. One past either kind of limit is no number instead of a clamped one, as
// 9223372036854775808 shows, and spaces, a second sign or digits of other scripts are refused.
TEST(ReviewNumbers, DecimalWithAnOptionalSign) {
  struct Case {
    const char* text;
    std::optional<long long> number;
  } cases[] = {
      {"12", 12},
      {"0012", 12},
      {"+5", 5},
      {"-3", -3},
      {"0", 0},
      {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", std::numeric_limits<long long>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"1x", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"١", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmd::parseReviewNumber(c.text), c.number) << "\"" << c.text << "\"";
  }
}

// Repository paths are relative to the local directory and are compared component by component.
// Where several contain the directory the longest path wins, and the path "./tools/../dotted/" has
// to be normalized to "dotted" before it can match.
TEST(RepositoryDetection, WholePathComponentsAndTheDeepestMatch) {
  Context context;
  context.SetLocalDir("/work/space");
  auto manifest = std::make_shared<manifest::Manifest>();
  for (const auto& [name, path] :
       std::vector<std::pair<std::string, std::string>>{{"app", "app"},
                                                        {"app-web", "app-web"},
                                                        {"libs", "libs"},
                                                        {"core", "libs/core"},
                                                        {"dotted", "./tools/../dotted/"}}) {
    manifest::Repository repository;
    repository.ShortName = name;
    repository.Path = path;
    manifest->Repositories.push_back(repository);
  }
  context.manifest = manifest;
  struct Case {
    const char* directory;
    const char* repository;
  } cases[] = {
      {"/work/space/app", "app"},
      {"/work/space/app/src/deep", "app"},
      {"/work/space/app-web", "app-web"},  // not app, whose path is a prefix of the text
      {"/work/space/app-web/src", "app-web"},
      {"/work/space/libs/core/src", "core"},  // the deepest wins over libs
      {"/work/space/libs/other", "libs"},
      {"/work/space/dotted/x", "dotted"},
      {"/work/space", ""},
      {"/work/space/apps", ""},
      {"/elsewhere/work/space/app", ""},
      {"/work/space/app/", "app"},
  };
  // An empty name means that no repository contains the directory. That holds for the root of the
  // workspace, for "apps", which merely begins with the text "app", and for a path that has the
  // workspace path further inside.
  for (const auto& c : cases) {
    EXPECT_EQ(cmd::repositoryForDirectory(context, c.directory), c.repository) << c.directory;
  }
}

// The entry without a uuid stands first in the manifest, so a lookup that treated two empty uuids
// as equal would return it here.
TEST(RepositoryMapping, ByANonEmptyUuidOnly) {
  Context context;
  auto manifest = std::make_shared<manifest::Manifest>();
  manifest::Repository noUuid;
  noUuid.ShortName = "legacy";
  manifest::Repository app;
  app.ShortName = "app";
  app.Uuid = "u-app";
  manifest->Repositories = {noUuid, app};
  context.manifest = manifest;

  api::Repository named;
  named.ShortName = "legacy";  // names are not compared
  EXPECT_EQ(cmd::manifestRepositoryOf(context, named), nullptr);
  EXPECT_EQ(cmd::manifestRepositoryOf(context, std::nullopt), nullptr);
  // The name still says "legacy" while the uuid is that of "app", and the uuid decides.
  named.Uuid = "u-app";
  const auto* found = cmd::manifestRepositoryOf(context, named);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ShortName, "app");
}

}  // namespace
}  // namespace gorv::test
