// Connects the SSH client with the settings of the command line, performs one
// action and prints what it gave:
//   ssh_driver [settings] run COMMAND
//   ssh_driver [settings] package-manager
//   ssh_driver [settings] ensure-command MANAGER CHECK [INSTALL]
//   ssh_driver [settings] ensure-package MANAGER PACKAGE
// settings: --host H --port P --auth M --user U --key PATH --key-password S
//   --password S --skip-host-key --time-limit-ms N --log FILE --secret S
//   (repeatable) --hide --verbose
// Standard output: the command's output (run) or the package manager. A failed
// action ends with "error: <message>" on standard error and status 1; a failed
// connection with "connect: <message>" and status 2.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admin/config/ssh_connect.hpp"
#include "shell/logger.hpp"
#include "ssh/client.hpp"
#include "ssh/packages.hpp"

namespace {

using namespace gorv;

int usage() {
  std::fputs("usage: ssh_driver [settings] <action> [arguments]\n", stderr);
  return 64;
}

int failed(const Error& error) {
  // Ctrl-C at the password question: the question ended its line.
  if (error.is(ErrorKind::Interrupted)) {
    return 130;
  }
  std::fprintf(stderr, "error: %s\n", error.message.c_str());
  return 1;
}

int drive(const std::vector<std::string>& args) {
  ssh::ClientOpts opts;
  opts.askPassword = admin::config::terminalPasswordPrompt();
  std::vector<std::string> secrets;
  bool hide = false;
  size_t i = 0;
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    const std::string& flag = args[i];
    auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : ""; };
    if (flag == "--host") {
      opts.Hostname = value();
    } else if (flag == "--port") {
      opts.Port = value();
    } else if (flag == "--auth") {
      opts.AuthMethod = value();
    } else if (flag == "--user") {
      opts.Username = value();
    } else if (flag == "--key") {
      opts.KeyPath = value();
    } else if (flag == "--key-password") {
      opts.KeyPassword = value();
    } else if (flag == "--password") {
      opts.Password = value();
    } else if (flag == "--skip-host-key") {
      opts.SkipHostKeyVerification = true;
    } else if (flag == "--time-limit-ms") {
      opts.ConnectTimeLimit = std::chrono::milliseconds(std::stol(value()));
    } else if (flag == "--log") {
      logger::SetLogFile(value());
    } else if (flag == "--secret") {
      secrets.push_back(value());
    } else if (flag == "--hide") {
      hide = true;
    } else if (flag == "--verbose") {
      logger::SetVerbose(true);
    } else {
      return usage();
    }
  }
  if (i >= args.size()) {
    return usage();
  }
  std::string action = args[i];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());

  auto client = ssh::NewConnectedSSHClient(opts);
  if (!client && client.error().is(ErrorKind::Interrupted)) {
    return failed(client.error());
  }
  if (!client) {
    std::fprintf(stderr, "connect: %s\n", client.error().message.c_str());
    return 2;
  }
  int status = 0;
  if (action == "run" && rest.size() == 1) {
    auto result = (*client)->Run(rest[0], secrets, hide);
    std::fwrite(result.output.data(), 1, result.output.size(), stdout);
    status = result.ok() ? 0 : failed(result.error());
  } else if (action == "package-manager" && rest.empty()) {
    auto manager = ssh::Packages(**client).PackageManager();
    if (manager) {
      std::printf("%s\n", manager->c_str());
    } else {
      status = failed(manager.error());
    }
  } else if (action == "ensure-command" && (rest.size() == 2 || rest.size() == 3)) {
    auto ensured = ssh::Packages(**client).EnsureCommandAvailable(rest[0], rest[1],
                                                                  rest.size() == 3 ? rest[2] : "");
    status = ensured ? 0 : failed(ensured.error());
  } else if (action == "ensure-package" && rest.size() == 2) {
    auto ensured = ssh::Packages(**client).EnsurePackageInstalled(rest[0], rest[1]);
    status = ensured ? 0 : failed(ensured.error());
  } else {
    return usage();
  }
  if (auto closed = (*client)->Close(); !closed && status == 0) {
    status = failed(closed.error());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int status = drive(std::vector<std::string>(argv + 1, argv + argc));
  gorv::logger::UnsetLogFile();
  return status;
}
