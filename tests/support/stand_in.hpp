// Starts the stand-in Gorvane server (gorv-stand-in) for one test: on a free
// port, with a fixture and a fresh data folder inside a temporary folder, and
// stops it at the end. The server also ends when the thread that started it
// ends, so start it from the test's own thread.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace gorv::test {

struct StandInOptions {
  // Fixture file; empty: tests/fixtures/server/default.json.
  std::string fixture;
  // A fixture document, written to a file and used instead of `fixture`.
  std::optional<nlohmann::json> fixtureJson;
  // Serve HTTPS with a self-signed certificate for 127.0.0.1 made by openssl.
  bool https = false;
  // A loopback address and port to listen on (a test host's address and port
  // 80, where deployment steps address the instance by host name); 0: a free port.
  std::string host = "127.0.0.1";
  int port = 0;
};

struct HttpReply {
  int status = 0;  // 0: no answer (transport failure)
  std::string body;
  std::multimap<std::string, std::string> headers;
  nlohmann::json json() const;  // the body parsed; null when it is not JSON
};

class StandIn {
 public:
  explicit StandIn(StandInOptions options = {});
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::string& url() const { return url_; }  // "http://HOST:PORT" (or https)
  std::string hostPort() const;                    // "HOST:PORT"
  int port() const { return port_; }
  std::string dataDir() const { return tmp_.sub("data"); }
  const std::string& certPath() const { return certPath_; }  // https only
  std::string logPath() const { return tmp_.sub("server.log"); }

  // The recorded requests (GET /__test/requests): a list of objects with
  // "method", "path", "query" (raw), "params", "headers" (names in lower
  // case), "body" and "status".
  nlohmann::json requests() const;
  void clearRequests() const;
  // GET and POST /__test/state: a summary of the state, and test set-up.
  nlohmann::json state() const;
  nlohmann::json patchState(const nlohmann::json& patch) const;

  // One request to a path of the server ("/api/projects?limit=1").
  HttpReply send(const std::string& method, const std::string& path, const std::string& body = "",
                 const std::map<std::string, std::string>& headers = {}) const;
  // Logs in and returns the account key (empty when refused).
  std::string login(const std::string& company, const std::string& user,
                    const std::string& password) const;
  // The Authorization header value for a key.
  static std::string authorization(const std::string& key);

  // Sends SIGTERM and waits; returns the exit status (or 128 + signal).
  int stop();

 private:
  TempDir tmp_;
  pid_t pid_ = -1;
  std::string host_;
  int port_ = 0;
  std::string url_;
  std::string certPath_;
};

// "METHOD path status" of each recorded request, in order.
std::vector<std::string> requestLines(const nlohmann::json& requests);

// The full path of a program found on PATH; throws when there is none.
std::string findProgram(const std::string& name);

}  // namespace gorv::test
