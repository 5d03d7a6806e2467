// gorv-stand-in: a stand-in Gorvane server for the end-to-end tests and the
// demo. It keeps its state in memory, seeded from a fixture, with real bare
// git repositories under the data folder.
#include <arpa/inet.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "server.hpp"

namespace {

using gorv::standin::ServerOptions;

const char* kUsage =
    "usage: gorv-stand-in --fixture FILE --data DIR [--host 127.x.y.z] [--port N]\n"
    "                     [--port-file PATH] [--tls-cert CERT --tls-key KEY]\n";

bool parseArguments(int argc, char** argv, ServerOptions& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      error = "";
      return false;
    }
    if (i + 1 >= argc) {
      error = "missing value for " + name;
      return false;
    }
    std::string value = argv[++i];
    if (name == "--fixture") {
      options.fixturePath = value;
    } else if (name == "--data") {
      options.dataDir = value;
    } else if (name == "--host") {
      options.host = value;
    } else if (name == "--port") {
      auto port = gorv::standin::parseNumber(value);
      if (!port || *port < 0 || *port > 65535) {
        error = "invalid port " + value;
        return false;
      }
      options.port = *port;
    } else if (name == "--port-file") {
      options.portFile = value;
    } else if (name == "--tls-cert") {
      options.tlsCert = value;
    } else if (name == "--tls-key") {
      options.tlsKey = value;
    } else {
      error = "unknown option " + name;
      return false;
    }
  }
  if (options.fixturePath.empty() || options.dataDir.empty()) {
    error = "--fixture and --data are required";
    return false;
  }
  if (options.tlsCert.empty() != options.tlsKey.empty()) {
    error = "--tls-cert and --tls-key go together";
    return false;
  }
  // It serves passwords and repositories without real protection: loopback only
  // (any 127.x.y.z, so that it can stand at the address of a test host).
  if (options.host == "localhost") {
    options.host = "127.0.0.1";
  }
  in_addr address{};
  if (inet_pton(AF_INET, options.host.c_str(), &address) != 1 ||
      (ntohl(address.s_addr) >> 24) != 127) {
    error = "only loopback addresses (127.0.0.0/8) are served";
    return false;
  }
  return true;
}

bool writePortFile(const std::string& path, int port) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port << "\n";
    if (!out) {
      return false;
    }
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  std::string error;
  if (!parseArguments(argc, argv, options, error)) {
    if (!error.empty()) {
      std::fprintf(stderr, "gorv-stand-in: %s\n", error.c_str());
    }
    std::fputs(kUsage, stderr);
    return error.empty() ? 0 : 2;
  }

  // Signals go to one waiting thread, so that stopping runs outside a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::error_code ec;
  std::filesystem::create_directories(options.dataDir, ec);
  options.dataDir = std::filesystem::absolute(options.dataDir, ec).lexically_normal().string();
  if (!options.dataDir.empty() && options.dataDir.back() == '/') {
    options.dataDir.pop_back();
  }

  gorv::standin::StandInServer server(options);
  auto port = server.bind();
  if (!port) {
    std::fprintf(stderr, "gorv-stand-in: %s\n", port.error().c_str());
    return 1;
  }
  if (auto loaded = server.load(); !loaded) {
    std::fprintf(stderr, "gorv-stand-in: %s\n", loaded.error().c_str());
    return 1;
  }
  if (!options.portFile.empty() && !writePortFile(options.portFile, *port)) {
    std::fprintf(stderr, "gorv-stand-in: cannot write %s\n", options.portFile.c_str());
    return 1;
  }

  std::atomic<bool> served{false};
  std::atomic<bool> finished{false};
  std::thread serving([&] {
    served = server.serve();
    finished = true;
  });
  // The ready line promises that a stop request is no longer lost, so it
  // waits until the server really runs.
  while (!server.running() && !finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (finished) {
    serving.join();
    std::fprintf(stderr, "gorv-stand-in: the server did not start\n");
    return 1;
  }
  std::printf("listening on %s\n", server.url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  serving.join();
  return served ? 0 : 1;
}