/*
 * Runs the server binary as a child process and talks to it over HTTP. The constructor prepares
 * the fixture and certificate, forks, and waits on a pipe for the line in which the child names
 * its URL; url_ and port_ come from that line. The request helpers all go through send, which
 * opens a new client for each call. pid_ tells whether there is a child to end: stop() collects it
 * and sets pid_ back to -1, so the destructor may follow an explicit stop().
 */
#include "support/stand_in.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/gorv.hpp"

namespace gorv::test {
namespace {

constexpr int kStartSeconds = 30;
constexpr int kStopSeconds = 10;

}  // namespace

// Tries the PATH entries from left to right and returns the first executable match. An empty entry
// means the current folder, and the loop runs up to start == size so that the empty entry after a
// trailing colon is tried too.
std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  throw std::runtime_error(name + " not found on PATH");
}

namespace {

// Reads the ready line, or gives up at the deadline.
std::string readLine(int fd, int seconds) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      break;
    }
    pollfd pfd{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which alone decides when
    // to give up.
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) {
      continue;
    }
    char buffer[256];
    ssize_t n = read(fd, buffer, sizeof buffer);
    // End of file means that the child closed its output, usually by exiting. What arrived so far
    // is returned, and the caller sees that it is no ready line.
    if (n <= 0) {
      break;
    }
    line.append(buffer, static_cast<size_t>(n));
  }
  return line;
}

}  // namespace

nlohmann::json HttpReply::json() const {
  // The last argument turns parse exceptions off; bad input gives a discarded value instead, which
  // is mapped to null.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

StandIn::StandIn(StandInOptions options) {
  std::string fixture =
      options.fixture.empty() ? fixturesDir() + "/server/default.json" : options.fixture;
  if (options.fixtureJson) {
    fixture = tmp_.sub("fixture.json");
    writeText(fixture, options.fixtureJson->dump(2));
  }
  host_ = options.host;
  std::vector<std::string> args{serverBinary(), "--fixture", fixture,
                                "--data",       dataDir(),   "--host",
                                host_,          "--port",    std::to_string(options.port)};
  if (options.https) {
    certPath_ = tmp_.sub("tls/cert.pem");
    std::string key = tmp_.sub("tls/key.pem");
    makeDirs(tmp_.sub("tls"));
    ProcessOptions quiet;
    quiet.timeoutSeconds = 60;
    auto made =
        runProcess(findProgram("openssl"),
                   {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", certPath_, "-days", "2", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                   quiet);
    if (made.status != 0) {
      throw std::runtime_error("openssl could not make a certificate: " + made.err);
    }
    // The arguments must be complete before argv is built below, since argv holds pointers into
    // these strings.
    args.insert(args.end(), {"--tls-cert", certPath_, "--tls-key", key});
  }

  int out[2];
  // Close-on-exec keeps the pipe ends from leaking into the server; the copy that dup2 makes on
  // descriptor 1 does not carry the flag and survives the exec.
  if (pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::string log = logPath();
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // A test process that dies without its destructors must not leave the
    // server running: it goes when the forking thread goes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal would never come; the changed
    // parent pid gives that case away.
    if (getppid() != parent) {
      _exit(127);
    }
    int devnull = open("/dev/null", O_RDONLY);
    int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(logFd, 2);
    execv(argv[0], argv.data());
    // Reached only when the exec failed. _exit skips the exit handlers and buffers copied from the
    // test process.
    _exit(127);
  }
  // The parent's copy of the write end has to go, or readLine would see no end of file when the
  // child dies and would wait out its full time.
  close(out[1]);
  std::string line = readLine(out[0], kStartSeconds);
  close(out[0]);
  const std::string prefix = "listening on ";
  if (pid_ < 0 || line.rfind(prefix, 0) != 0) {
    // A constructor that throws gets no destructor call, so the child is stopped here. After a
    // failed fork pid_ is negative and stop() does nothing.
    stop();
    throw std::runtime_error("gorv-stand-in did not start: " + line + readText(log));
  }
  url_ = line.substr(prefix.size());
  url_ = url_.substr(0, url_.find('\n'));
  port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
}

StandIn::~StandIn() {
  stop();
}

std::string StandIn::hostPort() const {
  return host_ + ":" + std::to_string(port_);
}

// Polls every 10 ms so that a quick exit returns quickly, and turns to SIGKILL when the time is
// up. A call without a running child returns -1.
int StandIn::stop() {
  if (pid_ <= 0) {
    return -1;
  }
  kill(pid_, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopSeconds);
  pid_t done = 0;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    ADD_FAILURE() << "gorv-stand-in ignored SIGTERM for " << kStopSeconds << "s";
  }
  pid_ = -1;
  // A server ended by an unhandled SIGTERM gives 128 + 15 = 143, as a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

HttpReply StandIn::send(const std::string& method, const std::string& path, const std::string& body,
                        const std::map<std::string, std::string>& headers) const {
  httplib::Client client(url_);
  if (!certPath_.empty()) {
    // The certificate is self-signed, so it serves as its own authority and verification can stay
    // on.
    client.set_ca_cert_path(certPath_.c_str());
    client.enable_server_certificate_verification(true);
  }
  client.set_connection_timeout(10);
  client.set_read_timeout(30);
  httplib::Headers sent;
  std::string contentType = "application/json";
  for (const auto& [name, value] : headers) {
    // httplib takes the content type as an argument of its own, so it is kept out of the header
    // map. The name must be spelled exactly like this to be recognised.
    if (name == "Content-Type") {
      contentType = value;
    } else {
      sent.emplace(name, value);
    }
  }
  auto call = [&]() -> httplib::Result {
    const char* type = contentType.c_str();
    // A GET sends neither the body nor the content type.
    if (method == "GET") {
      return client.Get(path.c_str(), sent);
    }
    if (method == "DELETE") {
      return client.Delete(path.c_str(), sent, body, type);
    }
    if (method == "POST") {
      return client.Post(path.c_str(), sent, body, type);
    }
    if (method == "PUT") {
      return client.Put(path.c_str(), sent, body, type);
    }
    if (method == "PATCH") {
      return client.Patch(path.c_str(), sent, body, type);
    }
    throw std::invalid_argument("unsupported method " + method);
  };
  auto result = call();
  HttpReply reply;
  // Without an answer the reply keeps its default status 0; a transport failure does not throw.
  if (result) {
    reply.status = result->status;
    reply.body = result->body;
    for (const auto& [name, value] : result->headers) {
      reply.headers.emplace(name, value);
    }
  }
  return reply;
}

nlohmann::json StandIn::requests() const {
  // value() needs an object: when no JSON came back, json() is null and this throws instead of
  // returning an empty list.
  return send("GET", "/__test/requests").json().value("requests", nlohmann::json::array());
}

void StandIn::clearRequests() const {
  send("DELETE", "/__test/requests");
}

nlohmann::json StandIn::state() const {
  return send("GET", "/__test/state").json();
}

nlohmann::json StandIn::patchState(const nlohmann::json& patch) const {
  return send("POST", "/__test/state", patch.dump()).json();
}

std::string StandIn::login(const std::string& company, const std::string& user,
                           const std::string& password) const {
  nlohmann::json body{{"session", {{"company", company}, {"login", user}, {"password", password}}}};
  auto reply = send("POST", "/api/account/sessions", body.dump());
  auto json = reply.json();
  // Integer division accepts the whole range 200 to 299.
  return reply.status / 100 == 2 && json.contains("account_key")
             ? json["account_key"].get<std::string>()
             : "";
}

// Gives lines such as "GET /api/projects 200". Each entry must hold method and path as strings and
// status as a number.
std::vector<std::string> requestLines(const nlohmann::json& requests) {
  std::vector<std::string> lines;
  for (const auto& request : requests) {
    lines.push_back(request["method"].get<std::string>() + " " +
                    request["path"].get<std::string>() + " " +
                    std::to_string(request["status"].get<int>()));
  }
  return lines;
}

std::string StandIn::authorization(const std::string& key) {
  return "gorv account_key='" + key + "'";
}

}  // namespace gorv::test
