/*
 * Answers four HTTP routes from a background thread, storing each request they handle before
 * deciding on the reply. The setters change what the handlers answer, and one mutex guards those
 * settings, the call counter and the request list, because handlers and test code run on different
 * threads. Stalled handlers wait on a condition variable that the destructor signals, so a test
 * can end without sitting out the full stall.
 */
#include "support/mave_search_server.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace gorv::test {

namespace {

MaveSearchRequest recorded(const httplib::Request& request) {
  MaveSearchRequest r{request.method, request.path, {}, request.body};
  for (const auto& [name, value] : request.headers) {
    // Host, Content-Length and the REMOTE_ and LOCAL_ entries vary with the connection or body, so
    // leaving them out lets tests compare headers exactly. The rfind with position 0 is a prefix
    // test.
    if (name == "Host" || name == "Content-Length" || name.rfind("REMOTE_", 0) == 0 ||
        name.rfind("LOCAL_", 0) == 0) {
      continue;
    }
    r.headers[name] = value;
  }
  return r;
}

}  // namespace

MaveSearchServer::MaveSearchServer(const std::string& address)
    : server_(std::make_unique<httplib::Server>()) {
  server_->Get("/api/v1.2/ready",
               [this](const httplib::Request& request, httplib::Response& response) {
                 // record() locks mutex_ itself, so it has to run before this handler takes the
                 // lock; the other way round would deadlock. A request is therefore visible to the
                 // test even while its answer is stalled.
                 record(recorded(request));
                 std::unique_lock lock(mutex_);
                 ++readyCalls_;
                 if (stallCalls_ && readyCalls_ == 1) {
                   stall(lock);
                 }
                 // With readyFrom_ at 3, calls 1 and 2 answer "STARTING" and call 3 onwards
                 // answers "OK". The explicit kNeverReady check is needed because every count is
                 // at least 0.
                 bool ready = readyFrom_ != kNeverReady && readyCalls_ >= readyFrom_;
                 response.set_content(ready ? "\"OK\"" : "\"STARTING\"", "application/json");
               });
  server_->Get(
      "/api/v1.2/status", [this](const httplib::Request& request, httplib::Response& response) {
        record(recorded(request));
        std::unique_lock lock(mutex_);
        if (stallCalls_) {
          stall(lock);
        }
        response.set_content(R"({"indexing":"idle","status":"running"})", "application/json");
      });
  server_->Post("/api/v1.2/index/changes",
                [this](const httplib::Request& request, httplib::Response& response) {
                  record(recorded(request));
                  std::unique_lock lock(mutex_);
                  if (stallIndex_) {
                    // The wait releases the mutex, so other requests and the setters go on working
                    // meanwhile. The status is read afterwards, so a change made during the stall
                    // still counts.
                    stopping_.wait_for(lock, std::chrono::seconds(12), [this] { return stopped_; });
                  }
                  response.status = indexStatus_;
                  response.set_content("{}", "application/json");
                });
  server_->Post("/api/v1.4/config",
                [this](const httplib::Request& request, httplib::Response& response) {
                  record(recorded(request));
                  std::lock_guard lock(mutex_);
                  response.status = configStatus_;
                  response.set_content("{}", "application/json");
                });
  // The port is fixed, so two instances can run side by side only on different addresses.
  if (!server_->bind_to_port(address, kPort)) {
    throw std::runtime_error("Mave Search stand-in: cannot listen on " + address + ":1601");
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

MaveSearchServer::~MaveSearchServer() {
  {
    // The flag is set under the mutex and signalled before the server stops. Otherwise a handler
    // could miss the wake-up, and the join would last until its stall timed out.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  server_->stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void MaveSearchServer::readyFrom(int call) {
  std::lock_guard lock(mutex_);
  readyFrom_ = call;
}

void MaveSearchServer::answerIndexChanges(int status) {
  std::lock_guard lock(mutex_);
  indexStatus_ = status;
}

void MaveSearchServer::answerConfig(int status) {
  std::lock_guard lock(mutex_);
  configStatus_ = status;
}

void MaveSearchServer::stallIndexChanges() {
  std::lock_guard lock(mutex_);
  stallIndex_ = true;
}

void MaveSearchServer::stallFirstReadyAndStatus() {
  std::lock_guard lock(mutex_);
  stallCalls_ = true;
}

// Expects the caller to hold the lock; it is released during the wait and held again on return.
void MaveSearchServer::stall(std::unique_lock<std::mutex>& lock) {
  stopping_.wait_for(lock, std::chrono::seconds(30), [this] { return stopped_; });
}

void MaveSearchServer::record(const MaveSearchRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}

std::vector<MaveSearchRequest> MaveSearchServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can go through it while handlers keep adding requests.
  return requests_;
}

std::vector<MaveSearchRequest> MaveSearchServer::requestsTo(const std::string& path) const {
  std::vector<MaveSearchRequest> matching;
  // requests() does the locking, so this method must not hold mutex_ itself. Matching is on the
  // exact path, and arrival order is kept.
  for (auto& request : requests()) {
    if (request.path == path) {
      matching.push_back(request);
    }
  }
  return matching;
}

}  // namespace gorv::test
