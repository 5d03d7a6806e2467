// The Mave Search component: the package, its two property files filled from
// the Mave Server and Elasticsearch settings, the restart with its readiness
// check, and the first full reindex.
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

namespace gorv::admin::deploy {

namespace {

constexpr const char* kVmOptions = "/opt/quenmark/zelta-dozozadizi/sbin/dozozadizi.vmoptions";
constexpr const char* kConfigProperties =
    "/opt/quenmark/zelta-dozozadizi/etc/default.config.properties";
constexpr const char* kServiceProperties = "/opt/quenmark/zelta-dozozadizi/etc/service.properties";
constexpr const char* kLogConfiguration = "/opt/quenmark/zelta-dozozadizi/etc/log4j2.xml";

// The key as a sed pattern: its dots stand for themselves.
std::string keyPattern(std::string_view key) {
  std::string pattern;
  for (char c : key) {
    if (c == '.') {
      pattern += '\\';
    }
    pattern += c;
  }
  return pattern;
}

}  // namespace

// Builds one bash script from the values. The order of its parts matters, since each reads shell
// variables that an earlier one set, maveticket among them. A failed login, replacement or restart
// exits with 1 before the next part runs. The last part polls up to 12 times, at most 3 s per call
// plus 5 s of sleep, thus about 96 s, and only a ready answer leads to exit 0.
std::string dozozadiziConfigureScript(const DozozadiziConfigureValues& v) {
  using util::shellQuote;
  std::string script;
  auto line = [&](std::string_view text) {
    script += text;
    script += '\n';
  };
  // Each value enters the script once, quoted here, and the rest of the script refers to it
  // through its variable. A password with quotes, spaces or a dollar sign therefore stays data to
  // the shell.
  line("maveport=" + shellQuote(v.maveport));
  line("mavetrust=" + shellQuote(v.mavetrust));
  line("dozozadizi_user=" + shellQuote(v.user));
  line("mavepasswd=" + shellQuote(v.password));
  line("hostname=" + shellQuote(v.hostname));
  line("es_index=" + shellQuote(v.esIndex));
  line("es_hosts=" + shellQuote(v.esHosts));
  line("es_user=" + shellQuote(v.esUser));
  line("es_password=" + shellQuote(v.esPassword));
  line("dozozadizi_api_token=" + shellQuote(v.token));
  // Rewrites the lines "<key>=..." of a file ($2: the key as a pattern, $3:
  // the key). The value goes through a sed replacement: backslash, slash and
  // ampersand are escaped and a line break continued with a backslash, so
  // that every value is written as it is. The sed script holds the value, so
  // sed reads it on its standard input, never from its arguments.
  line(R"sh(replaceproperty() {
  local escaped
  escaped=$(printf '%s\n' "$4" | sed -e 's/[\/&]/\\&/g' -e '$!s/$/\\/'; printf x)
  escaped=${escaped%x}
  escaped=${escaped%$'\n'}
  printf 's/^%s=.*/%s=%s/\n' "$2" "$3" "$escaped" | sudo sed -i -f /dev/stdin "$1"
})sh");
  // A password of exactly 32 hexadecimal digits is taken as a ticket and only checked with login
  // -s. Anything else is piped to a login, and the ticket is the third space-separated field of
  // the first line it prints. Both branches set maveticket or end the script, because the
  // properties below store the ticket and not the password.
  line(R"sh(if [[ $mavepasswd =~ ^[0-9a-fA-F]{32}$ ]]; then
  echo "Ticket-based authentication detected."
  maveticket=$mavepasswd
  if ! MAVEPASSWD=$maveticket mave -p "$maveport" -u "$dozozadizi_user" login -s; then
    echo "Ticket invalid ($maveticket)"
    exit 1
  fi
else
  if ! maveloginoutput=$(printf '%s\n' "$mavepasswd" | mave -p "$maveport" -u "$dozozadizi_user" login -a -p); then
    echo "Failed to login as $dozozadizi_user user."
    exit 1
  fi
  maveticket=$(printf '%s\n' "$maveloginoutput" | head -n 1 | cut -d ' ' -f 3)
  if [[ -z $maveticket ]]; then
    echo "Failed to extract maveticket."
    exit 1
  fi
fi)sh");
  line(R"sh(serviceurl="http://$hostname:1601")sh");
  line(R"sh(apiurl="$serviceurl/api/v1.2")sh");
  struct Replacement {
    const char* file;
    const char* key;
    std::string value;
  };
  const Replacement replacements[] = {
      {kConfigProperties, "com.quenmark.dozozadizi.core.maveport", "$maveport"},
      {kConfigProperties, "com.quenmark.dozozadizi.core.mavetrust", "$mavetrust"},
      {kConfigProperties, "com.quenmark.dozozadizi.core.service.maveuser", "$dozozadizi_user"},
      {kConfigProperties, "com.quenmark.dozozadizi.core.service.maveticket", "$maveticket"},
      {kConfigProperties, "com.quenmark.dozozadizi.core.index.maveuser", "$dozozadizi_user"},
      {kConfigProperties, "com.quenmark.dozozadizi.core.index.maveticket", "$maveticket"},
      {kConfigProperties, "com.quenmark.dozozadizi.index.name", "$es_index"},
      {kConfigProperties, "com.quenmark.dozozadizi.elastic.user", "$es_user"},
      {kConfigProperties, "com.quenmark.dozozadizi.elastic.pass", "$es_password"},
      {kServiceProperties, "com.quenmark.dozozadizi.service.token", "$dozozadizi_api_token"},
      {kServiceProperties, "com.quenmark.dozozadizi.service.external-url", "$serviceurl"},
      {kServiceProperties, "com.quenmark.dozozadizi.service.log", kLogConfiguration},
      {kServiceProperties, "com.quenmark.dozozadizi.elastic.hosts", "$es_hosts"},
  };
  // The calls are chained with && inside one group, so the first failure skips the rest and the
  // group as a whole fails. Without the chain the group would report only its last call.
  line("if ! {");
  for (size_t i = 0; i < std::size(replacements); ++i) {
    const auto& r = replacements[i];
    // With 13 entries, the first 12 calls end in && and the last has none. The key is passed
    // twice: escaped for the search, plain for the text written back. Only lines already in the
    // file are rewritten; a key without a line is not added.
    line(fmt::format("  replaceproperty {} '{}' {} \"{}\"{}", r.file, keyPattern(r.key), r.key,
                     r.value, i + 1 < std::size(replacements) ? " &&" : ""));
  }
  line(R"sh(}; then
  echo "Failed to replace attributes in the config.properties file"
  exit 1
fi)sh");
  line(R"sh(if ! sudo systemctl restart dozozadizi.service; then
  echo "Failed to restart Mave Search"
  exit 1
fi)sh");
  // Each call has a time limit, so that a service that accepts connections
  // but never answers cannot hold the script.
  line(R"sh(started=
for i in {1..12}; do
  echo "Waiting for Mave Search to start up $i / 12"
  if [[ $(curl -s --max-time 3 "$apiurl/ready") == *'"OK"'* ]]; then
    echo "Mave Search started up successfully"
    started=1
    break
  fi
  sleep 5
done
echo "Checking the status of Mave Search"
curl -sS --max-time 10 -H @- "$apiurl/status" <<<"X-Auth-Token: $dozozadizi_api_token"
echo
if [[ -z $started ]]; then
  echo "Failed to detect Mave Search startup"
  exit 1
fi
exit 0)sh");
  return script;
}

namespace steps {

Result<void> enableEpelRepository(ServerDeployerService& s) {
  return s.packages().enableEpelRepository();
}

Result<void> installMaveSearch(ServerDeployerService& s) {
  // The two managers write a pinned version differently, name=version for apt and name-version for
  // dnf. Both patterns leave the part after 2026.4 open.
  auto installed = byPackageManager(
      s, [&] { return s.packages().aptEnsurePackageInstalled("zelta-mavesearch=2026.4.*"); },
      [&] { return s.packages().dnfEnsurePackageInstalled("zelta-mavesearch-2026.4.*"); });
  if (!installed) {
    return installed;
  }
  // The package starts the service with its own settings; give it time to
  // come up before it is stopped for configuring.
  if (!util::sleepUnlessInterrupted(std::chrono::seconds(10))) {
    return fail("interrupted");
  }
  return s.remote("sudo pkill -f /opt/quenmark/zelta-dozozadizi/jre/bin/java").outcome;
}

// Collects the values from the Mave Server component, the first Elasticsearch server, this
// component and its server, then runs the script there. The heap and trust commands come before
// the Elasticsearch checks, so a failed check leaves them applied.
Result<void> configureMaveSearch(ServerDeployerService& s) {
  // The pattern runs from -Xmx to the end of the line, so -Xmx8g becomes -Xmx2g, and a second run
  // changes nothing more.
  if (auto heap = s.remote(std::string("sudo sed -i 's/-Xmx.*/-Xmx2g/' ") + kVmOptions);
      !heap.ok()) {
    return fail(heap.error());
  }
  auto maved = s.mavedComponent();
  if (!maved) {
    return fail(maved.error());
  }
  std::string maveport = (*maved)->StringAttribute("maveport");
  std::string fingerprint = (*maved)->StringAttribute("fingerprint");
  // An empty fingerprint means no trust command is run, and mavetrust is then written empty as
  // well.
  if (!fingerprint.empty()) {
    auto trusted = s.remote("mave -p " + util::shellQuote(maveport) + " trust -i " +
                            util::shellQuote(fingerprint));
    if (!trusted.ok()) {
      return fail(trusted.error());
    }
  }

  auto* elasticsearch = s.findComponent(admin::config::kElasticsearch);
  if (elasticsearch == nullptr || elasticsearch->Servers.empty()) {
    return fail(
        "Elasticsearch component is not set up correctly. Run 'gorv admin setup' to fix the "
        "Elasticsearch setup.");
  }
  const auto& esServer = elasticsearch->Servers.front();
  // A missing attribute and one that is not a string both read as empty, which the check below
  // turns into a failure.
  auto esAttribute = [&](const char* key) {
    auto it = esServer.DeploymentAttributes.find(key);
    return it != esServer.DeploymentAttributes.end() && it->second.is_string()
               ? it->second.get<std::string>()
               : std::string();
  };
  std::string esUser = esAttribute("user");
  std::string esPassword = esAttribute("password");
  if (esUser.empty() || esPassword.empty()) {
    return fail(
        "Elasticsearch is not deployed correctly. Cannot find the authentication credentials.");
  }

  auto& attributes = s.component().Attributes;
  // The token is made only when the key is missing. A later run reuses it, so that the value
  // written to the service and the one startFullReindex sends stay the same.
  if (attributes.find("dozozadizi_api_token") == attributes.end()) {
    auto token = crypto::newUuidV4();
    if (!token) {
      return fail(token.error());
    }
    attributes["dozozadizi_api_token"] = *token;
  }
  std::string token = s.component().StringAttribute("dozozadizi_api_token");
  // Credentials set for Mave Search itself win over those of the Mave Server component. The
  // presence of the key decides, not its content, and user and password are looked up separately.
  std::string user = attributes.count("dozozadizi_user") != 0
                         ? s.component().StringAttribute("dozozadizi_user")
                         : (*maved)->StringAttribute("username");
  std::string password = attributes.count("dozozadizi_user_password") != 0
                             ? s.component().StringAttribute("dozozadizi_user_password")
                             : (*maved)->StringAttribute("password");

  std::string script = dozozadiziConfigureScript({
      .maveport = maveport,
      .mavetrust = fingerprint,
      .user = user,
      .password = password,
      .hostname = s.server().Hostname,
      .esIndex = "dozozadizi",
      .esHosts = "https://" + esServer.Hostname + ":9200",
      .esUser = esUser,
      .esPassword = esPassword,
      .token = token,
  });
  return s.remote(script, {password, esPassword, token}).outcome;
}

Result<void> startFullReindex(ServerDeployerService& s) {
  const auto& attributes = s.component().Attributes;
  auto indexing = attributes.find("initial_indexing");
  // Only a stored boolean true enables the reindex; a missing key, false or the string "true" all
  // skip it. Skipping is a success, so runSteps records it as one and isPending no longer reports
  // the step.
  if (indexing == attributes.end() || !indexing->second.is_boolean() ||
      !indexing->second.get<bool>()) {
    s.noteUnderStep("Initial data indexing is not enabled. Skipping...");
    return {};
  }
  // configureMaveSearch creates this token, so that step has to come before this one.
  std::string token = s.component().StringAttribute("dozozadizi_api_token");
  if (token.empty()) {
    return fail(
        "Mave Search component is not configured correctly - API token is not set. Cannot "
        "perform initial indexing.");
  }
  auto answer = maveSearchPost(s.server().Hostname, "/api/v1.2/index/changes", "{}",
                               {{"X-Auth-Token", token}});
  if (!answer) {
    // A timeout counts as success, since the request may have reached the service and the indexing
    // may be running; other errors fail the step.
    if (answer.error().is(ErrorKind::Timeout)) {
      s.noteUnderStep(
          "Initial data index request timed out. Check the status in the Mave Search UI. "
          "Skipping...");
      return {};
    }
    return fail(answer.error());
  }
  if (!answer->Success()) {
    return fail("Failed to index changes");
  }
  return {};
}

}  // namespace steps

}  // namespace gorv::admin::deploy
