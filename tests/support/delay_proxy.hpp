// A TCP proxy on loopback that holds every chunk it passes for a set time,
// each way, as a link across a network does (this kernel has no netem).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace gorv::test {

class DelayProxy {
 public:
  // Forwards 127.0.0.1:port() to address:port, each chunk `delay` late.
  DelayProxy(std::string address, int port, std::chrono::milliseconds delay);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  int port() const { return port_; }

 private:
  void acceptLoop();

  std::string address_;
  int targetPort_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
};

}  // namespace gorv::test
