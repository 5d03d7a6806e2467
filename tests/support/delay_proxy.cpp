/*
 * Accepts loopback connections and relays each one to a fixed target, delaying the bytes in both
 * directions. The accept thread hands each client to a detached thread, which connects to the
 * target and runs one pipe per direction. Within a pipe, a reader stamps chunks with a due time
 * and queues them for a writer, so the delay adds latency without limiting the flow to one chunk
 * per delay.
 */
#include "support/delay_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace gorv::test {

namespace {

using Clock = std::chrono::steady_clock;

// One direction of a connection: chunks read from `from` are written to `to`
// once their time has come; the end of the stream goes the same way.
class DelayedPipe {
 public:
  DelayedPipe(int from, int to, std::chrono::milliseconds delay)
      : from_(from), to_(to), delay_(delay) {}

  // Reads on the calling thread and returns only once the writer has handled the end chunk, so
  // both descriptors must stay open until then.
  void run() {
    std::thread writer([this] { write(); });
    char buffer[65536];
    for (;;) {
      ssize_t got = ::read(from_, buffer, sizeof buffer);
      std::lock_guard lock(mutex_);
      if (got <= 0) {
        // A read error counts as end of stream. The end is queued behind the data with the same
        // delay, so it cannot overtake bytes still waiting.
        chunks_.push_back({Clock::now() + delay_, std::string(), true});
        ready_.notify_one();
        break;
      }
      chunks_.push_back(
          {Clock::now() + delay_, std::string(buffer, static_cast<size_t>(got)), false});
      ready_.notify_one();
    }
    writer.join();
  }

 private:
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
    bool end;
  };

  void write() {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !chunks_.empty(); });
        chunk = std::move(chunks_.front());
        chunks_.pop_front();
      }
      // Sleeping without the lock lets the reader keep stamping: with a 50 ms delay, chunks read
      // at 0 and 10 ms are due at 50 and 60 ms, not 50 and 100.
      std::this_thread::sleep_until(chunk.due);
      if (chunk.end) {
        ::shutdown(to_, SHUT_WR);
        return;
      }
      size_t sent = 0;
      while (sent < chunk.bytes.size()) {
        // One send may take only part of the chunk, hence the loop; MSG_NOSIGNAL turns a broken
        // connection into an error instead of a SIGPIPE.
        ssize_t n = ::send(to_, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          // The other side is gone: drop the rest, but keep draining.
          break;
        }
        sent += static_cast<size_t>(n);
      }
    }
  }

  int from_;
  int to_;
  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Chunk> chunks_;
};

void relay(int client, const std::string& address, int port, std::chrono::milliseconds delay) {
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &in.sin_addr);
  if (::connect(server, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    ::close(server);
    ::close(client);
    return;
  }
  int on = 1;
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  DelayedPipe up(client, server, delay);
  DelayedPipe down(server, client, delay);
  // Both pipes use both descriptors, so these are closed only after the two directions have
  // finished.
  std::thread upstream([&] { up.run(); });
  down.run();
  upstream.join();
  ::close(server);
  ::close(client);
}

}  // namespace

DelayProxy::DelayProxy(std::string address, int port, std::chrono::milliseconds delay)
    : address_(std::move(address)), targetPort_(port), delay_(delay) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  in.sin_port = 0;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof in;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
      ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&in), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("delay proxy: cannot listen");
  }
  port_ = ntohs(in.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayProxy::~DelayProxy() {
  // Set before the shutdown that wakes accept4, so the loop sees the flag and returns instead of
  // retrying.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
}

void DelayProxy::acceptLoop() {
  while (!stopping_) {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stopping_) {
        return;
      }
      continue;
    }
    // Connections end with their streams; the proxy does not wait for them.
    std::thread(relay, client, address_, targetPort_, delay_).detach();
  }
}

}  // namespace gorv::test
