#include <gtest/gtest.h>

#include "api/models.hpp"
#include "api/request.hpp"
#include "api/response.hpp"
#include "api/url.hpp"

namespace gorv {
namespace {

using api::CodeReview;
using api::InstanceSettings;
using api::MultiRepoCodeReview;
using api::Project;
using api::Repository;

api::Response answer(int status, std::string body) {
  api::HttpResponse http;
  http.status = status;
  http.body = std::move(body);
  return api::Response(std::move(http));
}

TEST(ApiResponse, ErrorMessageNeedsANonEmptyText) {
  const std::string none = "Failed to find API error message.";
  struct Case {
    const char* body;
    bool found;
    std::string want;  // the message, or the error; empty: a decoding error
  } cases[] = {
      {R"({"api_message":"Invalid credentials"})", true, "Invalid credentials"},
      {R"({"api_message":""})", false, none},
      {R"({"api_message":null})", false, none},
      {R"({"api_message":42})", false, none},
      {R"({"other":"x"})", false, none},
      {"<html><body>Bad Gateway</body></html>", false, ""},
      {R"(["api_message"])", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto message = answer(422, c.body).ErrorMessage();
    ASSERT_EQ(message.has_value(), c.found) << c.body;
    if (c.found) {
      EXPECT_EQ(*message, c.want);
    } else if (!c.want.empty()) {
      EXPECT_EQ(message.error().message, c.want) << c.body;
    } else {
      EXPECT_NE(message.error().message, none) << c.body;
    }
  }
}

TEST(ApiResponse, ConvertResponseReportsTheServersMessageOnFailure) {
  std::vector<Project> projects;
  auto withMessage =
      answer(404, R"({"api_message":"Project not found"})").ConvertResponse(projects, "results");
  ASSERT_FALSE(withMessage);
  EXPECT_EQ(withMessage.error().message, "Project not found");

  auto withoutMessage = answer(500, R"({"api_message":""})").ConvertResponse(projects, "results");
  ASSERT_FALSE(withoutMessage);
  EXPECT_EQ(withoutMessage.error().message, "Failed to find API error message.");

  auto page = answer(502, "<html>Bad Gateway</html>").ConvertResponse(projects, "results");
  ASSERT_FALSE(page);
  EXPECT_NE(page.error().message, "Failed to find API error message.");

  InstanceSettings settings;
  auto html = answer(200, "<!DOCTYPE html><html></html>").ConvertResponse(settings);
  EXPECT_FALSE(html);
  EXPECT_FALSE(answer(200, "").Body());
}

TEST(ApiResponse, ConvertResponseDecodesListsAndRecords) {
  std::vector<Project> projects{Project{"stale"}};
  ASSERT_TRUE(answer(200, R"({"count":0})").ConvertResponse(projects, "results"));
  EXPECT_EQ(projects.size(), 1u);  // a missing member leaves the model alone

  std::vector<Project> none;
  ASSERT_TRUE(answer(200, R"({"count":0})").ConvertResponse(none, "results"));
  EXPECT_TRUE(none.empty());

  ASSERT_TRUE(answer(200,
                     R"({"results":[{"short_name":"web","uuid":"u1","depot":"//web",)"
                     R"("automatic_depot_creation":true,"extra":{"x":1}},{"short_name":"api"}]})")
                  .ConvertResponse(projects, "results"));
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0].ShortName, "web");
  EXPECT_EQ(projects[0].Uuid, "u1");
  EXPECT_EQ(projects[0].Depot, "//web");
  EXPECT_TRUE(projects[0].AutomaticDepotCreation);
  EXPECT_EQ(projects[1].ShortName, "api");
  EXPECT_FALSE(projects[1].AutomaticDepotCreation);

  InstanceSettings settings;
  ASSERT_TRUE(answer(201, R"({"auth_method":"zelta","name":"x"})").ConvertResponse(settings));
  EXPECT_EQ(settings.AuthMethod, "zelta");
}

TEST(ApiResponse, WrongTypesAreDecodingErrors) {
  struct Case {
    const char* body;
  } cases[] = {
      {R"({"results":"nope"})"},
      {R"({"results":[{"short_name":5}]})"},
      {R"({"results":[{"properties":{"kind":1}}]})"},
      {R"({"results":[{"properties":["manifest"]}]})"},
      {R"({"results":[7]})"},
  };
  for (const auto& c : cases) {
    std::vector<Repository> repositories;
    EXPECT_FALSE(answer(200, c.body).ConvertResponse(repositories, "results")) << c.body;
  }
  CodeReview review;
  auto wrong = answer(200, R"({"id":"seven","title":"T","project":"web"})").ConvertResponse(review);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(review.Title, "T");  // the members that fit are still taken
}

TEST(ApiResponse, CsrfTokenComesFromTheMetaElement) {
  auto page = answer(200,
                     "<html><head>\n<meta name=\"csrf-token\" content=\"abc+/=\" extra=\"x\" />\n"
                     "<meta name=\"csrf-token\" content=\"second\" /></head></html>");
  auto token = page.GetCsrfToken();
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "abc+/=");

  auto empty = answer(200, R"(<meta name="csrf-token" content="">)").GetCsrfToken();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  // Bytes that are not UTF-8 belong to the token like any other.
  auto binary = answer(200,
                       "<meta name=\"csrf-token\" content=\"a\xff\x80"
                       "b\">")
                    .GetCsrfToken();
  ASSERT_TRUE(binary);
  EXPECT_EQ(*binary,
            "a\xff\x80"
            "b");

  auto missing = answer(200, R"(<meta name="csrf-param" content="authenticity_token">)");
  ASSERT_FALSE(missing.GetCsrfToken());
  EXPECT_EQ(missing.GetCsrfToken().error().message, "Failed to detect authenticity token");
}

TEST(ApiModels, CodeReviewsWithAndWithoutExpansion) {
  auto list = answer(200, R"({"results":[
    {"id":12,"uuid":"cr-1","title":"Fix","description":"d","head_branch":"fix","base_branch":"main",
     "state":"open","merge_state":"mergeable",
     "project":{"short_name":"web"},
     "repository":{"short_name":"site","properties":{"kind":"manifest"}},
     "multi_code_review":{"id":3,"uuid":"m-3","code_reviews":[{"id":12},{"id":13}]}},
    {"id":13,"title":"Plain"}]})");
  std::vector<CodeReview> reviews;
  ASSERT_TRUE(list.ConvertResponse(reviews, "results"));
  ASSERT_EQ(reviews.size(), 2u);
  const auto& first = reviews[0];
  EXPECT_EQ(first.Number, 12);
  EXPECT_EQ(first.Uuid, "cr-1");
  EXPECT_EQ(first.HeadBranch, "fix");
  EXPECT_EQ(first.BaseBranch, "main");
  EXPECT_EQ(first.State, "open");
  EXPECT_EQ(first.MergeState, "mergeable");
  ASSERT_TRUE(first.Project);
  EXPECT_EQ(first.Project->ShortName, "web");
  ASSERT_TRUE(first.Repository);
  EXPECT_TRUE(first.Repository->IsManifest());
  ASSERT_TRUE(first.MultiRepoCodeReview);
  EXPECT_EQ(first.MultiRepoCodeReview->Number, 3);
  ASSERT_EQ(first.MultiRepoCodeReview->CodeReviews.size(), 2u);
  EXPECT_EQ(first.MultiRepoCodeReview->CodeReviews[1].Number, 13);

  const auto& plain = reviews[1];
  EXPECT_FALSE(plain.Project);
  EXPECT_FALSE(plain.Repository);
  EXPECT_FALSE(plain.MultiRepoCodeReview);

  MultiRepoCodeReview multi;
  ASSERT_TRUE(answer(201, R"({"id":4,"title":"Both","project":null,"code_reviews":[{"id":1}]})")
                  .ConvertResponse(multi));
  EXPECT_EQ(multi.Number, 4);
  EXPECT_FALSE(multi.Project);
  ASSERT_EQ(multi.CodeReviews.size(), 1u);
}

TEST(ApiModels, RepositoryKindsAndUrls) {
  struct KindCase {
    std::map<std::string, std::string> properties;
    bool manifest;
    bool wiki;
  } kinds[] = {
      {{{"kind", "manifest"}}, true, false},
      {{{"kind", "Manifest"}}, false, false},
      {{{"kind", "wiki"}}, false, true},
      {{{"kind", "wiki "}}, false, false},
      {{}, false, false},
      {{{"type", "manifest"}}, false, false},
  };
  for (const auto& c : kinds) {
    Repository repository;
    repository.Properties = c.properties;
    EXPECT_EQ(repository.IsManifest(), c.manifest);
    EXPECT_EQ(repository.IsWiki(), c.wiki);
  }

  struct UrlCase {
    const char* http;
    const char* clean;
  } urls[] = {
      {"https://user:secret@g.example.com/web/site.git", "https://g.example.com/web/site.git"},
      {"https://a@b:p@ss@g.example.com/x.git", "https://g.example.com/x.git"},
      {"https://g.example.com/x.git", "https://g.example.com/x.git"},
      {"", ""},
  };
  for (const auto& c : urls) {
    Repository repository;
    repository.HttpUrl = c.http;
    EXPECT_EQ(repository.CleanHttpUrl(), c.clean);
  }

  Repository repository;
  repository.HttpUrl = "https://g/x.git";
  repository.SshUrl = "ssh://git@g/x.git";
  EXPECT_EQ(repository.CloneUrl("http"), "https://g/x.git");
  for (const char* other : {"ssh", "", "https", "HTTP"}) {
    EXPECT_EQ(repository.CloneUrl(other), "ssh://git@g/x.git") << other;
  }
}

TEST(ApiBodies, MembersInAscendingKeyOrder) {
  util::Json body;
  body["session"] = {{"password", "p\"w"}, {"login", "alice"}, {"company", "acme"}};
  EXPECT_EQ(api::jsonBody(body),
            R"({"session":{"company":"acme","login":"alice","password":"p\"w"}})");
  // Invalid UTF-8 in user input is replaced, not thrown on.
  util::Json odd;
  odd["t"] = std::string("a\xff");
  EXPECT_EQ(api::jsonBody(odd), "{\"t\":\"a\xEF\xBF\xBD\"}");
}

TEST(ApiUrl, QueriesAreFormEncodedInKeyOrder) {
  api::QueryValues values = api::parseQuery("b=2&a=x+y&a=%2C&bad=%zz&semi=1;2&=empty&flag");
  EXPECT_EQ(values["a"], (std::vector<std::string>{"x y", ","}));
  EXPECT_EQ(values.count("bad"), 0u);
  EXPECT_EQ(values.count("semi"), 0u);
  EXPECT_EQ(values["flag"], std::vector<std::string>{""});
  EXPECT_EQ(api::encodeQuery(values), "=empty&a=x+y&a=%2C&b=2&flag=");
  EXPECT_EQ(api::queryEscape("a,b c/é~"), "a%2Cb+c%2F%C3%A9~");

  EXPECT_FALSE(api::parseUrl("http://h/\x01"));
  EXPECT_FALSE(api::parseUrl("h/path"));
  EXPECT_FALSE(api::parseUrl("http://"));
  auto parsed = api::parseUrl("http://h/a b?q=1 2#frag");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->requestUrl(), "http://h/a%20b?q=1%202");
}

// A hostile or broken server cannot crash the client with a deeply nested answer:
// it is refused as JSON before anything walks it.
TEST(ApiLog, DeeplyNestedAnswersAreNotWalked) {
  std::string body = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(api::maskedBodyForLog(body, "application/json"),
            "[answer of 400000 bytes not shown: application/json]");
  EXPECT_FALSE(answer(200, body).Body());

  std::string reviews;
  for (int i = 0; i < 20000; ++i) {
    reviews += R"({"multi_repo_code_review":{"code_reviews":[)";
  }
  for (int i = 0; i < 20000; ++i) {
    reviews += "]}}";
  }
  EXPECT_FALSE(api::decodeAnswer<api::CodeReview>(answer(200, reviews), ""));
}

TEST(ApiLog, MaskedBodies) {
  EXPECT_EQ(api::maskedBodyForLog(R"({"key":"k","a":[{"account_key":"x","keys":"kept"}]})"),
            R"({"a":[{"account_key":"***","keys":"kept"}],"key":"***"})");
  // Decoding matches names without regard to case, and so does masking.
  EXPECT_EQ(api::maskedBodyForLog(R"({"Account_Key":"x","KEY":"k"})"),
            R"({"Account_Key":"***","KEY":"***"})");
  EXPECT_EQ(api::maskedBodyForLog(R"("text")"), R"("text")");
  EXPECT_EQ(api::maskedBodyForLog(""), "");
}

// What does not parse cannot be masked, so it is never logged: only its size
// and content type are.
TEST(ApiLog, BodiesThatDoNotParseAreNotShown) {
  struct Case {
    std::string body;
    std::string contentType;
  } cases[] = {
      {R"({"account_key":"SECRET"} trailing)", "application/json"},
      {R"({"account_key":"SECRET","x":"\ud800"})", "application/json"},
      {"{\"account_key\":\"SECRET\xff\"}", "application/json"},
      {std::string(600, '[') + R"({"key":"SECRET"})" + std::string(600, ']'), ""},
      {R"(<meta name="csrf-token" content="SECRET">)", "text/html; charset=utf-8"},
      {"plain SECRET", "text/plain"},
  };
  for (const auto& c : cases) {
    std::string logged = api::maskedBodyForLog(c.body, c.contentType);
    std::string type = c.contentType.empty() ? "no content type" : c.contentType;
    EXPECT_EQ(logged, fmt::format("[answer of {} bytes not shown: {}]", c.body.size(), type))
        << c.body.substr(0, 60);
    EXPECT_EQ(logged.find("SECRET"), std::string::npos);
  }
}

}  // namespace
}  // namespace gorv
