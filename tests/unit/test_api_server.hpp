// In-process HTTP(S) servers on 127.0.0.1 for the API client tests, a log
// capture, and a way to run one test in a fresh process.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "captured_output.hpp"
#include "shell/logger.hpp"
#include "support/process.hpp"

namespace gorv::test {

struct Seen {
  std::string method;
  std::string path;
  std::string target;  // path and raw query as sent
  std::string body;
  httplib::Headers headers;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool hasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
};

class LocalServer {
 public:
  LocalServer() : server_(std::make_unique<httplib::Server>()) { hook(); }
  explicit LocalServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
    hook();
  }
  ~LocalServer() {
    server_->stop();
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& http() { return *server_; }

  // Binds to a free port and serves on a thread; call after the handlers are set.
  void start(const std::string& scheme = "http") {
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    scheme_ = scheme;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(server_->is_running());
  }

  int port() const { return port_; }
  std::string url(const std::string& host = "127.0.0.1") const {
    return scheme_ + "://" + host + ":" + std::to_string(port_);
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  Seen last() const {
    std::lock_guard lock(mu_);
    return seen_.empty() ? Seen{} : seen_.back();
  }

 private:
  // Recorded just before the answer is written, when the body has been read.
  void hook() {
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu_);
      seen_.push_back({req.method, req.path, req.target, req.body, req.headers});
    });
  }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string scheme_ = "http";
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

// Tests that need a process of their own (nothing loaded yet, verbose on) run
// only when started by runIsolated.
inline bool isolated() {
  const char* flag = std::getenv("GORV_ISOLATED_TEST");
  return flag != nullptr && std::string(flag) == "1";
}

inline void runIsolated(const std::string& testName) {
  ProcessOptions options;
  options.env = {{"GORV_ISOLATED_TEST", "1"}};
  auto result = runProcess("/proc/self/exe", {"--gtest_filter=" + testName}, options);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("SKIPPED"), std::string::npos) << result.out;
}

}  // namespace gorv::test
