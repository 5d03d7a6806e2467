/*
 * Packs the fixture script into a gzipped tar, keeps the bytes in memory and serves them from a
 * background thread until destruction. sha256() hashes the file those bytes were read from, so its
 * result matches what a client downloads from url().
 */
#include "support/mave_archive_server.hpp"

#include <httplib.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <chrono>
#include <stdexcept>

#include "support/gorv.hpp"

namespace gorv::test {

void makeMaveArchive(const std::string& path, const std::string& maveScript) {
  TempDir staging;
  writeText(staging.sub("mave"), maveScript);
  ::chmod(staging.sub("mave").c_str(), 0755);
  ProcessOptions options;
  // With -C the entry is stored as plain "mave", without the staging folder in its name.
  auto packed = runProcess("/usr/bin/tar", {"czf", path, "-C", staging.path(), "mave"}, options);
  if (packed.status != 0) {
    throw std::runtime_error("tar failed: " + packed.err);
  }
}

MaveArchiveServer::MaveArchiveServer(const std::string& address)
    : address_(address), server_(std::make_unique<httplib::Server>()) {
  archive_ = tmp_.sub("zelta-core-server.tgz");
  makeMaveArchive(archive_, readText(fixturesDir() + "/mave/mave"));
  std::string bytes = readText(archive_);
  server_->Get("/zelta-core-server.tgz",
               [this, bytes](const httplib::Request&, httplib::Response& response) {
                 ++downloads_;
                 response.set_content(bytes, "application/gzip");
               });
  // Binding comes before the thread starts, so the port that url() needs is already known when the
  // constructor returns.
  port_ = server_->bind_to_any_port(address_);
  if (port_ <= 0) {
    throw std::runtime_error("archive server: cannot listen on " + address_);
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits at most about one second (500 times 2 ms) for the listening loop to start.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

MaveArchiveServer::~MaveArchiveServer() {
  // stop() makes listen_after_bind return; without it the join would wait forever.
  server_->stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::string MaveArchiveServer::url() const {
  return "http://" + address_ + ":" + std::to_string(port_) + "/zelta-core-server.tgz";
}

std::string MaveArchiveServer::sha256() const {
  std::string bytes = readText(archive_);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) {
    // High four bits first: byte 0xa7 gives index 10, "a", then index 7, "7".
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}

}  // namespace gorv::test
