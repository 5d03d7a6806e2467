// Serves a Mave Server archive holding the stand-in client
// (tests/fixtures/mave/mave) over plain HTTP on a loopback address.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/process.hpp"

namespace httplib {
class Server;
}

namespace gorv::test {

class MaveArchiveServer {
 public:
  // Listens on `address` (any free port).
  explicit MaveArchiveServer(const std::string& address = "127.0.0.1");
  ~MaveArchiveServer();
  MaveArchiveServer(const MaveArchiveServer&) = delete;
  MaveArchiveServer& operator=(const MaveArchiveServer&) = delete;

  // Where the archive is served.
  std::string url() const;
  // The archive's SHA-256 in lower-case hex.
  std::string sha256() const;
  int downloads() const { return downloads_.load(); }

 private:
  TempDir tmp_;
  std::string address_;
  std::string archive_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> downloads_{0};
};

// Makes an archive at `path` whose "mave" is the given script.
void makeMaveArchive(const std::string& path, const std::string& maveScript);

}  // namespace gorv::test
