// The DAM application: the Gorvane package and its dependencies, the first
// company and administrator, the MongoDB and Redis credentials, Gorvane's
// preferences, the Mave Server fingerprint, the integration bot and the Gorvane
// extension of the Mave Server.
#include <re2/re2.h>

#include <chrono>
#include <thread>

#include "admin/config/catalogue.hpp"
#include "admin/deploy/by_package_manager.hpp"
#include "admin/deploy/server_deployer.hpp"
#include "admin/deploy/steps.hpp"
#include "crypto/crypto.hpp"
#include "shell/logger.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

namespace gorv::admin::deploy::steps {

namespace {

namespace types = admin::config;

// Brings the DAM application from bare packages to an instance connected to the Mave Server,
// Elasticsearch, MongoDB and Redis. Packages, gorv-ctl and the MongoDB script run in the server's
// shell; the other settings go through API sessions of the deployer, which log in as the user
// startGorvane sets up. Results pass between steps as deployment attributes:
// updateGorvaneConfiguration needs the five credentials of createDatabaseCredentials and the
// Elasticsearch user and password. The bot and extension steps accept what an earlier run has
// already made.
constexpr const char* kExtension = "Quenmark::gorv-extension";
constexpr size_t kPasswordLength = 20;
constexpr size_t kPasswordDigits = 5;
// The Gorvane services need this long after a reconfigure before the API
// calls of the following steps are answered.
constexpr std::chrono::seconds kReconfigureSettleTime{10};

// The credentials createDatabaseCredentials stores and updateGorvaneConfiguration sends.
constexpr const char* kMongoCredentials[] = {"mongodb_admin_username", "mongodb_admin_password",
                                             "mongodb_username", "mongodb_password",
                                             "redis_password"};

// A missing key and a value that is not a string, such as the number 5, both give an empty string,
// so callers have one case to test.
std::string textAttribute(const types::Attributes& attributes, const std::string& key) {
  auto it = attributes.find(key);
  return it != attributes.end() && it->second.is_string() ? it->second.get<std::string>() : "";
}

// An answer's status outside 200..298 ends the step with `error`.
Result<void> expectSuccess(const Result<api::Response>& answer, std::string_view error) {
  // A call that got no answer keeps its own error. An answer with a failure status is replaced by
  // the given text, which names the endpoint or property.
  if (!answer) {
    return fail(answer.error());
  }
  if (answer->Failure()) {
    return fail(std::string(error));
  }
  return {};
}

// Searches the whole raw body for the pattern, without anchors. It tells apart the reasons behind
// a 422, which the status alone does not.
bool bodyMatches(const api::Response& answer, const RE2& pattern) {
  return RE2::PartialMatch(answer.RawBody(), pattern);
}

}  // namespace

Result<void> installGorvaneDependencies(ServerDeployerService& s) {
  // Stops at the first package that fails and returns its error. Both return statements must have
  // the same type, so the function passed as `ensure` has to return Result<void>.
  auto installEach = [](std::initializer_list<const char*> packages, auto ensure) {
    for (const char* package : packages) {
      logger::Debugf("Installing {}\n", package);
      if (auto installed = ensure(package); !installed) {
        return installed;
      }
    }
    return Result<void>{};
  };
  return byPackageManager(
      s,
      [&] {
        // The names follow each distribution: cron and libgomp1 here are cronie and libgomp under
        // dnf, and mailutils is installed with apt alone.
        return installEach(
            {"postfix", "bzip2", "cron", "mailutils", "libgomp1"},
            [&](const char* p) { return s.packages().aptEnsurePackageInstalled(p); });
      },
      [&] {
        return installEach({"postfix", "bzip2", "cronie", "libgomp"}, [&](const char* p) {
          return s.packages().dnfEnsurePackageInstalled(p);
        });
      });
}

// Pins the release line but leaves the patch level open: 2026.5.3 would match, 2026.6.0 would not.
// apt joins name and version with "=", dnf with "-", so a new release has to be entered in both.
Result<void> installGorvane(ServerDeployerService& s) {
  return byPackageManager(
      s, [&] { return s.packages().aptEnsurePackageInstalled("vuzuzaz=2026.5.*"); },
      [&] { return s.packages().dnfEnsurePackageInstalled("vuzuzaz-2026.5.*"); });
}

// Runs the first reconfigure, with the company, user name and password it is to start with. sudo
// normally clears the environment, so --preserve-env is what lets the password through. The values
// are quoted for the shell, which keeps a company name with spaces in one piece.
Result<void> startGorvane(ServerDeployerService& s) {
  auto maved = s.mavedComponent();
  if (!maved) {
    return fail(maved.error());
  }
  std::string password = s.component().StringAttribute("admin_password");
  // The password reaches gorv-ctl through the environment, never as an
  // argument that the server's process list would show.
  std::string command = fmt::format(
      "GORV_INIT_PASSWORD={} sudo --preserve-env=GORV_INIT_PASSWORD GORV_INIT_COMPANY_NAME={} "
      "GORV_INIT_USERNAME={} gorv-ctl reconfigure",
      util::shellQuote(password),
      util::shellQuote(s.component().StringAttribute("default_company")),
      util::shellQuote((*maved)->StringAttribute("username")));
  return s.remote(command, {password}).outcome;
}

// Makes new passwords on each run and has the script create the MongoDB users with them. The
// values are noted for the failure record before the script runs and become deployment attributes
// after it has succeeded. The check in updateGorvaneConfiguration relies on that order:
// credentials it finds are ones the script accepted.
Result<void> createDatabaseCredentials(ServerDeployerService& s) {
  std::string passwords[3];
  for (auto& password : passwords) {
    // The alphabet matters: the command below puts the passwords in plain double quotes, where a
    // "$" or a quote would be read by the shell.
    auto generated = crypto::randomPassword(kPasswordLength, kPasswordDigits);
    if (!generated) {
      return fail(generated.error());
    }
    password = *generated;
  }
  // The script does not get this one. It is stored with the others and reaches Gorvane through the
  // preferences.
  const std::string& redisPassword = passwords[0];
  const std::string& adminPassword = passwords[1];
  const std::string& userPassword = passwords[2];
  // The script reads four lines: administrator name and password, user name
  // and password. Generated passwords hold letters and digits only.
  std::string command = fmt::format(
      "{{ echo \"{}\"; echo \"{}\"; echo \"{}\"; echo \"{}\";}} | sudo "
      "/opt/gorv/bin/create_mongodb_users.sh",
      "gorv_admin", adminPassword, "gorv_user", userPassword);
  // These keys have to match kMongoCredentials, or updateGorvaneConfiguration reports the
  // credentials as missing.
  const std::pair<const char*, std::string> credentials[] = {
      {"mongodb_admin_username", "gorv_admin"}, {"mongodb_admin_password", adminPassword},
      {"mongodb_username", "gorv_user"},        {"mongodb_password", userPassword},
      {"redis_password", redisPassword},
  };
  // The script may fail after MongoDB took the passwords: the operator then
  // finds them in the failed record.
  for (const auto& [key, value] : credentials) {
    s.keepOnFailure(key, value);
  }
  if (auto ran = s.remote(command, {adminPassword, userPassword}); !ran.ok()) {
    logger::Error(
        "The generated MongoDB and Redis credentials are kept in the attributes of the failed "
        "C5f30a step record.");
    return fail(ran.error());
  }
  for (const auto& [key, value] : credentials) {
    s.setDeploymentAttribute(key, value);
  }
  return {};
}

// Gathers the settings of four components and sends them in one request. Everything it depends on
// is checked before that, so a missing Elasticsearch login or database credential ends the step
// with no preference changed.
Result<void> updateGorvaneConfiguration(ServerDeployerService& s) {
  auto client = s.getGorvAdminApiClient();
  if (!client) {
    return fail(client.error());
  }
  types::Component* elasticsearch = s.findComponent(types::kElasticsearch);
  if (elasticsearch == nullptr || elasticsearch->Servers.empty()) {
    return fail(
        "Elasticsearch component is not set up correctly. Run 'gorv admin setup' to fix the "
        "Elasticsearch setup.");
  }
  // The first Elasticsearch server is the one used, for the address as well as for the login.
  const types::Server& searchServer = elasticsearch->Servers.front();
  std::string esUser = textAttribute(searchServer.DeploymentAttributes, "user");
  std::string esPassword = textAttribute(searchServer.DeploymentAttributes, "password");
  if (esUser.empty() || esPassword.empty()) {
    return fail(
        "Elasticsearch is not deployed correctly. Cannot find the authentication "
        "credentials.");
  }
  // One empty value is enough to stop, since a partial set would be sent as blank passwords.
  for (const char* key : kMongoCredentials) {
    if (s.deploymentAttribute(key).empty()) {
      return fail("Run the 'C5f30a' step first to set up MongoDB and Redis credentials");
    }
  }
  auto maved = s.mavedComponent();
  if (!maved) {
    return fail(maved.error());
  }
  const types::Component& dam = s.component();
  util::Json preferences{
      {"auth_method", dam.StringAttribute("auth_method")},
      {"hostname", dam.StringAttribute("hostname")},
      {"default_company", dam.StringAttribute("default_company")},
      {"search_engine", dam.StringAttribute("search_engine")},
      {"zelta_maveport", (*maved)->StringAttribute("maveport")},
      {"zelta_user", (*maved)->StringAttribute("username")},
      {"zelta_password", (*maved)->StringAttribute("password")},
      {"zelta_charset", (*maved)->StringAttribute("charset")},
      {"dozozadizi_es_index", "dozozadizi"},
      {"dozozadizi_es_hosts", "https://" + searchServer.Hostname + ":9200"},
      {"dozozadizi_es_user", esUser},
      {"dozozadizi_es_password", esPassword},
      {"dozozadizi_es_ssl_verify", false},
      {"redis_password", s.deploymentAttribute("redis_password")},
      {"backend_redis_password", s.deploymentAttribute("redis_password")},
      {"mongodb_admin_username", s.deploymentAttribute("mongodb_admin_username")},
      {"mongodb_admin_password", s.deploymentAttribute("mongodb_admin_password")},
      {"mongodb_username", s.deploymentAttribute("mongodb_username")},
      {"mongodb_password", s.deploymentAttribute("mongodb_password")},
      {"db_username", s.deploymentAttribute("mongodb_username")},
      {"db_password", s.deploymentAttribute("mongodb_password")},
  };
  return expectSuccess((*client)->AdminUpdatePreferences(api::jsonBody(preferences)),
                       "Failed to call admin/preferences endpoint");
}

Result<void> addMaveServerFingerprint(ServerDeployerService& s) {
  auto maved = s.mavedComponent();
  if (!maved) {
    return fail(maved.error());
  }
  std::string fingerprint = (*maved)->StringAttribute("fingerprint");
  // The fingerprint is optional. Without one the step succeeds before any login is tried.
  if (fingerprint.empty()) {
    logger::Debugf("Fingerprint is blank. Skipping...\n");
    return {};
  }
  auto client = s.getGorvAdminApiClient();
  if (!client) {
    return fail(client.error());
  }
  util::Json body{{"zelta_maveport", (*maved)->StringAttribute("maveport")},
                  {"zelta_fingerprint", fingerprint}};
  return expectSuccess((*client)->AdminAddZeltaFingerprint(api::jsonBody(body)),
                       "Failed to call admin/preferences/add_zelta_fingerprint endpoint");
}

// Applies the configuration, then waits, so that the next step does not call an API that is still
// coming up. An interrupt during the wait counts as a failure and ends the step.
Result<void> reconfigureGorvane(ServerDeployerService& s) {
  if (auto ran = s.remote("sudo gorv-ctl reconfigure"); !ran.ok()) {
    return fail(ran.error());
  }
  if (!util::sleepUnlessInterrupted(kReconfigureSettleTime)) {
    return fail("interrupted");
  }
  return {};
}

// Uses the company session, not the administrator's, and creates the bot under the short name that
// setExtensionProperties later sends as "bot_id".
Result<void> createIntegrationBot(ServerDeployerService& s) {
  auto client = s.getGorvApiClient();
  if (!client) {
    return fail(client.error());
  }
  util::Json body{{"data",
                   {{"attributes",
                     {{"company-admin", true},
                      {"short-name", s.component().StringAttribute("integration_bot_name")},
                      {"override-zelta-account", true}}}}}};
  auto created = (*client)->CreateBot(api::jsonBody(body));
  if (!created) {
    return fail(created.error());
  }
  // A bot made by an earlier run is the one wanted.
  static const RE2 taken("(?i)Short name is already taken");
  // A 422 alone is not enough, as it can stand for other rejected input. The text about the taken
  // name has to be there too.
  if (created->Success() || (created->Code() == 422 && bodyMatches(*created, taken))) {
    return {};
  }
  return fail("Failed to create integration bot");
}

// Sends the account key for the bot first and the instance's address second; a failure of the
// first leaves the address unsent. The bot is given by its name, so createIntegrationBot belongs
// before this step. Repeating the step sends the same values again.
Result<void> setExtensionProperties(ServerDeployerService& s) {
  auto client = s.getGorvAdminApiClient();
  if (!client) {
    return fail(client.error());
  }
  util::Json accountKey{{"bot_id", s.component().StringAttribute("integration_bot_name")}};
  if (auto set = expectSuccess((*client)->AdminSetZeltaAccountKey(api::jsonBody(accountKey)),
                               "Failed to set MAVE.GORV.ACCOUNT_KEY property");
      !set) {
    return set;
  }
  // The property's name goes into the call and into the body, and the two must agree.
  util::Json url{{"id", "MAVE.GORV.URL"},
                 {"value", "http://" + s.component().StringAttribute("hostname")}};
  return expectSuccess((*client)->AdminUpdateZeltaProperty("MAVE.GORV.URL", api::jsonBody(url)),
                       "Failed to update MAVE.GORV.URL property");
}

// Tries the update first and creates the extension when the answer says that it does not exist.
// The step therefore serves a first install and a later upgrade alike.
Result<void> installMaveServerExtension(ServerDeployerService& s) {
  auto client = s.getGorvAdminApiClient();
  if (!client) {
    return fail(client.error());
  }
  auto updated = (*client)->AdminUpdateZeltaExtension(kExtension);
  if (!updated) {
    return fail(updated.error());
  }
  if (updated->Success()) {
    return {};
  }
  // Repeats the name in kExtension. If one changes without the other, a missing extension is no
  // longer recognised and the step fails instead of creating it.
  static const RE2 missing("(?i)Extension 'Quenmark::gorv-extension' not found");
  if (updated->Code() == 422 && bodyMatches(*updated, missing)) {
    util::Json body{{"name", kExtension}};
    return expectSuccess((*client)->AdminCreateZeltaExtension(api::jsonBody(body)),
                         "Failed to create Quenmark::gorv-extension extension");
  }
  return fail("Failed to update Quenmark::gorv-extension extension");
}

}  // namespace gorv::admin::deploy::steps
