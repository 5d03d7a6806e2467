// For scripts/demo: starts an Ubuntu 24.04 test host with an Elasticsearch
// configuration to edit, gives HOME a known_hosts entry and an administration
// file naming the host, prints the host's address, and keeps the host until
// standard input closes; then prints the command texts the host received.
// Orders on standard input, each answered with the line "ok":
//   break  the restart of a service fails (systemctl restart)
//   mend   it works again
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/gorv.hpp"
#include "support/process.hpp"
#include "support/test_host.hpp"

int main(int argc, char** argv) {
  using namespace gorv::test;
  if (argc != 2) {
    std::cerr << "usage: demo_test_host HOME\n";
    return 2;
  }
  if (auto why = TestHost::skipReason(); !why.empty()) {
    std::cout << "skip " << why << std::endl;
    return 0;
  }
  std::string home = argv[1];
  TestHostOptions options;
  options.recordCommands = true;
  TestHost host(options);
  const passwd* user = ::getpwnam(host.user().c_str());
  for (const char* name : {"jvm.options", "elasticsearch.yml"}) {
    std::string path = std::string("/etc/elasticsearch/") + name;
    host.putFile(path, readText(fixturesDir() + "/test_host/elasticsearch/" + name));
    if (user == nullptr || ::chown(host.hostPath(path).c_str(), user->pw_uid, user->pw_gid) != 0) {
      std::cerr << "demo_test_host: cannot hand " << path << " to the login user\n";
      return 1;
    }
  }
  host.answer(
      "elasticsearch-reset-password",
      {"Password for the [elastic] user successfully reset.\nNew value: demo-Es-pw-42\n", "", 0});
  writeText(home + "/.ssh/known_hosts", host.knownHostsLine() + "\n");
  nlohmann::json server = {{"hostname", host.address()},
                           {"ssh_config",
                            {{"auth_method", "key"},
                             {"port", host.portText()},
                             {"username_source", "custom"},
                             {"username", host.user()},
                             {"key_path", host.keyPath()}}}};
  nlohmann::json config = {
      {"deployments",
       {{{"name", "demo"},
         {"components",
          {{{"type", "maved"},
            {"attributes",
             {{"maveport", "ssl:mave.example.test:1666"}, {"username", "mave-admin"}}}},
           {{"type", "elasticsearch"}, {"servers", {server}}}}}}}}};
  writeText(home + "/.gorv/cli/admin_config.json", config.dump(2));
  std::cout << host.address() << std::endl;
  const StandInAnswer restartFails{
      "",
      "Job for elasticsearch.service failed because the control process exited with error "
      "code.\nSee \"systemctl status elasticsearch.service\" and \"journalctl -xeu "
      "elasticsearch.service\" for details.\n",
      1};
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "break") {
      host.answer("systemctl", restartFails, "restart");
    } else if (line == "mend") {
      host.answer("systemctl", {}, "restart");
    } else {
      std::cout << "unknown order: " << line << std::endl;
      continue;
    }
    std::cout << "ok" << std::endl;
  }
  std::cout << "Commands the host received:\n";
  for (const auto& command : host.commands()) {
    std::cout << "  $ " << command << "\n";
  }
  std::cout << "/etc/elasticsearch/elasticsearch.yml on the host now reads:\n"
            << readText(host.hostPath("/etc/elasticsearch/elasticsearch.yml")) << std::flush;
  return 0;
}
