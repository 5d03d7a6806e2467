// A stand-in Mave Search service for deployment tests: its HTTP API on port
// 1601 of a loopback address (a test host's), answering the readiness check,
// the status call, index changes and render settings, and keeping every
// request it receives.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace gorv::test {

struct MaveSearchRequest {
  std::string method;
  std::string path;
  // As received, without Host, Content-Length and the connection details.
  std::map<std::string, std::string> headers;
  std::string body;
};

class MaveSearchServer {
 public:
  static constexpr int kPort = 1601;
  // Never reports ready.
  static constexpr int kNeverReady = 0;

  explicit MaveSearchServer(const std::string& address);
  ~MaveSearchServer();
  MaveSearchServer(const MaveSearchServer&) = delete;
  MaveSearchServer& operator=(const MaveSearchServer&) = delete;

  // The readiness check answers "OK" from its n-th call on (1: at once).
  void readyFrom(int call);
  // The status of the answers to POST index/changes and config (200 by default).
  void answerIndexChanges(int status);
  void answerConfig(int status);
  // Index changes are not answered until the client gave up (12 s at most).
  void stallIndexChanges();

  // The first readiness check and every status call are not answered for
  // 30 s (a service that takes connections and hangs).
  void stallFirstReadyAndStatus();

  std::vector<MaveSearchRequest> requests() const;
  // The requests to one path.
  std::vector<MaveSearchRequest> requestsTo(const std::string& path) const;

 private:
  void record(const MaveSearchRequest& request);
  void stall(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::vector<MaveSearchRequest> requests_;
  int readyFrom_ = 1;
  int readyCalls_ = 0;
  int indexStatus_ = 200;
  int configStatus_ = 200;
  bool stallIndex_ = false;
  bool stallCalls_ = false;
};

}  // namespace gorv::test
