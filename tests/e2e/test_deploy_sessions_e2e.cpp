// The Gorvane sessions of deployment steps against the stand-in server: the
// administration login through its pages' anti-forgery tokens, and the user
// login that saves nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "admin/config/catalogue.hpp"
#include "admin/deploy/server_deployer.hpp"
#include "cmd/admin_reports.hpp"
#include "shell/io_streams.hpp"
#include "support/gorv.hpp"
#include "support/process.hpp"
#include "support/stand_in.hpp"

namespace gorv::test {
namespace {

using nlohmann::json;
namespace types = admin::config;

StandInOptions withAdministrator() {
  StandInOptions options;
  json document = json::parse(readText(fixturesDir() + "/server/default.json"));
  document["administrators"] =
      json::array({{{"login", "mave-admin"}, {"password", "dam-admin-9"}}});
  options.fixtureJson = document;
  return options;
}

// A DAM component on the stand-in's address with the Mave Server connection.
struct DamDeployment {
  // Builds the configuration first and the service last, because the service receives addresses
  // inside config. With withMaved false, the DAM component is the only one in the deployment.
  DamDeployment(const StandIn& server, const std::string& adminPassword, bool withMaved = true) {
    types::Deployment deployment;
    deployment.Name = "prod";
    if (withMaved) {
      // Added before the DAM component, so front() is the Mave connection and back() is DAM. The
      // service attributes below and the user login test rely on that order.
      types::Component maved{types::kMaved};
      maved.AddAttribute("username", "mave-admin");
      // Differs from the administrator's password, so the body of a sign-in request shows which of
      // the two was used.
      maved.AddAttribute("password", "alice-pass-1");
      deployment.AddComponent(maved);
    }
    types::Component dam{types::kDam};
    dam.AddAttribute("admin_password", adminPassword);
    dam.AddAttribute("default_company", "acme");
    types::Server host;
    host.Hostname = server.hostPort();
    dam.AddServer(host);
    deployment.AddComponent(dam);
    config.AddDeployment(deployment);
    // The pointers must lead into the deployment held by config, since the local one ends with the
    // constructor. Adding deployments, components or servers afterwards could move what they point
    // to.
    auto& d = config.Deployments->front();
    service = std::make_unique<admin::deploy::ServerDeployerService>(
        admin::deploy::ServerDeployerServiceOpts{
            tmp.sub("admin_config.json"),
            [](const types::Server&) -> Result<std::unique_ptr<ssh::Client>> {
              // An attempt to open SSH gets this error, so the logins have to work over HTTP
              // alone.
              return fail("no SSH in this test");
            }},
        admin::deploy::ServerDeployerServiceAttrs{
            &config, &d, &d.Components.back(), &d.Components.back().Servers.front(), {}},
        reporter);
  }

  // Members are destroyed in reverse order, so the service goes before the config it points into.
  // Keep service declared last.
  TempDir tmp;
  admin::config::AdminConfig config;
  cmd::TerminalDeploymentReporter reporter{IOStreams::process()};
  std::unique_ptr<admin::deploy::ServerDeployerService> service;
};

TEST(DeploySessions, AdministrationLoginCarriesTheTokensOfItsPages) {
  StandIn server(withAdministrator());
  DamDeployment d(server, "dam-admin-9");
  auto client = d.service->getGorvAdminApiClient();
  ASSERT_TRUE(client) << client.error().message;
  // This copy is taken before clearRequests() below, so index 1 stays the sign-in request for the
  // checks that follow.
  json requests = server.requests();
  EXPECT_EQ(requestLines(requests),
            (std::vector<std::string>{"GET /admin/login 200", "POST /admin/sessions 302",
                                      "GET /admin/preferences 200", "GET /admin/preferences 200"}));
  const json& signIn = requests[1];
  // The login comes from the Mave connection, but the password is the DAM admin_password and not
  // that connection's alice-pass-1.
  EXPECT_EQ(json::parse(signIn["body"].get<std::string>()),
            (json{{"login", "mave-admin"}, {"password", "dam-admin-9"}}));
  EXPECT_FALSE(signIn["headers"].value("x-csrf-token", "").empty());
  // The default "" makes a missing header and an empty one count the same.
  EXPECT_EQ(signIn["headers"].value("authorization", ""), "");
  // The preferences page's token replaced the login page's.
  std::string token = (*client)->credentials().CsrfToken;
  EXPECT_FALSE(token.empty());
  EXPECT_NE(token, signIn["headers"].value("x-csrf-token", ""));

  // Kept for the rest of the run: no second login; later calls send the token.
  server.clearRequests();
  auto again = d.service->getGorvAdminApiClient();
  ASSERT_TRUE(again);
  // Compares the pointers inside the two results, so the second call has to return the very same
  // client.
  EXPECT_EQ(*again, *client);
  ASSERT_TRUE((*again)->AdminGetPreferencesPage());
  json later = server.requests();
  // One request in total means that fetching the client again sent nothing; the single entry is
  // the explicit preferences call.
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0]["headers"].value("x-csrf-token", ""), token);
  EXPECT_EQ(later[0]["status"], 200);
}

TEST(DeploySessions, AdministrationLoginFailures) {
  {
    StandIn server(withAdministrator());
    DamDeployment d(server, "wrong-password");
    auto client = d.service->getGorvAdminApiClient();
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message, "Failed to create admin session");
    // After the 401 the login stops, and neither of the two preferences requests of a successful
    // login follows.
    EXPECT_EQ(requestLines(server.requests()),
              (std::vector<std::string>{"GET /admin/login 200", "POST /admin/sessions 401"}));
  }
  {
    // A login page without a token: no credentials are sent.
    StandIn server(withAdministrator());
    // The planted answer has status 200, so the status alone looks like success and only the
    // missing token can stop the login.
    server.patchState({{"failures", json::array({{{"method", "GET"},
                                                  {"path", "/admin/login"},
                                                  {"status", 200},
                                                  {"body", "<html><head></head></html>"},
                                                  {"content_type", "text/html"}}})}});
    DamDeployment d(server, "dam-admin-9");
    auto client = d.service->getGorvAdminApiClient();
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message, "Failed to detect authenticity token");
    EXPECT_EQ(requestLines(server.requests()), std::vector<std::string>{"GET /admin/login 200"});
    // Not kept: the next step tries again.
    server.patchState({{"failures", json::array()}});
    // With the planted answers emptied, the same service signs in, which shows that the earlier
    // error was not remembered.
    EXPECT_TRUE(d.service->getGorvAdminApiClient());
  }
  {
    StandIn server(withAdministrator());
    // Without the Mave connection there is no login name to use, and the error comes before any
    // request is sent.
    DamDeployment d(server, "dam-admin-9", false);
    auto client = d.service->getGorvAdminApiClient();
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message, "Mave Server component is not configured");
    EXPECT_TRUE(server.requests().empty());
  }
}

// The instance's settings calls answer only a signed-in session that sends
// its page's token, so the deployment tests see a missing login or token.
TEST(DeploySessions, SettingsCallsNeedTheSignedInSessionAndItsToken) {
  StandIn server(withAdministrator());
  DamDeployment d(server, "dam-admin-9");
  // The same body goes into all three calls, so only the session and the token decide the answer.
  const std::string body = api::jsonBody(util::Json{{"hostname", "dam.example.test"}});

  // Only the instance address is set: this client has neither signed in nor received a token.
  api::Client stranger = api::NewClient(api::Credentials{.Instance = server.hostPort()});
  auto refused = stranger.AdminUpdatePreferences(body);
  // A refusal by the server is still a successful result that carries a response; the HTTP status
  // has to be read from Code().
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Code(), 401);

  auto client = d.service->getGorvAdminApiClient();
  ASSERT_TRUE(client) << client.error().message;
  // Kept aside so that the signed-in session can be given its real token again after the forged
  // one.
  std::string token = (*client)->credentials().CsrfToken;
  (*client)->credentials().CsrfToken = "forged";
  auto forged = (*client)->AdminUpdatePreferences(body);
  ASSERT_TRUE(forged);
  // A signed-in session with a wrong token gets 422, while the client without a session got 401
  // above.
  EXPECT_EQ(forged->Code(), 422);
  // Still the empty object, so neither refused call changed anything.
  EXPECT_EQ(server.state()["admin"]["preferences"], json::object());

  (*client)->credentials().CsrfToken = token;
  auto accepted = (*client)->AdminUpdatePreferences(body);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->Code(), 200);
  EXPECT_EQ(server.state()["admin"]["preferences"], (json{{"hostname", "dam.example.test"}}));
}

TEST(DeploySessions, UserLoginUsesTheAccountKeyAndSavesNothing) {
  StandIn server(withAdministrator());
  DamDeployment d(server, "dam-admin-9");
  // The Mave Server user of this deployment is alice of the company "acme".
  d.config.Deployments->front().Components.front().AddAttribute("username", "alice");
  // The username has to be changed before this first call, since the client is kept afterwards.
  // The login then pairs alice with the connection's own password, alice-pass-1.
  auto client = d.service->getGorvApiClient();
  ASSERT_TRUE(client) << client.error().message;
  // One API call is the whole login here, with no page to fetch first.
  EXPECT_EQ(requestLines(server.requests()),
            std::vector<std::string>{"POST /api/account/sessions 201"});
  EXPECT_FALSE((*client)->credentials().AccountKey.empty());
  EXPECT_TRUE((*client)->credentials().ApiKey.empty());
  ASSERT_TRUE((*client)->GetAccountProjects());
  // value_or(nullptr) turns a failed second call into a mismatch instead of reading a result that
  // holds no client.
  EXPECT_EQ(d.service->getGorvApiClient().value_or(nullptr), *client);
  // This is the path the service was given for its configuration, and the login must not create
  // it.
  EXPECT_FALSE(std::filesystem::exists(d.tmp.sub("admin_config.json")));
}

}  // namespace
}  // namespace gorv::test
