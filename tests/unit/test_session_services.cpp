/*
 * Runs the session creation and deletion services against a local HTTP server that plays the
 * account API, then checks both the requests that arrived and the key file left on disk. A test
 * puts its answers into an AccountServer, starts it, and hands a service the server's URL and a
 * store path inside a temporary directory. Create logs in, looks for a usable API key, asks for a
 * new one if there is none, and saves last; Delete revokes the key first and cleans the store
 * afterwards. That order is why the failure tests can demand that the file is absent or unchanged.
 */
#include <gtest/gtest.h>

#include "session/session_creator.hpp"
#include "session/session_deleter.hpp"
#include "session/session_loader.hpp"
#include "support/process.hpp"
#include "test_api_server.hpp"
#include "util/files.hpp"

namespace gorv {
namespace {

using test::LocalServer;

// A stand-in for the server's account endpoints with configurable answers.
struct AccountServer {
  // The defaults describe a login that works on an account with no API keys, so a test overrides
  // just the answers it is about.
  std::string sessionAnswer = R"({"account_key":"AK-1"})";
  int sessionStatus = 200;
  std::string keysAnswer = R"({"results":[]})";
  int keysStatus = 200;
  std::string createAnswer = R"({"id":"new-id","key":"new-plain-key","title":"GORV CLI Key"})";
  int createStatus = 201;
  int deleteStatus = 204;
  std::string deleteAnswer;
  // Declared last and so destroyed first, while the strings that the handlers read still exist.
  LocalServer server;

  // The handlers capture this and read the fields when a request comes in. The object therefore
  // has to stay where it is once started, and tests set their answers beforehand.
  void start() {
    server.http().Post("/api/account/sessions",
                       [this](const httplib::Request&, httplib::Response& res) {
                         res.status = sessionStatus;
                         res.set_content(sessionAnswer, "application/json");
                       });
    server.http().Get("/api/account/api_keys",
                      [this](const httplib::Request&, httplib::Response& res) {
                        res.status = keysStatus;
                        res.set_content(keysAnswer, "application/json");
                      });
    server.http().Post("/api/account/api_keys",
                       [this](const httplib::Request&, httplib::Response& res) {
                         res.status = createStatus;
                         res.set_content(createAnswer, "application/json");
                       });
    server.http().Delete(R"(/api/account/api_keys/.*)",
                         [this](const httplib::Request&, httplib::Response& res) {
                           res.status = deleteStatus;
                           // A 204 reply has no body, so with an empty deleteAnswer neither
                           // content nor content type is set.
                           if (!deleteAnswer.empty()) {
                             res.set_content(deleteAnswer, "application/json");
                           }
                         });
    server.start();
  }

  // Gives each request as "METHOD path" in the order of seen(), so one comparison checks which
  // calls were made, their order and that no others came.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& seen : server.seen()) {
      out.push_back(seen.method + " " + seen.path);
    }
    return out;
  }
};

// Uses the URL of the running server, so the tests call start() first.
std::map<std::string, std::string> loginAttrs(const LocalServer& server) {
  return {{"instance", server.url()}, {"company", "acme"}, {"user", "alice"}, {"password", "pw"}};
}

// Loads the whole store without filters, keys still sealed. A failed load is recorded without
// ending the test and gives an empty list, so callers assert the size before they index.
std::vector<session::Session> stored(const std::string& path) {
  auto sessions = session::SessionLoaderService({}, {{"apiKeysPath", path}}).LoadAll();
  EXPECT_TRUE(sessions) << sessions.error().message;
  return sessions ? *sessions : std::vector<session::Session>{};
}

TEST(SessionCreator, ReusesTheServersGorvKey) {
  AccountServer account;
  // Two entries carry the wanted title and the first one wins: the test expects id 2, not 3. The
  // "CI" entry shows that the title decides, not the position.
  account.keysAnswer = R"({"results":[
      {"id":"1","title":"CI","key":"ci-key"},
      {"id":"2","title":"GORV CLI Key","key":"gorv-key"},
      {"id":"3","title":"GORV CLI Key","key":"later-key"}]})";
  account.start();
  test::TempDir dir;
  std::string path = dir.sub("api_keys.json");
  // An unrelated session is already in the file, so the test can tell adding to the store from
  // overwriting it.
  ASSERT_TRUE(session::saveSessions(path, {session::Session{"https://other", "x", "y"}}));

  session::SessionCreatorService creator(loginAttrs(account.server), {{"apiKeysPath", path}});
  ASSERT_TRUE(creator.Create());

  // No POST to api_keys follows, since the listing already held a matching key.
  EXPECT_EQ(account.calls(),
            (std::vector<std::string>{"POST /api/account/sessions", "GET /api/account/api_keys"}));
  auto seen = account.server.seen();
  EXPECT_EQ(seen[0].body, R"({"session":{"company":"acme","login":"alice","password":"pw"}})");
  // The login has no key to present yet; the account key it returns authorises the requests after
  // it.
  EXPECT_FALSE(seen[0].hasHeader("Authorization"));
  EXPECT_EQ(seen[1].header("Authorization"), "gorv account_key='AK-1'");

  auto sessions = stored(path);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].Instance, "https://other");
  const auto& mine = sessions[1];
  EXPECT_EQ(mine.Instance, account.server.url());
  EXPECT_EQ(mine.Company, "acme");
  EXPECT_EQ(mine.User, "alice");
  ASSERT_TRUE(mine.ApiKey);
  EXPECT_EQ(mine.ApiKey->Uuid, "2");
  // The file must hold the sealed form, which is then decrypted below to prove that it is the
  // right key.
  EXPECT_NE(mine.ApiKey->Key, "gorv-key");
  // Decrypt replaces Key in place, so it works on a copy of the const record.
  auto key = *mine.ApiKey;
  ASSERT_TRUE(key.Decrypt());
  EXPECT_EQ(key.Key, "gorv-key");
  // Password and account key serve the login only and must not reach the disk. The sealed key is
  // lower-case hex, so it cannot contain either text by chance.
  EXPECT_EQ(test::readText(path).find("pw"), std::string::npos);
  EXPECT_EQ(test::readText(path).find("AK-1"), std::string::npos);
}

TEST(SessionCreator, CreatesTheKeyWhenTheServerHasNone) {
  AccountServer account;
  // The title differs only in case, which does not count as a match, so a third request creates a
  // key.
  account.keysAnswer = R"({"results":[{"id":"1","title":"gorv cli key","key":"k"}]})";
  account.start();
  test::TempDir dir;
  std::string path = dir.sub("api_keys.json");

  session::SessionCreatorService creator(loginAttrs(account.server), {{"apiKeysPath", path}});
  ASSERT_TRUE(creator.Create());
  EXPECT_EQ(account.calls(),
            (std::vector<std::string>{"POST /api/account/sessions", "GET /api/account/api_keys",
                                      "POST /api/account/api_keys"}));
  auto create = account.server.last();
  EXPECT_EQ(create.body, R"({"api_key":{"title":"GORV CLI Key"}})");
  EXPECT_EQ(create.header("Authorization"), "gorv account_key='AK-1'");

  auto sessions = stored(path);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].ApiKey->Uuid, "new-id");
  // The creation answer holds the plain key; what was stored has to decrypt back to exactly that.
  auto key = *sessions[0].ApiKey;
  ASSERT_TRUE(key.Decrypt());
  EXPECT_EQ(key.Key, "new-plain-key");
  // The in-memory session is the stored one, key sealed as well.
  EXPECT_EQ(creator.GetSession()->ApiKey->Key, sessions[0].ApiKey->Key);
}

TEST(SessionCreator, SkipsKeyAndFileWhenAsked) {
  AccountServer account;
  account.start();
  test::TempDir dir;
  std::string path = dir.sub("api_keys.json");
  session::SessionCreatorService creator(
      loginAttrs(account.server),
      {{"apiKeysPath", path}, {"skipSavingToFile", "true"}, {"skipCreatingApiKey", "true"}});
  ASSERT_TRUE(creator.Create());
  // Skipping the key drops the listing as well as the creation, leaving the login alone.
  EXPECT_EQ(account.calls(), std::vector<std::string>{"POST /api/account/sessions"});
  EXPECT_FALSE(util::pathExists(path));
  // The account key stays in the session in memory, where the client below still needs it.
  EXPECT_EQ(creator.GetSession()->AccountKey, "AK-1");
  EXPECT_FALSE(creator.GetSession()->ApiKey);

  // The kept client goes on with the account key.
  ASSERT_TRUE(creator.GetApiClient().GetApiKeys());
  EXPECT_EQ(account.server.last().header("Authorization"), "gorv account_key='AK-1'");

  // Only the exact text "true" switches a skip on.
  AccountServer again;
  again.start();
  session::SessionCreatorService loose(loginAttrs(again.server),
                                       {{"apiKeysPath", path}, {"skipSavingToFile", "TRUE"}});
  ASSERT_TRUE(loose.Create());
  // Login, listing and creation: the default listing is empty, and only the file skip was asked
  // for, with a text that does not count.
  EXPECT_EQ(again.calls().size(), 3u);
  // The first creator left no file at this path, so its presence now comes from this second run.
  EXPECT_TRUE(util::pathExists(path));
}

TEST(SessionCreator, FailuresAreErrorsAndWriteNothing) {
  // Each row changes the default answers so that one step goes wrong: login, listing or key
  // creation. Where the server sends an api_message, that text is expected as the error.
  struct Case {
    const char* name;
    std::function<void(AccountServer&)> setup;
    std::string error;  // empty: any error
  } cases[] = {
      {"wrong password",
       [](AccountServer& a) {
         a.sessionStatus = 401;
         a.sessionAnswer = R"({"api_message":"Invalid login or password."})";
       },
       "Invalid login or password."},
      {"failure without message", [](AccountServer& a) { a.sessionStatus = 500; },
       "Failed to find API error message."},
      {"account key of another type",
       [](AccountServer& a) { a.sessionAnswer = R"({"account_key":12345})"; }, ""},
      {"no account key", [](AccountServer& a) { a.sessionAnswer = R"({})"; }, ""},
      {"html answer", [](AccountServer& a) { a.sessionAnswer = "<html>oops</html>"; }, ""},
      {"key listing refused",
       [](AccountServer& a) {
         a.keysStatus = 403;
         a.keysAnswer = R"({"api_message":"Forbidden"})";
       },
       "Forbidden"},
      {"results missing", [](AccountServer& a) { a.keysAnswer = R"({"items":[]})"; }, ""},
      {"results not a list", [](AccountServer& a) { a.keysAnswer = R"({"results":{}})"; }, ""},
      {"title of another type",
       [](AccountServer& a) { a.keysAnswer = R"({"results":[{"id":"1","title":7}]})"; }, ""},
      {"matching key of another type",
       [](AccountServer& a) {
         // The title has to match here, because the point is a wanted entry whose key is a number.
         // The service must report an error rather than go on to create another key.
         a.keysAnswer = R"({"results":[{"id":"1","title":"GORV CLI Key","key":9}]})";
       },
       ""},
      {"key creation refused",
       [](AccountServer& a) {
         a.createStatus = 422;
         a.createAnswer = R"({"api_message":"Too many keys"})";
       },
       "Too many keys"},
      {"created key of another type",
       [](AccountServer& a) { a.createAnswer = R"({"id":1,"key":"k"})"; }, ""},
  };
  for (const auto& c : cases) {
    // A fresh server and directory for each row, so neither changed answers nor a written file can
    // carry over.
    AccountServer account;
    c.setup(account);
    account.start();
    test::TempDir dir;
    std::string path = dir.sub("api_keys.json");
    session::SessionCreatorService creator(loginAttrs(account.server), {{"apiKeysPath", path}});
    auto created = creator.Create();
    ASSERT_FALSE(created) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(created.error().message, c.error) << c.name;
    }
    // Holds for late failures too: even when login and listing succeeded, a refused key creation
    // leaves no file.
    EXPECT_FALSE(util::pathExists(path)) << c.name;
  }

  // Nobody listening.
  int port = 0;
  {
    // Starting a server and letting it go out of scope yields a valid port number on which nothing
    // answers any more.
    LocalServer gone;
    gone.start();
    port = gone.port();
  }
  test::TempDir dir;
  session::SessionCreatorService creator(
      {{"instance", "127.0.0.1:" + std::to_string(port)}, {"company", "acme"}},
      {{"apiKeysPath", dir.sub("api_keys.json")}});
  EXPECT_FALSE(creator.Create());
  EXPECT_FALSE(util::pathExists(dir.sub("api_keys.json")));
}

TEST(SessionCreator, DamagedStoreStopsTheSave) {
  AccountServer account;
  account.start();
  test::TempDir dir;
  std::string path = dir.sub("api_keys.json");
  // All server answers are the working defaults, so the store is the one thing that can fail.
  // Saving has to read the existing list first, and content it cannot parse must survive byte for
  // byte instead of being replaced.
  test::writeText(path, "{not json");
  session::SessionCreatorService creator(loginAttrs(account.server), {{"apiKeysPath", path}});
  EXPECT_FALSE(creator.Create());
  EXPECT_EQ(test::readText(path), "{not json");
}

// A 401 counts as success, because the server no longer accepts that key and the local record has
// no further use. Other failures keep the record, so the deletion can be tried again with the same
// key.
TEST(SessionDeleter, RevokesTheKeyThenCleansTheStore) {
  struct Case {
    const char* name;
    int status;
    std::string answer;
    bool ok;
    std::string error;
  } cases[] = {
      {"revoked", 204, "", true, ""},
      {"already revoked", 401, R"({"api_message":"Unauthorized"})", true, ""},
      {"server error", 500, R"({"api_message":"boom"})", false, "boom"},
      {"not found without message", 404, "{}", false, "Failed to find API error message."},
  };
  for (const auto& c : cases) {
    AccountServer account;
    account.deleteStatus = c.status;
    account.deleteAnswer = c.answer;
    account.start();
    test::TempDir dir;
    std::string path = dir.sub("api_keys.json");
    session::Session session{account.server.url(), "acme", "alice",
                             session::ApiKey{"key-7", "plain-key"}};
    // The session goes in with a sealed key, as it would come from the store; the service has to
    // decrypt it for the Authorization header checked below.
    ASSERT_TRUE(session.ApiKey->Encrypt());
    // Same instance and user but another company, so this record must outlive the deletion.
    session::Session otherCompany{account.server.url(), "beta", "alice"};
    ASSERT_TRUE(session::saveSessions(path, {session, otherCompany}));
    // Sealing gives different bytes each time, so comparing the raw text also shows that the file
    // was not rewritten with a newly sealed key.
    std::string before = test::readText(path);

    auto deleted = session::SessionDeleterService(session, {{"apiKeysPath", path}}).Delete();
    EXPECT_EQ(deleted.has_value(), c.ok) << c.name;
    auto seen = account.server.last();
    EXPECT_EQ(seen.method, "DELETE") << c.name;
    EXPECT_EQ(seen.path, "/api/account/api_keys/key-7") << c.name;
    EXPECT_EQ(seen.header("Authorization"), "gorv account_key='plain-key'") << c.name;
    if (c.ok) {
      auto left = stored(path);
      ASSERT_EQ(left.size(), 1u) << c.name;
      EXPECT_EQ(left[0].Company, "beta");
    } else {
      EXPECT_EQ(deleted.error().message, c.error) << c.name;
      EXPECT_EQ(test::readText(path), before) << c.name;
    }
  }
}

TEST(SessionDeleter, UnreachableServerKeepsTheSession) {
  int port = 0;
  {
    LocalServer gone;
    gone.start();
    port = gone.port();
  }
  test::TempDir dir;
  std::string path = dir.sub("api_keys.json");
  session::Session session{"127.0.0.1:" + std::to_string(port), "acme", "alice",
                           session::ApiKey{"key-7", "plain-key"}};
  ASSERT_TRUE(session.ApiKey->Encrypt());
  ASSERT_TRUE(session::saveSessions(path, {session}));
  std::string before = test::readText(path);
  // Without an answer it is unknown whether the key was revoked, so the store has to keep it.
  EXPECT_FALSE(session::SessionDeleterService(session, {{"apiKeysPath", path}}).Delete());
  EXPECT_EQ(test::readText(path), before);

  // A stored key without identifier cannot be revoked; the store is still cleaned.
  session::Session anonymous{"127.0.0.1:" + std::to_string(port), "acme", "alice",
                             session::ApiKey{"", "sealed"}};
  // The port is still dead, so success means that no request was needed. The stored record has the
  // same instance and company, so it goes and an empty list remains.
  EXPECT_TRUE(session::SessionDeleterService(anonymous, {{"apiKeysPath", path}}).Delete());
  EXPECT_EQ(test::readText(path), "[]");
}

}  // namespace
}  // namespace gorv
