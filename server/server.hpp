// The HTTP side of the stand-in: one dispatcher for the REST interface under
// /api/ and the test hooks under /__test/.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "admin_pages.hpp"
#include "api.hpp"

namespace gorv::standin {

struct ServerOptions {
  std::string fixturePath;
  std::string dataDir;
  std::string host = "127.0.0.1";
  int port = 0;
  std::string portFile;
  std::string tlsCert;
  std::string tlsKey;
};

// Every request the REST interface received, for the tests to inspect.
class RequestLog {
 public:
  void add(OrderedJson entry);
  OrderedJson all();
  void clear();

 private:
  std::mutex mutex_;
  std::vector<OrderedJson> entries_;
};

class StandInServer {
 public:
  explicit StandInServer(ServerOptions options);

  // Binds the listening socket; the port is known from then on.
  Outcome<int> bind();
  // Reads the fixture and creates the repositories (their manifests name the URL).
  Outcome<> load();
  // Serves until `stop`.
  bool serve();
  bool running() const { return http_ && http_->is_running(); }
  // Safe from any thread; wakes stalled requests too.
  void stop();

  std::string url() const;

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);
  Reply handleApi(const httplib::Request& request);
  Reply handleTestHook(const httplib::Request& request);
  Reply handleAdmin(const httplib::Request& request);
  // The failure a test injected for this request, if any.
  std::optional<Reply> injectedFailure(const httplib::Request& request);
  Reply patchState(const Json& patch);
  Reply stall(const httplib::Request& request);
  void record(const httplib::Request& request, int status);

  ServerOptions options_;
  std::unique_ptr<httplib::Server> http_;
  std::vector<Route> routes_;
  GitStore git_;
  std::unique_ptr<State> state_;
  RequestLog log_;
  AdminPages admin_;
  int port_ = 0;

  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  // Requests now held by /__test/stall (guarded by stopMutex_).
  int stalling_ = 0;
};

// The account key of an Authorization header: "gorv account_key='KEY'", and
// on version 2 also "Token KEY".
std::optional<std::string> accountKeyOf(const std::string& header, bool v2);

// Serialises a document; invalid UTF-8 from the request is replaced, not fatal.
std::string dumpJson(const OrderedJson& document);

}  // namespace gorv::standin
