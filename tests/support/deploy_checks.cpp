/*
 * Builds the expected side of the deployment tests and prepares test hosts for them. Fixture texts
 * are put on a host as the installed files; the same fixtures with the edits applied, or whole
 * texts spelled out here, give what those files hold after a configure step. The command lists are
 * put together in the order of the steps, so a test can compare them whole with what a host
 * received. The checks at the end search recorded command lines, process arguments and other texts
 * for secrets and for pieces of them.
 */
#include "support/deploy_checks.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "admin/deploy/package_sources.hpp"
#include "ssh/os_helpers.hpp"
#include "support/gorv.hpp"
#include "support/process.hpp"
#include "util/strings.hpp"

namespace gorv::test {

namespace sources = admin::deploy::sources;
using nlohmann::json;

// Step ids are shared between the tables: B30ea6 and Ae7ac3 open all four, and E222cd stands third
// in three of them. A new description for a shared step has to be entered in each table that holds
// it.
const StepTable kElasticsearchSteps{
    {"B30ea6", "Detect operating system distribution and version"},
    {"Ae7ac3", "Install system dependencies"},
    {"E222cd", "Set up Quenmark packages repository"},
    {"D77e65", "Set up Elasticsearch packages repository"},
    {"E7b6f2", "Install Elasticsearch"},
    {"Ab8389", "Install zelta-plugin-filter for Elasticsearch"},
    {"Dba8da", "Set up systemd for Elasticsearch"},
    {"E47e0e", "Configure Elasticsearch"},
    {"Cc4bf0", "Restart Elasticsearch"},
    {"A23dd0", "Set up Elasticsearch credentials"},
};

const StepTable kSearchSteps{
    {"B30ea6", "Detect operating system distribution and version"},
    {"Ae7ac3", "Install system dependencies"},
    {"E222cd", "Set up Quenmark packages repository"},
    {"Ae2f72", "Enable EPEL repository"},
    {"Fe6035", "Install Mave Search"},
    {"Cf6b79", "Configure and restart Mave Search"},
    {"C8c01f", "Start full reindex of Mave Server data"},
};

const StepTable kRenderSteps{
    {"B30ea6", "Detect operating system distribution and version"},
    {"Ae7ac3", "Install system dependencies"},
    {"A5f77b", "Install Docker"},
    {"F9d39e", "Start Mave Render container"},
    {"D2e16c", "Configure Mave Render in Mave Search"},
};

const StepTable kDamSteps{
    {"B30ea6", "Detect operating system distribution and version"},
    {"Ae7ac3", "Install system dependencies"},
    {"E222cd", "Set up Quenmark packages repository"},
    {"D07716", "Install Gorvane dependencies"},
    {"B459ee", "Install Gorvane"},
    {"Cbc5dd", "Start Gorvane"},
    {"C5f30a", "Set up MongoDB and Redis credentials"},
    {"F71f14", "Update Gorvane configuration"},
    {"Aae7b5", "Update Mave Server fingerprint in Gorvane configuration"},
    {"B98280", "Reconfigure Gorvane"},
    {"Eafac9", "Create company admin integration bot to be used by Mave Server extensions"},
    {"Ce74c5", "Set up Gorvane extension properties in Mave Server"},
    {"E8667c", "Install Gorvane extensions to Mave Server"},
};

// Both numbers are printed as given, so the first of the seven search steps needs n = 1 to read
// "Step 1/7".
std::string stepLine(size_t n, size_t count, const std::string& id,
                     const std::string& description) {
  return "    Step " + std::to_string(n) + "/" + std::to_string(count) + ": " + id + " (" +
         description + ")\n";
}

// The two leading spaces and the " See ..." ending are the marks by which withoutFailureReason
// knows this notice, so the two functions have to change together.
std::string deployFailure(const std::string& reason, const std::string& logPath) {
  return errorLine("Failed to deploy.") + "  " + reason + " See " + hb(logPath) + ".\n";
}

// Cuts the single line that follows the first failure line, with its line break. The failure line,
// then "  Disk full. See <log>.\n", then "next" comes back as the failure line directly followed
// by "next".
std::string withoutFailureReason(const std::string& out, const std::string& logPath) {
  const std::string failed = errorLine("Failed to deploy.");
  const std::string see = " See " + hb(logPath) + ".\n";
  size_t at = out.find(failed);
  if (at == std::string::npos) {
    return out;
  }
  size_t start = at + failed.size();
  size_t end = out.find('\n', start);
  // The npos test has to come first: the substr after it computes end + 1, which would wrap to 0.
  // The substring includes the line break because `see` ends in one. A reason that itself spans
  // lines fails the ending test, so such an output stays whole.
  if (end == std::string::npos || out.compare(start, 2, "  ") != 0 ||
      !util::endsWith(out.substr(start, end + 1 - start), see)) {
    return out;
  }
  return out.substr(0, start) + out.substr(end + 1);
}

// Missing keys are no error: a server without "deployment_steps" gives an empty list, and a step
// without a status gives its id and a trailing space.
std::vector<std::string> stepStates(const json& server) {
  std::vector<std::string> list;
  for (const auto& step : server.value("deployment_steps", json::array())) {
    list.push_back(step.value("id", "") + " " + step.value("status", ""));
  }
  return list;
}

json sshKeyConfig(const TestHost& host, const std::string& keyPath) {
  return {{"auth_method", "key"},
          {"port", host.portText()},
          {"username_source", "custom"},
          {"username", host.user()},
          {"key_path", keyPath.empty() ? host.keyPath() : keyPath}};
}

// The ASSERT macros return from this function only, so the caller goes on after a failure, with
// the failure recorded in the test.
void chownToUser(const TestHost& host, const std::string& path) {
  struct passwd* user = ::getpwnam(host.user().c_str());
  // Stops here for an unknown user, since the next line reads through the pointer.
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(::chown(path.c_str(), user->pw_uid, user->pw_gid), 0) << path;
}

// --- Elasticsearch ---

const std::string kJvmOptions = "/etc/elasticsearch/jvm.options";
const std::string kElasticsearchYml = "/etc/elasticsearch/elasticsearch.yml";
// The -b option keeps the tool from asking for confirmation, which nobody is there to answer, and
// -f lets it run on an unhealthy cluster.
const std::string kResetPasswordTool =
    "sudo /usr/share/elasticsearch/bin/elasticsearch-reset-password -u elastic -b -f";

namespace {

std::string elasticsearchFixture(const std::string& name) {
  return readText(fixturesDir() + "/test_host/elasticsearch/" + name);
}

// Each pattern ends in .* and so takes the rest of the line, whatever default stands there: "##
// -Xms4g" becomes "-Xms1g". The grep at the end changes nothing; elasticsearchCommands puts the
// command that appends the setting right after it.
std::vector<std::string> configureCommands() {
  const std::string& jvm = kJvmOptions;
  const std::string& yml = kElasticsearchYml;
  return {"sudo sed -i 's/## -Xms.*/-Xms1g/' " + jvm,
          "sudo sed -i 's/## -Xmx.*/-Xmx2g/' " + jvm,
          "sudo sed -i 's/#cluster.name.*/cluster.name: digital-asset-management-cluster/' " + yml,
          "sudo sed -i 's/#network.host.*/network.host: 0.0.0.0/' " + yml,
          "sudo sed -i 's/#http.port.*/http.port: 9200/' " + yml,
          "sudo sed -i '/cluster.initial_master_nodes/d' " + yml,
          "sudo grep 'discovery.type' " + yml};
}

}  // namespace

void putElasticsearchFiles(const TestHost& host) {
  for (const auto& path : {kJvmOptions, kElasticsearchYml}) {
    // Fixtures carry the file names of the installed files, so the last part of the path finds the
    // text: /etc/elasticsearch/jvm.options is filled from jvm.options.
    host.putFile(path, elasticsearchFixture(std::filesystem::path(path).filename()));
    chownToUser(host, host.hostPath(path));
  }
}

// Does with literal texts what the sed commands do with patterns. The searched texts are the
// defaults in the fixture, 4g for both, so a fixture with other defaults needs other texts here.
std::string configuredJvm() {
  std::string text = elasticsearchFixture("jvm.options");
  util::replaceAll(text, "## -Xms4g", "-Xms1g");
  util::replaceAll(text, "## -Xmx4g", "-Xmx2g");
  return text;
}

std::string configuredYml() {
  std::string text = elasticsearchFixture("elasticsearch.yml");
  util::replaceAll(text, "#cluster.name: my-application",
                   "cluster.name: digital-asset-management-cluster");
  util::replaceAll(text, "#network.host: 192.168.0.1", "network.host: 0.0.0.0");
  util::replaceAll(text, "#http.port: 9200", "http.port: 9200");
  // The sed deletion takes out every line that names this setting, commented or not. Both the
  // commented example and the active line therefore go, and their line breaks with them, so that
  // no blank line is left.
  util::replaceAll(text, "#cluster.initial_master_nodes: [\"node-1\", \"node-2\"]\n", "");
  util::replaceAll(text, "cluster.initial_master_nodes: [\"test-host\"]\n", "");
  // The setting comes last because the remote command adds it with tee -a, after everything the
  // fixture holds.
  return text + "discovery.type: single-node\n";
}

// Follows the order of kElasticsearchSteps: detection, dependencies, the two repositories, the two
// packages, systemd, configuration, restart, credentials. Only the part from the dependencies to
// the packages depends on the package manager.
std::vector<std::string> elasticsearchCommands(bool apt) {
  std::vector<std::string> c{ssh::osDetectScript};
  auto add = [&](std::vector<std::string> more) { c.insert(c.end(), more.begin(), more.end()); };
  if (apt) {
    // None of the probed tools is installed afterwards, so this list describes a host that already
    // has them.
    add({"sudo apt-get update", "command -v grep", "command -v sed", "command -v wget",
         "command -v gpg", "command -v pkill", "command -v tee",
         "sudo DEBIAN_FRONTEND=noninteractive apt-get install -y apt-transport-https"});
    // With pipefail a failed download fails the whole command; otherwise the pipeline would report
    // only the status of tee, and an unusable key file could pass for success. The package lists
    // are updated again after the repository is added, as apt does not know its packages before
    // that.
    add({"bash -o pipefail -c 'wget -qO - " + sources::kQuenmarkKey +
             " | gpg --dearmor | sudo tee /usr/share/keyrings/quenmark.gpg'",
         "echo \"deb [signed-by=/usr/share/keyrings/quenmark.gpg] " + sources::kQuenmarkPackages +
             "/apt/ubuntu noble release\" | sudo tee /etc/apt/sources.list.d/quenmark.list",
         "sudo apt-get update"});
    // The list file of the 8.x series is removed before the 9.x one is written, so that apt does
    // not go on reading both repositories. The -f option keeps rm from failing on a host that
    // never had the old file.
    add({"bash -o pipefail -c 'wget -qO - " + sources::kElasticKey +
             " | gpg --dearmor | sudo tee /usr/share/keyrings/elasticsearch-keyring.gpg'",
         "sudo rm -f /etc/apt/sources.list.d/elastic-8.x.list",
         "echo \"deb [signed-by=/usr/share/keyrings/elasticsearch-keyring.gpg] " +
             sources::kElasticApt +
             " stable main\" | sudo tee /etc/apt/sources.list.d/elastic-9.x.list",
         "sudo apt-get update"});
    add({"sudo DEBIAN_FRONTEND=noninteractive apt-get install -y elasticsearch=9.5.2",
         "sudo DEBIAN_FRONTEND=noninteractive apt-get install -y dozozadizi-filter=2026.4.*"});
  } else {
    // Here rpm --import fetches the keys itself, so wget and gpg are not probed, and no separate
    // update of package lists follows the repositories.
    add({"command -v sed", "command -v tee", "command -v pkill"});
    // The \n sequences are real line breaks in the command text. Inside the shell's double quotes
    // they reach the repository file unchanged, one setting a line.
    add({"sudo rpm --import " + sources::kQuenmarkKey,
         "echo \"[quenmark]\nname=Quenmark\nbaseurl=" + sources::kQuenmarkPackages +
             "/yum/rhel/9/x86_64\nenabled=1\ngpgcheck=1\n\" | sudo tee "
             "/etc/yum.repos.d/quenmark.repo"});
    add({"sudo rpm --import " + sources::kElasticKey,
         "echo \"[elasticsearch]\nname=Elasticsearch repository for 9.x packages\nbaseurl=" +
             sources::kElasticYum + "\ngpgcheck=1\ngpgkey=" + sources::kElasticKey +
             "\nenabled=1\nautorefresh=1\ntype=rpm-md\" | sudo tee "
             "/etc/yum.repos.d/elasticsearch.repo"});
    // dnf joins name and version with a hyphen where apt takes an equals sign.
    add({"sudo dnf install -y elasticsearch-9.5.2",
         "sudo dnf install -y dozozadizi-filter-2026.4.*"});
  }
  add({"sudo systemctl daemon-reload", "sudo systemctl enable elasticsearch.service"});
  add(configureCommands());
  // The password reset needs a running Elasticsearch, so it comes after the restart, which in turn
  // comes after the last change to the configuration.
  add({"echo 'discovery.type: single-node' | sudo tee -a " + kElasticsearchYml,
       "sudo systemctl restart elasticsearch.service", kResetPasswordTool});
  return c;
}

// --- Mave Search ---

namespace {
// Has to stay above the two paths built from it: constants of one source file are initialised in
// the order they are defined.
const std::string kSearchEtc = "/opt/quenmark/zelta-dozozadizi/etc/";
}  // namespace

const std::string kConfigProperties = kSearchEtc + "default.config.properties";
const std::string kServiceProperties = kSearchEtc + "service.properties";
const std::string kVmOptions = "/opt/quenmark/zelta-dozozadizi/sbin/dozozadizi.vmoptions";

std::string searchFixture(const std::string& name) {
  return readText(fixturesDir() + "/test_host/mavesearch/" + name);
}

void putSearchFiles(const TestHost& host, bool withServiceProperties) {
  std::vector<std::string> files = {kConfigProperties, kVmOptions};
  if (withServiceProperties) {
    files.push_back(kServiceProperties);
  }
  for (const auto& path : files) {
    host.putFile(path, searchFixture(std::filesystem::path(path).filename()));
    chownToUser(host, host.hostPath(path));
  }
  // Owning the files is not enough for an edit that creates or replaces a file, as sed -i does:
  // that takes write permission on the folder.
  for (const auto& folder : {"/opt/quenmark/zelta-dozozadizi", "/opt/quenmark/zelta-dozozadizi/etc",
                             "/opt/quenmark/zelta-dozozadizi/sbin"}) {
    chownToUser(host, host.hostPath(folder));
  }
}

void prepareSearchTools(const TestHost& host, const std::string& password,
                        const std::string& ticket) {
  writeText(host.folder() + "/standins/controls/mave.password", password);
  writeText(host.folder() + "/standins/controls/mave.ticket", ticket);
  host.answer("sleep", {});
}

// Keeps the calls of mave, sleep and pkill and the restarts by systemctl, in the order they were
// made, and drops the rest.
std::vector<std::string> searchToolCalls(const TestHost& host) {
  std::vector<std::string> list;
  for (std::string call : host.calls()) {
    if (call.rfind("mave ", 0) == 0) {
      // The folder differs between runs, so the text from " @/" up to " ticket=", or to the end
      // when no ticket follows, is cut: "mave a @/tmp/b ticket=c" becomes "mave a ticket=c". A
      // mave call has to contain " @/", because erase throws std::out_of_range when given npos.
      size_t at = call.find(" @/");
      size_t ticket = call.find(" ticket=", at);
      call.erase(at, ticket == std::string::npos ? std::string::npos : ticket - at);
      list.push_back(call);
    } else if (call.rfind("sleep", 0) == 0 || call.rfind("pkill", 0) == 0 ||
               call.rfind("systemctl restart", 0) == 0) {
      list.push_back(call);
    }
  }
  return list;
}

// User and ticket appear twice, for the service and for the index. The commented index.name line
// and the index.name.suffix line stay as they are: an edit that matched the key anywhere in a
// line, or only its beginning, would change them and show up in the comparison.
std::string configuredProperties(const SearchProperties& v) {
  return "# Mave Search: connection to the Mave Server and to Elasticsearch.\n"
         "com.quenmark.dozozadizi.core.maveport=" +
         v.mavePort + "\ncom.quenmark.dozozadizi.core.mavetrust=" + v.fingerprint +
         "\ncom.quenmark.dozozadizi.core.service.maveuser=" + v.user +
         "\ncom.quenmark.dozozadizi.core.service.maveticket=" + v.ticket +
         "\ncom.quenmark.dozozadizi.core.index.maveuser=" + v.user +
         "\ncom.quenmark.dozozadizi.core.index.maveticket=" + v.ticket +
         "\n"
         "# com.quenmark.dozozadizi.index.name=commented\n"
         "com.quenmark.dozozadizi.index.name=dozozadizi\n"
         "com.quenmark.dozozadizi.index.name.suffix=keep\n"
         "com.quenmark.dozozadizi.elastic.user=elastic\n"
         "com.quenmark.dozozadizi.elastic.pass=" +
         v.esPassword +
         "\n"
         "com.quenmark.dozozadizi.elastic.timeout=30\n";
}

// The last line guards the matching of keys: it differs from the elastic.hosts key only in having
// X for each dot. An edit that used the key as a pattern with unescaped dots would overwrite its
// "keep".
std::string configuredService(const SearchProperties& v) {
  return "# Mave Search service settings.\n"
         "com.quenmark.dozozadizi.service.port=1601\n"
         "com.quenmark.dozozadizi.service.token=" +
         v.token + "\ncom.quenmark.dozozadizi.service.external-url=http://" + v.address +
         ":1601\n"
         "com.quenmark.dozozadizi.service.log=/opt/quenmark/zelta-dozozadizi/etc/log4j2.xml\n"
         "com.quenmark.dozozadizi.elastic.hosts=https://" +
         v.esHost +
         ":9200\n"
         "comXquenmarkXdozozadiziXelasticXhosts=keep\n";
}

// Counts from 1, while the 12 is fixed text: two tries give "1 / 12" and "2 / 12", and 0 gives an
// empty list.
std::vector<std::string> waitingLines(int tries) {
  std::vector<std::string> lines;
  for (int i = 1; i <= tries; ++i) {
    lines.push_back("Waiting for Mave Search to start up " + std::to_string(i) + " / 12");
  }
  return lines;
}

// --- DAM ---

StandInOptions gorvaneInstanceOn(const TestHost& host, const std::string& mavePassword,
                                 const std::string& adminPassword) {
  StandInOptions options;
  options.host = host.address();
  options.port = 80;
  // The login mave-admin exists twice, as a user of the company and as an administrator, each with
  // its own password, so a login with the wrong one of the two can be told apart. json::array
  // makes the one-element lists arrays, while the braces of keys and values inside them become
  // objects.
  options.fixtureJson = json{
      {"companies",
       json::array(
           {{{"short_name", "acme"},
             {"users", json::array({{{"login", "mave-admin"}, {"password", mavePassword}}})}}})},
      {"administrators", json::array({{{"login", "mave-admin"}, {"password", adminPassword}}})}};
  return options;
}

const std::vector<std::string> kAdminLogin{"GET /admin/login 200", "POST /admin/sessions 302",
                                           "GET /admin/preferences 200",
                                           "GET /admin/preferences 200"};

// Works on its own copy of the lines, so a test can pass the requests it expects after the login
// and gets them back behind the four login entries.
std::vector<std::string> withAdminLogin(std::vector<std::string> lines) {
  lines.insert(lines.begin(), kAdminLogin.begin(), kAdminLogin.end());
  return lines;
}

std::string aptInstallCommand(const std::string& package) {
  return "sudo DEBIAN_FRONTEND=noninteractive apt-get install -y " + package;
}

// The administrator password is inserted as it comes and has to be quoted already. The MongoDB
// passwords are placed between double quotes, where the shell still interprets characters such as
// $; letters and digits, as expectGeneratedPassword demands, pass unchanged. The password is set
// in the environment before sudo, so sudo's own arguments hold only the variable's name, and
// --preserve-env carries the value through.
std::vector<std::string> damCommands(const std::string& quotedAdminPassword,
                                     const std::string& mongoAdminPassword,
                                     const std::string& mongoPassword) {
  return {
      aptInstallCommand("postfix"),
      aptInstallCommand("bzip2"),
      aptInstallCommand("cron"),
      aptInstallCommand("mailutils"),
      aptInstallCommand("libgomp1"),
      aptInstallCommand("vuzuzaz=2026.5.*"),
      "GORV_INIT_PASSWORD=" + quotedAdminPassword +
          " sudo --preserve-env=GORV_INIT_PASSWORD GORV_INIT_COMPANY_NAME='acme' "
          "GORV_INIT_USERNAME='mave-admin' gorv-ctl reconfigure",
      "{ echo \"gorv_admin\"; echo \"" + mongoAdminPassword + "\"; echo \"gorv_user\"; echo \"" +
          mongoPassword + "\";} | sudo /opt/gorv/bin/create_mongodb_users.sh",
      "sudo gorv-ctl reconfigure",
  };
}

// The checks are independent and do not stop the test, so one run reports each rule that is
// broken. The lambdas take unsigned char because isdigit and isalnum are undefined for negative
// values.
void expectGeneratedPassword(const std::string& password) {
  EXPECT_EQ(password.size(), 20u) << password;
  EXPECT_EQ(std::count_if(password.begin(), password.end(),
                          [](unsigned char c) { return std::isdigit(c) != 0; }),
            5)
      << password;
  EXPECT_TRUE(std::all_of(password.begin(), password.end(), [](unsigned char c) {
    return std::isalnum(c) != 0;
  })) << password;
  // A set drops repeated characters, so it reaches 20 only when no character occurs twice.
  EXPECT_EQ(std::set<char>(password.begin(), password.end()).size(), 20u) << password;
}

// --- Logs and secrets ---

std::vector<std::string> outputLines(const std::string& log) {
  std::vector<std::string> lines;
  // With (?m) the anchors match at each line, and the dot stops at a line break. A line needs two
  // fields before DEBUG: "a b DEBUG done" gives "done", and lines of another level are passed
  // over.
  static const RE2 line(R"((?m)^\S+ \S+ DEBUG (.*)$)");
  re2::StringPiece input(log);
  std::string text;
  // Each match moves the input past itself, which is what ends the loop and keeps the lines in log
  // order.
  while (RE2::FindAndConsume(&input, line, &text)) {
    lines.push_back(text);
  }
  return lines;
}

// Compares whole lines; a line that merely contains the wanted text does not count.
bool hasLine(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// An empty secret always fails, since find reports it at position 0 of any text.
void expectNoSecrets(const std::string& text, const std::vector<std::string>& secrets,
                     const std::string& where) {
  for (const auto& secret : secrets) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "secret " << secret << " in " << where;
    // A quoted secret stands in a command in pieces, split at its quotes.
    for (const auto& line : util::split(secret, '\n')) {
      for (const auto& part : util::split(line, '\'')) {
        // Shorter pieces would turn up in ordinary text by chance. Of the secret "ab'cdefg" only
        // "cdefg" is searched for on its own, but the whole secret is searched for whatever its
        // length.
        if (part.size() >= 4) {
          EXPECT_EQ(text.find(part), std::string::npos)
              << "piece " << part << " of secret " << secret << " in " << where;
        }
      }
    }
  }
}

void expectNoSecretsOnServer(const TestHost& host, const std::vector<std::string>& secrets,
                             const std::string& allowedWith) {
  std::string lines;
  for (const auto& line : host.commandLines()) {
    lines += line + "\n";
  }
  expectNoSecrets(lines, secrets, "the command lines the host received");
  std::string lists;
  for (const auto& list : util::split(host.argumentLists(), '\n')) {
    // The exception applies to argument lists only; the command lines above are searched without
    // any.
    if (allowedWith.empty() || list.find(allowedWith) == std::string::npos) {
      lists += list + "\n";
    }
  }
  // A search for secrets in an empty text succeeds without having looked at anything, so an empty
  // text counts as a failure of its own.
  EXPECT_FALSE(lists.empty()) << "no process recorded its arguments";
  expectNoSecrets(lists, secrets, "the argument lists of the processes on the host");
}

}  // namespace gorv::test
