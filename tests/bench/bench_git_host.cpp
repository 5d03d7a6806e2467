// For bench/shared_ssh.sh: a test host serving COUNT bare repositories
// (repo-1 ... repo-COUNT) to its login user over SSH, behind a proxy that
// holds every chunk DELAY_MS each way. Writes HOME/.ssh/config (the host as
// "gitserver", through the proxy, with the host's key known and the login
// user's key) and HOME/.ssh/known_hosts, prints one line "repo <path>" per
// repository, then "ready", and keeps everything until standard input closes.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include "support/delay_proxy.hpp"
#include "support/process.hpp"
#include "support/test_host.hpp"

int main(int argc, char** argv) {
  using namespace gorv::test;
  if (argc != 4) {
    std::cerr << "usage: bench_git_host HOME COUNT DELAY_MS\n";
    return 2;
  }
  if (auto why = TestHost::skipReason(); !why.empty()) {
    std::cerr << "bench_git_host: " << why << "\n";
    return 1;
  }
  std::string home = argv[1];
  int count = std::stoi(argv[2]);
  TestHostOptions options;
  options.os = "";
  TestHost host(options);
  DelayProxy proxy(host.address(), host.port(), std::chrono::milliseconds(std::stoi(argv[3])));
  std::string line = host.knownHostsLine();
  std::string key = line.substr(line.find(' ') + 1);
  std::string proxied = "[127.0.0.1]:" + std::to_string(proxy.port());
  writeText(home + "/.ssh/known_hosts", proxied + " " + key + "\n");
  writeText(home + "/.ssh/config", "Host gitserver\n  HostName 127.0.0.1\n  Port " +
                                       std::to_string(proxy.port()) + "\n  User " + host.user() +
                                       "\n  IdentityFile " + host.keyPath() +
                                       "\n  IdentitiesOnly yes\n  UserKnownHostsFile " + home +
                                       "/.ssh/known_hosts\n  StrictHostKeyChecking yes\n");
  for (int i = 1; i <= count; ++i) {
    std::cout << "repo " << host.bareRepository("repo-" + std::to_string(i)) << "\n";
  }
  std::cout << "ready" << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
