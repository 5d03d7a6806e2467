#include <gtest/gtest.h>

#include <cstdarg>
#include <fstream>
#include <functional>
#include <sstream>

#include "api/client.hpp"
#include "api/curl_api.hpp"
#include "session/session.hpp"
#include "shell/io_streams.hpp"
#include "support/process.hpp"
#include "test_api_server.hpp"

namespace gorv {
namespace {

using test::LocalServer;

void answerJson(httplib::Response& res, const std::string& body, int status = 200) {
  res.status = status;
  res.set_content(body, "application/json");
}

// A server that answers every path of every verb with {"ok":true}.
void answerEverything(LocalServer& server) {
  auto ok = [](const httplib::Request&, httplib::Response& res) {
    answerJson(res, R"({"ok":true})");
  };
  server.http().Get(".*", ok).Post(".*", ok).Put(".*", ok).Delete(".*", ok);
}

// A self-signed certificate for localhost.
bool makeCertificate(const std::string& cert, const std::string& key) {
  auto made =
      test::runProcess("/bin/sh",
                       {"-c",
                        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                        "-addext subjectAltName=DNS:localhost -keyout '" +
                            key + "' -out '" + cert + "'"},
                       test::ProcessOptions{});
  EXPECT_EQ(made.status, 0) << made.err;
  return made.status == 0;
}

bool curlMapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libcurl") != std::string::npos;
}

TEST(ApiEndpoints, SendVerbPathAndSortedQuery) {
  LocalServer server;
  answerEverything(server);
  server.start();
  session::Session session;
  session.Instance = "127.0.0.1:" + std::to_string(server.port());  // no scheme
  session.User = "alice";
  auto client = api::NewClient(session::apiCredentials(session));
  const std::string body = R"({"code_review":{}})";

  struct Case {
    const char* name;
    std::function<Result<api::Response>()> call;
    const char* method;
    const char* target;
  } cases[] = {
      {"instance settings", [&] { return client.GetInstanceSettings(); }, "GET",
       "/api/instance_settings?limit=10000"},
      {"depots", [&] { return client.GetDepots(); }, "GET", "/api/depots?limit=10000"},
      {"create session", [&] { return client.CreateSession(body); }, "POST",
       "/api/account/sessions"},
      {"api keys", [&] { return client.GetApiKeys(); }, "GET", "/api/account/api_keys?limit=10000"},
      {"create api key", [&] { return client.CreateApiKey(body); }, "POST",
       "/api/account/api_keys"},
      {"delete api key", [&] { return client.DeleteApiKey("k-1"); }, "DELETE",
       "/api/account/api_keys/k-1"},
      {"account projects", [&] { return client.GetAccountProjects(); }, "GET",
       "/api/account/projects?limit=10000"},
      {"projects", [&] { return client.GetProjects(); }, "GET", "/api/projects?limit=10000"},
      {"repositories", [&] { return client.GetRepositories("web"); }, "GET",
       "/api/projects/web/repositories?limit=10000"},
      {"create repository", [&] { return client.CreateRepository("web", body); }, "POST",
       "/api/projects/web/repositories"},
      {"code reviews", [&] { return client.GetCodeReviews("web"); }, "GET",
       "/api/projects/web/"
       "code_reviews?expand=multi_code_review%2Cproject%2Crepository&limit=10000"},
      {"my code reviews", [&] { return client.GetMyCodeReviews("web"); }, "GET",
       "/api/account/code_reviews?expand=project%2Crepository&limit=10000&project_id=web"},
      {"my child code reviews", [&] { return client.GetMyChildCodeReviews("web"); }, "GET",
       "/api/account/code_reviews?code_review_type=child&expand=multi_code_review%2Cproject&"
       "limit=10000&project_id=web"},
      {"create code review", [&] { return client.CreateCodeReview("web", body); }, "POST",
       "/api/projects/web/code_reviews"},
      {"merge", [&] { return client.MergeCodeReview("web", 7, body); }, "PUT",
       "/api/projects/web/code_reviews/7/actions/merge"},
      {"revert", [&] { return client.RevertCodeReview("web", 7, body); }, "PUT",
       "/api/projects/web/code_reviews/7/actions/revert"},
      {"close", [&] { return client.CloseCodeReview("web", 7, body); }, "PUT",
       "/api/projects/web/code_reviews/7/actions/close"},
      {"reopen", [&] { return client.ReopenCodeReview("web", 7, body); }, "PUT",
       "/api/projects/web/code_reviews/7/actions/reopen"},
      {"multi reviews", [&] { return client.GetMultiRepoCodeReviews("web"); }, "GET",
       "/api/projects/web/multi_code_reviews?expand=project&include=code_reviews&limit=10000"},
      {"my multi reviews", [&] { return client.GetMyMultiRepoCodeReviews("web"); }, "GET",
       "/api/projects/web/multi_code_reviews?creator=alice&expand=project&limit=10000"},
      {"create multi review", [&] { return client.CreateMultiRepoCodeReview("web", body); }, "POST",
       "/api/projects/web/multi_code_reviews"},
      {"merge multi", [&] { return client.MergeMultiRepoCodeReview("web", 12, body); }, "PUT",
       "/api/projects/web/multi_code_reviews/12/actions/merge"},
      {"revert multi", [&] { return client.RevertMultiRepoCodeReview("web", 12, body); }, "PUT",
       "/api/projects/web/multi_code_reviews/12/actions/revert"},
      {"close multi", [&] { return client.CloseMultiRepoCodeReview("web", 12, body); }, "PUT",
       "/api/projects/web/multi_code_reviews/12/actions/close"},
      {"admin login page", [&] { return client.AdminGetLoginPage(); }, "GET",
       "/admin/login?limit=10000"},
      {"admin session", [&] { return client.AdminCreateSession(body); }, "POST", "/admin/sessions"},
      {"admin preferences page", [&] { return client.AdminGetPreferencesPage(); }, "GET",
       "/admin/preferences?limit=10000"},
      {"admin preferences", [&] { return client.AdminUpdatePreferences(body); }, "POST",
       "/admin/preferences"},
      {"admin fingerprint", [&] { return client.AdminAddZeltaFingerprint(body); }, "POST",
       "/admin/preferences/add_zelta_fingerprint"},
      {"admin property", [&] { return client.AdminUpdateZeltaProperty("MAVE.GORV.URL", body); },
       "PUT", "/admin/zelta_properties/MAVE.GORV.URL"},
      {"admin create extension", [&] { return client.AdminCreateZeltaExtension(body); }, "POST",
       "/admin/zelta_extensions"},
      {"admin update extension", [&] { return client.AdminUpdateZeltaExtension("ext-9"); }, "PUT",
       "/admin/zelta_extensions/ext-9"},
      {"admin account key", [&] { return client.AdminSetZeltaAccountKey(body); }, "PUT",
       "/admin/zelta_extensions/set_account_key"},
      {"create bot", [&] { return client.CreateBot(body); }, "POST", "/api/v2/bots"},
      {"get bot", [&] { return client.GetBot("gorv-bot"); }, "GET",
       "/api/v2/bots/gorv-bot?limit=10000"},
  };
  for (const auto& c : cases) {
    auto response = c.call();
    ASSERT_TRUE(response) << c.name << ": " << response.error().message;
    EXPECT_EQ(response->Code(), 200) << c.name;
    auto seen = server.last();
    EXPECT_EQ(seen.method, c.method) << c.name;
    EXPECT_EQ(seen.target, c.target) << c.name;
    bool sendsBody =
        std::string(c.method) == "POST" ||
        (std::string(c.method) == "PUT" && std::string(c.name) != "admin update extension");
    EXPECT_EQ(seen.body, sendsBody ? body : "") << c.name;
  }
}

TEST(ApiEndpoints, QueryMapIsSharedWithTheCaller) {
  LocalServer server;
  answerEverything(server);
  server.start();
  session::Session session;
  session.Instance = server.url();
  auto client = api::NewClient(session::apiCredentials(session));

  api::Query query{{"state", "open now"}, {"id", "3"}};
  ASSERT_TRUE(client.GetMyCodeReviews("web", &query));
  EXPECT_EQ(server.last().target,
            "/api/account/code_reviews?expand=project%2Crepository&id=3&limit=10000&project_id=web&"
            "state=open+now");
  EXPECT_EQ(query.at("limit"), "10000");
  EXPECT_EQ(query.at("expand"), "project,repository");

  // The entries of the first call travel with the second.
  ASSERT_TRUE(client.GetMyChildCodeReviews("web", &query));
  EXPECT_EQ(server.last().target,
            "/api/account/code_reviews?code_review_type=child&expand=multi_code_review%2Cproject&"
            "id=3&limit=10000&project_id=web&state=open+now");

  // A query already in the URL is merged and re-sorted.
  ASSERT_TRUE(client.Get(server.url() + "/x?zeta=1&alpha=a%20b"));
  EXPECT_EQ(server.last().target, "/x?alpha=a+b&limit=10000&zeta=1");
}

TEST(ApiEndpoints, PathValuesStayOneSegment) {
  LocalServer server;
  answerEverything(server);
  server.start();
  session::Session session;
  session.Instance = server.url();
  auto client = api::NewClient(session::apiCredentials(session));

  ASSERT_TRUE(client.GetRepositories("we b/../x?y#z"));
  EXPECT_EQ(server.last().target, "/api/projects/we%20b%2F..%2Fx%3Fy%23z/repositories?limit=10000");
  ASSERT_TRUE(client.DeleteApiKey(".."));
  EXPECT_EQ(server.last().target, "/api/account/api_keys/%2E%2E");
}

TEST(ApiClient, BaseUrlsGetAProtocolOnlyWhenMissing) {
  struct Case {
    const char* instance;
    const char* v1;
    const char* v2;
    const char* admin;
  } cases[] = {
      {"gorvane.example.com", "http://gorvane.example.com/api/",
       "http://gorvane.example.com/api/v2/", "http://gorvane.example.com/admin/"},
      {"https://g.example.com", "https://g.example.com/api/", "https://g.example.com/api/v2/",
       "https://g.example.com/admin/"},
      {"http://g:8080", "http://g:8080/api/", "http://g:8080/api/v2/", "http://g:8080/admin/"},
  };
  for (const auto& c : cases) {
    session::Session session;
    session.Instance = c.instance;
    auto client = api::NewClient(session::apiCredentials(session));
    EXPECT_EQ(client.baseUrl(), c.v1);
    EXPECT_EQ(client.baseUrlV2(), c.v2);
    EXPECT_EQ(client.adminBaseUrl(), c.admin);
  }
  EXPECT_EQ(api::prependProtocol("httpbin.local/x"), "httpbin.local/x");  // the pattern's letter
  EXPECT_EQ(api::prependProtocol("ftp://h"), "http://ftp://h");
}

TEST(ApiClient, HeadersFollowTheSession) {
  LocalServer server;
  answerEverything(server);
  server.start();

  session::ApiKey sealed{"k-1", "plain-api-key"};
  ASSERT_TRUE(sealed.Encrypt());

  struct Case {
    const char* name;
    std::string accountKey;
    bool apiKey;
    std::string csrf;
    const char* path;
    const char* accept;  // nullptr: no header
    const char* contentType;
    const char* authorization;
  } cases[] = {
      {"v1 account key", "AK", false, "", "/api/projects", nullptr, "application/json",
       "gorv account_key='AK'"},
      {"v2 account key", "AK", false, "", "/api/v2/bots", "application/vnd.api+json",
       "application/vnd.api+json", "Token AK"},
      {"v2 in capitals", "AK", false, "", "/API/V2/bots", "application/vnd.api+json",
       "application/vnd.api+json", "Token AK"},
      {"account key wins", "AK", true, "", "/api/projects", nullptr, "application/json",
       "gorv account_key='AK'"},
      {"api key on v1", "", true, "", "/api/projects", nullptr, "application/json",
       "gorv account_key='plain-api-key'"},
      {"api key on v2", "", true, "", "/api/v2/bots", "application/vnd.api+json",
       "application/vnd.api+json", "gorv account_key='plain-api-key'"},
      {"no key", "", false, "tok-1", "/admin/login", nullptr, "application/json", nullptr},
  };
  for (const auto& c : cases) {
    session::Session session;
    session.Instance = server.url();
    session.AccountKey = c.accountKey;
    session.CsrfToken = c.csrf;
    if (c.apiKey) {
      session.ApiKey = sealed;
    }
    auto client = api::NewClient(session::apiCredentials(session));
    ASSERT_TRUE(client.Get(server.url() + c.path)) << c.name;
    auto seen = server.last();
    EXPECT_EQ(seen.hasHeader("Accept"), c.accept != nullptr) << c.name;
    if (c.accept != nullptr) {
      EXPECT_EQ(seen.header("Accept"), c.accept) << c.name;
    }
    EXPECT_EQ(seen.headers.count("Content-Type"), 1u) << c.name;
    EXPECT_EQ(seen.header("Content-Type"), c.contentType) << c.name;
    EXPECT_EQ(seen.hasHeader("Authorization"), c.authorization != nullptr) << c.name;
    if (c.authorization != nullptr) {
      EXPECT_EQ(seen.header("Authorization"), c.authorization) << c.name;
    }
    EXPECT_EQ(seen.header("X-CSRF-Token"), c.csrf) << c.name;
  }
}

TEST(ApiClient, StoredKeyIsDecryptedOnceAndSentTheSameEveryTime) {
  LocalServer server;
  answerEverything(server);
  server.start();
  session::Session session;
  session.Instance = server.url();
  session.ApiKey = session::ApiKey{"k-1", "plain-api-key"};
  ASSERT_TRUE(session.ApiKey->Encrypt());
  auto client = api::NewClient(session::apiCredentials(session));

  ASSERT_TRUE(client.GetProjects());
  EXPECT_EQ(session.ApiKey->Key, "plain-api-key");  // replaced in place
  ASSERT_TRUE(client.GetProjects());
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Authorization"), "gorv account_key='plain-api-key'");
  EXPECT_EQ(seen[1].header("Authorization"), "gorv account_key='plain-api-key'");

  // A value set on the client's credentials after it was made applies at once.
  client.credentials().AccountKey = "later";
  ASSERT_TRUE(client.GetProjects());
  EXPECT_EQ(server.last().header("Authorization"), "gorv account_key='later'");
}

TEST(ApiClient, ExtraHeadersReplaceDefaults) {
  LocalServer server;
  answerEverything(server);
  server.start();
  session::Session session;
  session.AccountKey = "AK";
  auto client = api::NewClient(session::apiCredentials(session));
  api::Headers extra{{"accept", "application/json"},
                     {"CONTENT-TYPE", "text/plain"},
                     {"x-auth-token", "search-token"},
                     {"authorization", "Bearer other"}};
  ASSERT_TRUE(client.Post(server.url() + "/api/v1.4/config", std::string("{}"), &extra));
  auto seen = server.last();
  EXPECT_EQ(seen.headers.count("Accept"), 1u);
  EXPECT_EQ(seen.header("Accept"), "application/json");
  EXPECT_EQ(seen.headers.count("Content-Type"), 1u);
  EXPECT_EQ(seen.header("Content-Type"), "text/plain");
  EXPECT_EQ(seen.header("X-Auth-Token"), "search-token");
  EXPECT_EQ(seen.headers.count("Authorization"), 1u);
  EXPECT_EQ(seen.header("Authorization"), "Bearer other");
  EXPECT_EQ(seen.body, "{}");
}

TEST(ApiClient, HeaderValuesCannotCarryLineBreaks) {
  LocalServer server;
  answerEverything(server);
  server.start();
  session::Session session;
  session.CsrfToken = "tok\r\nX-Injected: 1";
  auto client = api::NewClient(session::apiCredentials(session));
  auto response = client.Get(server.url() + "/admin/login");
  ASSERT_FALSE(response);
  EXPECT_TRUE(server.seen().empty());
}

TEST(ApiClient, EveryStatusIsAResponse) {
  LocalServer server;
  server.http().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    if (res.status != 204) {
      res.set_content(R"({"api_message":"status"})", "application/json");
    }
  });
  server.start();
  session::Session session;
  auto client = api::NewClient(session::apiCredentials(session));
  struct Case {
    int status;
    bool success;
  } cases[] = {{200, true},  {201, true},  {204, true},  {298, true},
               {299, false}, {400, false}, {401, false}, {500, false}};
  for (const auto& c : cases) {
    auto response = client.Get(server.url() + "/status/" + std::to_string(c.status));
    ASSERT_TRUE(response) << c.status;
    EXPECT_EQ(response->Code(), c.status);
    EXPECT_EQ(response->Success(), c.success) << c.status;
    EXPECT_EQ(response->Failure(), !c.success) << c.status;
  }
}

TEST(ApiTransport, CookiesLiveInTheClient) {
  LocalServer server;
  server.http().Get("/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=abc; Path=/");
    res.set_content("ok", "text/plain");
  });
  server.http().Post("/login", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Set-Cookie", "admin=yes; Path=/");
    res.set_header("Location", "/landing");
  });
  server.http().Get("/landing", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  server.http().Get("/check", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  server.start();

  session::Session session;
  auto client = api::NewClient(session::apiCredentials(session));
  ASSERT_TRUE(client.Get(server.url() + "/set"));
  auto check = client.Get(server.url() + "/check");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->RawBody(), "sid=abc");

  // A cookie set by a redirecting answer reaches the redirect's target.
  auto login = client.Post(server.url() + "/login", std::string("{}"));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->Code(), 200);
  EXPECT_NE(login->RawBody().find("admin=yes"), std::string::npos);
  EXPECT_EQ(login->HttpResponse().url, server.url() + "/landing");

  // Another client has a store of its own.
  session::Session other;
  auto fresh = api::NewClient(session::apiCredentials(other));
  auto none = fresh.Get(server.url() + "/check");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->RawBody(), "");
}

TEST(ApiTransport, PostRedirectedBy303BecomesGetWithoutBody) {
  LocalServer server;
  server.http().Post("/form", [](const httplib::Request&, httplib::Response& res) {
    res.status = 303;
    res.set_header("Location", "/done");
  });
  server.http().Get("/done", [](const httplib::Request&, httplib::Response& res) {
    answerJson(res, R"({"done":true})");
  });
  server.start();
  session::Session session;
  auto client = api::NewClient(session::apiCredentials(session));
  auto response = client.Post(server.url() + "/form", std::string(R"({"login":"a"})"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->Code(), 200);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"login":"a"})");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_FALSE(seen[1].hasHeader("Content-Length") && seen[1].header("Content-Length") != "0");
}

TEST(ApiTransport, FollowsAtMostTenRedirects) {
  LocalServer server;
  server.http().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("arrived", "text/plain");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/hop/" + std::to_string(left - 1));
  });
  server.start();
  session::Session session;
  auto client = api::NewClient(session::apiCredentials(session));
  auto ten = client.Get(server.url() + "/hop/10");
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->RawBody(), "arrived");
  EXPECT_FALSE(client.Get(server.url() + "/hop/11"));
}

// Which method and body a redirected request is sent again with.
TEST(ApiTransport, RedirectsKeepOrDropMethodAndBody) {
  LocalServer server;
  auto bounce = [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", "/landed");
  };
  auto landed = [](const httplib::Request& req, httplib::Response& res) {
    answerJson(res, R"({"landed":true})");
    (void)req;
  };
  server.http()
      .Post(R"(/from/(\d+))", bounce)
      .Put(R"(/from/(\d+))", bounce)
      .Delete(R"(/from/(\d+))", bounce)
      .Get("/landed", landed)
      .Post("/landed", landed)
      .Put("/landed", landed)
      .Delete("/landed", landed);
  server.start();

  struct Case {
    std::string method;
    int status;
    std::string thenMethod;
    bool keepsBody;
  } cases[] = {
      {"POST", 301, "GET", false},      {"POST", 302, "GET", false},
      {"POST", 303, "GET", false},      {"POST", 307, "POST", true},
      {"POST", 308, "POST", true},      {"PUT", 301, "PUT", true},
      {"PUT", 302, "PUT", true},        {"PUT", 303, "GET", false},
      {"PUT", 307, "PUT", true},        {"PUT", 308, "PUT", true},
      {"DELETE", 301, "DELETE", false}, {"DELETE", 302, "DELETE", false},
      {"DELETE", 303, "GET", false},    {"DELETE", 308, "DELETE", false},
  };
  const std::string body = R"({"title":"t"})";
  for (const auto& c : cases) {
    session::Session session;
    auto client = api::NewClient(session::apiCredentials(session));
    std::string url = server.url() + "/from/" + std::to_string(c.status);
    size_t before = server.seen().size();
    Result<api::Response> response = c.method == "POST"  ? client.Post(url, body)
                                     : c.method == "PUT" ? client.Put(url, body)
                                                         : client.Delete(url);
    std::string label = c.method + " " + std::to_string(c.status);
    ASSERT_TRUE(response) << label << ": " << response.error().message;
    EXPECT_EQ(response->Code(), 200) << label;
    EXPECT_EQ(response->HttpResponse().url, server.url() + "/landed") << label;
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), before + 2) << label;
    const auto& first = seen[before];
    const auto& second = seen[before + 1];
    EXPECT_EQ(first.method, c.method) << label;
    EXPECT_EQ(second.method, c.thenMethod) << label;
    EXPECT_EQ(second.path, "/landed") << label;
    bool sentBody = c.method != "DELETE";
    EXPECT_EQ(first.body, sentBody ? body : "") << label;
    EXPECT_EQ(second.body, c.keepsBody ? body : "") << label;
    if (!c.keepsBody) {
      EXPECT_TRUE(!second.hasHeader("Content-Length") || second.header("Content-Length") == "0")
          << label;
    }
    // The session's headers go along to the same server.
    EXPECT_EQ(second.header("Content-Type"), "application/json") << label;
  }
}

TEST(ApiTransport, CredentialsStayWithTheirServer) {
  LocalServer other;
  other.http().Get("/elsewhere",
                   [](const httplib::Request&, httplib::Response& res) { answerJson(res, "{}"); });
  other.start();
  LocalServer server;
  server.http().Get("/go", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", other.url("localhost") + "/elsewhere");
  });
  server.start();
  session::Session session;
  session.AccountKey = "AK";
  auto client = api::NewClient(session::apiCredentials(session));
  auto response = client.Get(server.url() + "/go");
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(server.last().header("Authorization"), "gorv account_key='AK'");
  ASSERT_EQ(other.seen().size(), 1u);
  EXPECT_FALSE(other.last().hasHeader("Authorization"));
}

// A body sent over https must never travel again in clear.
TEST(ApiTransport, RedirectFromHttpsToHttpIsRefused) {
  test::TempDir dir;
  std::string cert = dir.sub("cert.pem");
  std::string key = dir.sub("key.pem");
  ASSERT_TRUE(makeCertificate(cert, key));
  LocalServer plain;
  answerEverything(plain);
  plain.start();
  LocalServer secure(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
  secure.http().Post("/login", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", plain.url() + "/login");
  });
  secure.http().Get("/up", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "http://localhost:" + std::to_string(plain.port()) + "/up");
  });
  secure.start("https");

  session::Session session;
  auto client = api::NewClient(session::apiCredentials(session), {.caFile = cert});
  auto login = client.Post(secure.url("localhost") + "/login", std::string(R"({"password":"pw"})"));
  ASSERT_FALSE(login);
  EXPECT_NE(login.error().message.find("refused a redirect from https to http"), std::string::npos)
      << login.error().message;
  auto up = client.Get(secure.url("localhost") + "/up");
  ASSERT_FALSE(up);
  EXPECT_TRUE(plain.seen().empty());
  ASSERT_EQ(secure.seen().size(), 2u);
}

TEST(ApiTransport, AnswersLargerThanTheCapAreRefused) {
  const size_t cap = api::kMaxAnswerBytes;
  EXPECT_EQ(cap, 8u * 1024 * 1024);
  LocalServer server;
  server.http().Get(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
  });
  // Without a length announced up front.
  server.http().Get(R"(/streamed/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    size_t total = std::stoul(req.matches[1]);
    res.set_chunked_content_provider("text/plain", [total](size_t offset, httplib::DataSink& sink) {
      if (offset >= total) {
        sink.done();
        return true;
      }
      std::string chunk(std::min<size_t>(64 * 1024, total - offset), 'y');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.start();
  session::Session session;
  auto client = api::NewClient(session::apiCredentials(session));
  for (std::string kind : {"sized", "streamed"}) {
    auto fits = client.Get(server.url() + "/" + kind + "/" + std::to_string(cap));
    ASSERT_TRUE(fits) << kind << ": " << fits.error().message;
    EXPECT_EQ(fits->RawBody().size(), cap);
    auto over = client.Get(server.url() + "/" + kind + "/" + std::to_string(cap + 1));
    ASSERT_FALSE(over) << kind;
    EXPECT_EQ(over.error().message, "GET \"" + server.url() + "/" + kind + "/" +
                                        std::to_string(cap + 1) +
                                        "?limit=10000\": the answer is larger than 8 MiB");
  }
}

namespace curl_seam {

const api::CurlApi* real = nullptr;
CURLoption refused = CURLOPT_LASTENTRY;
char* errorBuffer = nullptr;

// Passes every option on to libcurl, except the one this stand-in pretends
// not to know; remembers where the error buffer was put. The signature is
// libcurl's own, whose enum parameter before "..." clang warns about.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
CURLcode setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLcode code = CURLE_OK;
  if (option == refused) {
    code = CURLE_UNKNOWN_OPTION;
  } else if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real->easySetopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    void* value = va_arg(args, void*);
    if (option == CURLOPT_ERRORBUFFER) {
      errorBuffer = static_cast<char*>(value);
    }
    code = real->easySetopt(handle, option, value);
  } else if (option < CURLOPTTYPE_BLOB) {
    code = real->easySetopt(handle, option, va_arg(args, curl_off_t));
  } else {
    code = real->easySetopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

api::CurlApi seamed() {
  auto loaded = api::curlApi();
  EXPECT_TRUE(loaded);
  real = *loaded;
  api::CurlApi api = **loaded;
  api.easySetopt = setopt;
  return api;
}

// Overwrites a good stretch of the stack below the caller.
[[gnu::noinline]] int scribble(int depth) {
  volatile char block[4096];
  for (size_t i = 0; i < sizeof(block); ++i) {
    block[i] = 'Z';
  }
  return depth == 0 ? block[7] : scribble(depth - 1) + block[9];
}

}  // namespace curl_seam

// An option this libcurl lacks fails the request instead of dropping the
// protection it stands for.
TEST(ApiTransport, OptionsTheLibraryLacksFailTheRequest) {
  LocalServer server;
  answerEverything(server);
  server.start();
  api::CurlApi api = curl_seam::seamed();
  for (CURLoption option : {CURLOPT_PROTOCOLS_STR, CURLOPT_MAXFILESIZE_LARGE}) {
    curl_seam::refused = option;
    session::Session session;
    api::Client client(session::apiCredentials(session), api::newCurlTransport({}, api));
    auto response = client.Get(server.url() + "/x");
    ASSERT_FALSE(response);
    std::string name =
        option == CURLOPT_PROTOCOLS_STR ? "CURLOPT_PROTOCOLS_STR" : "CURLOPT_MAXFILESIZE_LARGE";
    EXPECT_NE(response.error().message.find("does not support the option " + name),
              std::string::npos)
        << response.error().message;
  }
  EXPECT_TRUE(server.seen().empty());
  curl_seam::refused = CURLOPT_LASTENTRY;
  session::Session session;
  api::Client client(session::apiCredentials(session), api::newCurlTransport({}, api));
  EXPECT_TRUE(client.Get(server.url() + "/x"));
}

// libcurl keeps the error buffer's address until the handle is reset or
// cleaned up, so the buffer must outlive each request.
TEST(ApiTransport, ErrorBufferOutlivesTheRequest) {
  api::CurlApi api = curl_seam::seamed();
  curl_seam::refused = CURLOPT_LASTENTRY;
  curl_seam::errorBuffer = nullptr;
  LocalServer server;
  server.start();
  int port = server.port();
  server.http().stop();
  session::Session session;
  api::Client client(session::apiCredentials(session), api::newCurlTransport({}, api));
  auto refused = client.Get("http://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_FALSE(refused);
  ASSERT_NE(curl_seam::errorBuffer, nullptr);
  std::string written = curl_seam::errorBuffer;
  EXPECT_FALSE(written.empty());
  (void)curl_seam::scribble(16);
  EXPECT_EQ(std::string(curl_seam::errorBuffer), written);
}

TEST(ApiTransport, TimeLimitEndsAStalledRequest) {
  EXPECT_EQ(api::TransportOptions{}.timeLimit, std::chrono::seconds(10));

  LocalServer server;
  server.http().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  server.start();
  session::Session session;
  auto client = api::NewClient(session::apiCredentials(session),
                               {.timeLimit = std::chrono::milliseconds(300)});
  auto started = std::chrono::steady_clock::now();
  auto response = client.Get(server.url() + "/stall");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is(ErrorKind::Timeout));
  EXPECT_LT(took, std::chrono::milliseconds(1200));

  // A refused connection is an error too, but not a time-out.
  int port = server.port();
  server.http().stop();
  auto refused = client.Get("http://127.0.0.1:" + std::to_string(port) + "/stall");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().is(ErrorKind::Timeout));
}

TEST(ApiTransport, TlsIsVerifiedWithHostNames) {
  test::TempDir dir;
  std::string cert = dir.sub("cert.pem");
  std::string key = dir.sub("key.pem");
  ASSERT_TRUE(makeCertificate(cert, key));

  LocalServer server(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
  server.http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  server.start("https");

  session::Session session;
  auto systemRoots = api::NewClient(session::apiCredentials(session));
  EXPECT_FALSE(systemRoots.Get(server.url("localhost") + "/hello"));
  EXPECT_TRUE(server.seen().empty());

  auto trusting = api::NewClient(session::apiCredentials(session), {.caFile = cert});
  auto hello = trusting.Get(server.url("localhost") + "/hello");
  ASSERT_TRUE(hello) << hello.error().message;
  EXPECT_EQ(hello->RawBody(), "secure");
  // The certificate names localhost, not the address.
  EXPECT_FALSE(trusting.Get(server.url("127.0.0.1") + "/hello"));
}

TEST(ApiTransport, UnparsableUrlsAreErrors) {
  session::Session session;
  auto client = api::NewClient(session::apiCredentials(session));
  EXPECT_FALSE(client.Get("http://host/a\nb"));
  EXPECT_FALSE(client.Get("no scheme here"));
  EXPECT_FALSE(client.Get("file:///etc/passwd"));
}

TEST(ApiLog, BodiesAreLoggedWithKeysAndTokensMasked) {
  LocalServer server;
  server.http().Post("/api/account/sessions", [](const httplib::Request&, httplib::Response& res) {
    answerJson(res, R"({"account_key":"AK-SECRET","user":{"api_key":{"key":"K-SECRET"}},)"
                    R"("list":[{"key":"K2-SECRET","title":"t"}]})");
  });
  server.http().Get("/admin/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<html><meta name="csrf-token" content="CSRF-SECRET" /></html>)",
                    "text/html");
  });
  server.start();
  session::Session session;
  session.Instance = server.url();
  auto client = api::NewClient(session::apiCredentials(session));

  test::LogCapture log;
  ASSERT_TRUE(client.CreateSession(std::string("{}")));
  auto page = client.AdminGetLoginPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(*page->GetCsrfToken(), "CSRF-SECRET");
  const std::string& text = log.text();
  EXPECT_NE(text.find("DEBUG URL: " + server.url() + "/api/account/sessions\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("account_key":"***")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("title":"t")"), std::string::npos) << text;
  EXPECT_NE(text.find("DEBUG URL: " + server.url() + "/admin/login?limit=10000\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

TEST(ApiLogIsolated, VerboseEchoMasksKeys) {
  if (!test::isolated()) {
    GTEST_SKIP() << "started by ApiLog.VerboseEchoMasksKeys in a process of its own";
  }
  LocalServer server;
  server.http().Post("/api/account/sessions", [](const httplib::Request&, httplib::Response& res) {
    answerJson(res, R"({"account_key":"AK-SECRET","nested":[{"key":"K-SECRET"}]})");
  });
  server.start();
  auto echo = std::make_shared<StringWriter>();
  IOStreams::process().Err().SetOutput(echo);
  IOStreams::process().Err().SetFlags(0);
  logger::SetVerbose(true);

  session::Session session;
  session.Instance = "http://user:pass@127.0.0.1:" + std::to_string(server.port());
  auto client = api::NewClient(session::apiCredentials(session));
  ASSERT_TRUE(client.CreateSession(std::string("{}")));
  EXPECT_EQ(echo->text, "URL: http://user:***@127.0.0.1:" + std::to_string(server.port()) +
                            "/api/account/sessions\n" +
                            R"({"account_key":"***","nested":[{"key":"***"}]})" + "\n");
}

TEST(ApiLog, VerboseEchoMasksKeys) {
  test::runIsolated("ApiLogIsolated.VerboseEchoMasksKeys");
}

TEST(ApiTransportIsolated, CurlIsLoadedByTheFirstRequest) {
  if (!test::isolated()) {
    GTEST_SKIP() << "started by ApiTransport.CurlIsLoadedByTheFirstRequest in a fresh process";
  }
  ASSERT_FALSE(curlMapped());
  LocalServer server;
  answerEverything(server);
  server.start();
  session::Session session;
  session.Instance = server.url();
  auto client = api::NewClient(session::apiCredentials(session));
  ASSERT_TRUE(
      client.initRequest("GET", client.baseUrl() + "projects", nullptr, std::nullopt, nullptr));
  EXPECT_FALSE(curlMapped());
  EXPECT_FALSE(api::curlLoaded());
  ASSERT_TRUE(client.GetProjects());
  EXPECT_TRUE(curlMapped());
  EXPECT_TRUE(api::curlLoaded());
}

TEST(ApiTransport, CurlIsLoadedByTheFirstRequest) {
  test::runIsolated("ApiTransportIsolated.CurlIsLoadedByTheFirstRequest");
}

}  // namespace
}  // namespace gorv
