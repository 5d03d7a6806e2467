// The Elasticsearch component: Elastic's 9.x repository, the pinned package
// and the maker's filter plugin, a single-node configuration, systemd, and the
// password of the built-in "elastic" user.
#include <re2/re2.h>

#include "admin/deploy/by_package_manager.hpp"
#include "admin/deploy/server_deployer.hpp"
#include "admin/deploy/steps.hpp"
#include "util/strings.hpp"

namespace gorv::admin::deploy::steps {

namespace {

// Sets up Elasticsearch as a single node: repository, packages, configuration files, service and
// login. The files are edited in place with sed, and the restart step makes the node read them.
// The password is reset last, on the running node, and stored as a deployment attribute for
// updateGorvaneConfiguration to send on.
constexpr const char* kJvmOptions = "/etc/elasticsearch/jvm.options";
constexpr const char* kElasticsearchYml = "/etc/elasticsearch/elasticsearch.yml";
constexpr const char* kDefaultClusterName = "digital-asset-management-cluster";

// The text taken literally in the replacement of a sed "s/.../.../" command.
std::string sedReplacement(std::string_view text) {
  std::string out;
  for (char c : text) {
    // These characters mean something to sed: "/" ends the replacement, "&" inserts the matched
    // text. The name "a/b&c" becomes "a\/b\&c".
    if (c == '\\' || c == '/' || c == '&' || c == '\n') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

}  // namespace

Result<void> addElasticsearchRepository(ServerDeployerService& s) {
  return byPackageManager(
      s,
      [&]() -> Result<void> {
        if (auto key = s.packages().aptAddElasticsearchPackagingKey(); !key) {
          return key;
        }
        if (auto repository = s.packages().aptAddElasticsearchRepository(); !repository) {
          return repository;
        }
        return s.packages().aptUpdate();
      },
      [&]() -> Result<void> {
        if (auto key = s.packages().rpmAddElasticsearchPackagingKey(); !key) {
          return key;
        }
        return s.packages().rpmAddElasticsearchRepository();
      });
}

// An exact version, unlike the plugin's pattern below. Elasticsearch plugins are as a rule built
// for one version, so the two should move together.
Result<void> installElasticsearch(ServerDeployerService& s) {
  return byPackageManager(
      s, [&] { return s.packages().aptEnsurePackageInstalled("elasticsearch=9.5.2"); },
      [&] { return s.packages().dnfEnsurePackageInstalled("elasticsearch-9.5.2"); });
}

Result<void> installFilterPlugin(ServerDeployerService& s) {
  return byPackageManager(
      s, [&] { return s.packages().aptEnsurePackageInstalled("dozozadizi-filter=2026.4.*"); },
      [&] { return s.packages().dnfEnsurePackageInstalled("dozozadizi-filter-2026.4.*"); });
}

Result<void> enableElasticsearchService(ServerDeployerService& s) {
  // The reload lets systemd see the new unit. Enabling it does not start it; restartElasticsearch
  // does, once the configuration is written.
  return s.remoteAll(
      {"sudo systemctl daemon-reload", "sudo systemctl enable elasticsearch.service"});
}

Result<void> configureElasticsearch(ServerDeployerService& s) {
  const auto& attributes = s.component().Attributes;
  std::string clusterName = kDefaultClusterName;
  // The default name applies when the attribute is absent. One that is present replaces it, even
  // if blank.
  if (auto it = attributes.find("cluster_name"); it != attributes.end()) {
    clusterName = s.component().StringAttribute("cluster_name");
  }
  std::string jvm = kJvmOptions;
  std::string yml = kElasticsearchYml;
  // The patterns look for commented-out defaults, so a second run finds nothing left to replace.
  // The last command deletes cluster.initial_master_nodes, which Elasticsearch does not accept
  // together with single-node discovery.
  auto ran = s.remoteAll({
      "sudo sed -i 's/## -Xms.*/-Xms1g/' " + jvm,
      "sudo sed -i 's/## -Xmx.*/-Xmx2g/' " + jvm,
      "sudo sed -i " +
          util::shellQuote("s/#cluster.name.*/cluster.name: " + sedReplacement(clusterName) + "/") +
          " " + yml,
      "sudo sed -i 's/#network.host.*/network.host: 0.0.0.0/' " + yml,
      "sudo sed -i 's/#http.port.*/http.port: 9200/' " + yml,
      "sudo sed -i '/cluster.initial_master_nodes/d' " + yml,
  });
  if (!ran) {
    return ran;
  }
  // grep fails without output when nothing matches, which here means that the setting has to be
  // added. A failure with output is a real error. The test keeps a second run from adding the line
  // twice.
  auto found = s.remote("sudo grep 'discovery.type' " + yml);
  if (found.ok()) {
    return {};
  }
  if (!found.output.empty()) {
    return fail(found.error());
  }
  return s.remote("echo 'discovery.type: single-node' | sudo tee -a " + yml).outcome;
}

Result<void> restartElasticsearch(ServerDeployerService& s) {
  return s.remote("sudo systemctl restart elasticsearch.service").outcome;
}

Result<void> resetElasticsearchPassword(ServerDeployerService& s) {
  // The output holds the new password: it never reaches the log.
  auto reset = s.remote(
      "sudo /usr/share/elasticsearch/bin/elasticsearch-reset-password -u elastic -b -f", {}, true);
  if (!reset.ok()) {
    return fail(reset.error());
  }
  // Takes the text after the label up to the next white space: "New value: abc123" gives "abc123".
  static const RE2 newValue(R"(New value: (\S+))");
  std::string password;
  if (!RE2::PartialMatch(reset.output, newValue, &password)) {
    return fail("Cannot retrieve the new password for the 'elastic' user");
  }
  // updateGorvaneConfiguration looks for exactly these two keys.
  s.setDeploymentAttribute("user", "elastic");
  s.setDeploymentAttribute("password", password);
  return {};
}

}  // namespace gorv::admin::deploy::steps
