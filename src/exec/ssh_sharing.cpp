#include "exec/ssh_sharing.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "shell/logger.hpp"
#include "util/files.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

extern char** environ;

namespace gorv::exec {

namespace {

// How long an idle master outlives a gorv that could not close it (killed
// with SIGKILL): long enough for any question asked while it waits.
constexpr const char* kIdleLifetime = "ControlPersist=600";

// Hands what the descriptor gives to `take` until its end.
void readToEnd(int fd, const std::function<void(std::string_view)>& take) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    take(std::string_view(buffer, static_cast<size_t>(n)));
  }
}

struct Ran {
  int status = -1;
  std::string output;
};

// Runs ssh or git without the shell: standard input stays the program's
// own, so that ssh can ask at the terminal; with `capture` standard output
// and error come back, otherwise they go to /dev/null (a master that goes to
// the background keeps them). A stop asked for meanwhile ends the program.
Ran runDirect(const std::vector<std::string>& parts, bool capture) {
  Ran ran;
  std::vector<char*> argv;
  for (const auto& part : parts) {
    argv.push_back(const_cast<char*>(part.c_str()));
  }
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (capture && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return ran;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (capture) {
    ::close(pipeFds[1]);
  }
  if (rc != 0) {
    if (capture) {
      ::close(pipeFds[0]);
    }
    return ran;
  }
  if (capture) {
    readToEnd(pipeFds[0], [&](std::string_view bytes) { ran.output += bytes; });
    ::close(pipeFds[0]);
  }
  bool told = false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return ran;
    }
    if (util::interruptRequested() != 0 && !told) {
      ::kill(pid, SIGTERM);
      told = true;
    }
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

// Whether a process still runs (a zombie does not).
bool running(pid_t pid) {
  if (::kill(pid, 0) != 0) {
    return false;
  }
  std::string stat = util::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

bool waitUntilEnded(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (running(pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A folder only the user can enter, for the sockets; its path stays short
// enough for a Unix socket (with the 40 characters of %C and the temporary
// suffix ssh adds while it binds) and plain enough for ssh's -o and the shell.
std::optional<std::string> makeSocketFolder() {
  std::vector<std::string> bases;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value == '/') {
      bases.emplace_back(value);
    }
  }
  bases.emplace_back("/tmp");
  for (auto base : bases) {
    while (base.size() > 1 && base.back() == '/') {
      base.pop_back();
    }
    bool plain = std::all_of(base.begin(), base.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '/' || c == '.' || c == '_' ||
             c == '-';
    });
    std::string pattern = base + "/gorv-ssh-XXXXXX";
    if (!plain || pattern.size() + 1 + 40 + 17 >= 104) {
      continue;
    }
    if (::mkdtemp(pattern.data()) != nullptr) {
      return pattern;
    }
  }
  return std::nullopt;
}

// What a signal that ends the process meanwhile must still undo, kept where a
// handler can read it without allocating.
struct Leftovers {
  static constexpr size_t kMasters = 64;
  std::array<pid_t, kMasters> pids{};
  std::array<std::array<char, 256>, kMasters> logs{};
  size_t count = 0;
  std::array<char, 256> folder{};
  std::array<struct sigaction, 3> previous{};
  bool installed = false;
};
Leftovers leftovers;
constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

// Removes the files of a folder without allocating (async-signal-safe).
void removeFilesIn(const char* folder) {
  int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return;
  }
  alignas(8) static char entries[4096];
  // Removing while reading may skip a name: again until a pass removes none.
  for (int pass = 0; pass < 8; ++pass) {
    bool removed = false;
    ::lseek(dir, 0, SEEK_SET);
    for (;;) {
      long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
      if (got <= 0) {
        break;
      }
      for (long at = 0; at < got;) {
        // struct linux_dirent64: inode, offset, record length, type, name.
        unsigned short length = 0;
        std::memcpy(&length, entries + at + 16, sizeof length);
        const char* name = entries + at + 19;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
          removed = ::unlinkat(dir, name, 0) == 0 || removed;
        }
        at += length;
      }
    }
    if (!removed) {
      break;
    }
  }
  ::close(dir);
}

// Async-signal-safe: also run by a handler.
void endLeftoverMasters() {
  for (size_t i = 0; i < leftovers.count; ++i) {
    ::kill(leftovers.pids[i], SIGTERM);
  }
  for (size_t i = 0; i < leftovers.count; ++i) {
    ::unlink(leftovers.logs[i].data());
  }
  // Each master removes its socket as it ends; the folder goes after them,
  // with the files of the sessions.
  timespec pause{0, 5 * 1000 * 1000};
  for (int round = 0; round < 200; ++round) {
    bool left = false;
    for (size_t i = 0; i < leftovers.count; ++i) {
      left = left || ::kill(leftovers.pids[i], 0) == 0;
    }
    if (!left) {
      break;
    }
    ::nanosleep(&pause, nullptr);
  }
  removeFilesIn(leftovers.folder.data());
  ::rmdir(leftovers.folder.data());
}

void endMastersOnSignal(int signal) {
  endLeftoverMasters();
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] == signal) {
      ::sigaction(signal, &leftovers.previous[i], nullptr);
    }
  }
  ::raise(signal);
}

void installLeftoverHandlers() {
  if (leftovers.installed) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = endMastersOnSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    ::sigaction(kEndingSignals[i], &action, &leftovers.previous[i]);
  }
  leftovers.installed = true;
}

void removeLeftoverHandlers() {
  if (!leftovers.installed) {
    return;
  }
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    ::sigaction(kEndingSignals[i], &leftovers.previous[i], nullptr);
  }
  leftovers.installed = false;
  leftovers.count = 0;
}

std::vector<std::string> sshTarget(const SshRemote& remote) {
  std::vector<std::string> args;
  if (!remote.port.empty()) {
    args.insert(args.end(), {"-p", remote.port});
  }
  args.push_back(remote.destination);
  return args;
}

// What ssh prints when the server refused a session on the master; ssh then
// connects on its own.
constexpr std::string_view kSessionRefused =
    "mux_client_request_session: session request failed: Session open refused by peer";

// The file of the socket folder that names the master of each remote: one
// "destination<TAB>port<TAB>master" a line.
constexpr const char* kRemotesFile = "remotes";

// OpenSSH's own MaxSessions: the sessions a master starts with, until its
// server refuses one.
constexpr size_t kDefaultSessions = 10;

// This program, for git to run as its ssh; none when it cannot be found again.
std::optional<std::string> sessionRunner() {
  std::array<char, 4096> path{};
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0 || !util::pathExists(std::string(path.data(), static_cast<size_t>(n)))) {
    return std::nullopt;
  }
  return std::string(path.data(), static_cast<size_t>(n));
}

// Where git's ssh arguments name the server: the destination and -p's port;
// none when they are not a connection (ssh -G, as git asks what ssh is).
std::optional<SshRemote> sessionRemote(const std::vector<std::string>& args) {
  // ssh's options that take a value.
  constexpr std::string_view kWithValue = "bcDeEFiIJlLmOopPQRSwW";
  SshRemote remote;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      if (i + 1 < args.size()) {
        remote.destination = args[i + 1];
      }
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      remote.destination = arg;
      break;
    }
    for (size_t at = 1; at < arg.size(); ++at) {
      if (arg[at] == 'G') {
        return std::nullopt;
      }
      if (kWithValue.find(arg[at]) == std::string_view::npos) {
        continue;
      }
      std::string value = at + 1 < arg.size() ? arg.substr(at + 1) : "";
      if (value.empty() && i + 1 < args.size()) {
        value = args[++i];
      }
      if (arg[at] == 'p') {
        remote.port = value;
      }
      break;
    }
  }
  if (remote.destination.empty()) {
    return std::nullopt;
  }
  return remote;
}

// The files of one master's sessions: "<folder>/<master>.cap" holds how many
// it allows when a server refused more (else kDefaultSessions), and each
// session holds a lock on one of "<folder>/<master>.slot<n>" below that.
struct SessionSlots {
  std::string prefix;

  size_t allowed() const {
    auto text = util::readFile(prefix + ".cap");
    size_t value = text ? std::strtoul(text->c_str(), nullptr, 10) : kDefaultSessions;
    return std::clamp<size_t>(value, 1, kDefaultSessions);
  }
  std::string slot(size_t n) const { return prefix + ".slot" + std::to_string(n); }

  // A held slot's descriptor; -1 when the folder is gone (the run ends).
  int take() const {
    for (;;) {
      size_t cap = allowed();
      for (size_t n = 0; n < cap; ++n) {
        int fd = ::open(slot(n).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
          return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
          return fd;
        }
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // After a refused session (whose own slot is given back): the master
  // allows at most the sessions the others hold now.
  void lowerToHeld() const {
    int guard = ::open((prefix + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (guard < 0 || ::flock(guard, LOCK_EX) != 0) {
      if (guard >= 0) {
        ::close(guard);
      }
      return;
    }
    size_t cap = allowed();
    size_t held = 0;
    for (size_t n = 0; n < cap; ++n) {
      int fd = ::open(slot(n).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) {
        continue;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
      } else {
        ++held;
      }
      ::close(fd);
    }
    if (size_t lowered = std::max<size_t>(held, 1); lowered < cap) {
      (void)util::writeFileAtomic(prefix + ".cap", std::to_string(lowered), 0600);
    }
    ::close(guard);
  }
};

// The master of a remote, by the folder's list; none for a server without.
std::optional<std::string> masterOf(const std::string& folder, const SshRemote& remote) {
  auto listed = util::readFile(folder + "/" + kRemotesFile);
  if (!listed) {
    return std::nullopt;
  }
  for (const auto& line : util::split(*listed, '\n')) {
    auto fields = util::split(line, '\t');
    if (fields.size() == 3 && fields[0] == remote.destination && fields[1] == remote.port) {
      return fields[2];
    }
  }
  return std::nullopt;
}

}  // namespace

void endSharedSshBeforeExit() {
  if (leftovers.installed) {
    endLeftoverMasters();
  }
}

std::optional<SshRemote> sshRemoteOf(std::string_view url) {
  for (std::string_view scheme : {"ssh://", "git+ssh://", "ssh+git://"}) {
    if (!url.starts_with(scheme)) {
      continue;
    }
    std::string_view rest = url.substr(scheme.size());
    std::string_view authority = rest.substr(0, rest.find('/'));
    SshRemote remote;
    size_t at = authority.rfind('@');
    std::string user = at == std::string_view::npos ? "" : std::string(authority.substr(0, at));
    std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string host;
    if (hostPort.starts_with('[')) {
      size_t end = hostPort.find(']');
      if (end == std::string_view::npos) {
        return std::nullopt;
      }
      host = std::string(hostPort.substr(1, end - 1));
      hostPort = hostPort.substr(end + 1);
      if (hostPort.starts_with(':')) {
        remote.port = std::string(hostPort.substr(1));
      }
    } else {
      size_t colon = hostPort.find(':');
      host = std::string(hostPort.substr(0, colon));
      if (colon != std::string_view::npos) {
        remote.port = std::string(hostPort.substr(colon + 1));
      }
    }
    // A name that ssh would read as an option is refused by git as well.
    if (host.empty() || host.starts_with('-') || user.starts_with('-')) {
      return std::nullopt;
    }
    remote.destination = user.empty() ? host : user + "@" + host;
    return remote;
  }
  if (url.find("://") != std::string_view::npos) {
    return std::nullopt;
  }
  // git's scp-like form: a colon before any slash.
  size_t colon = url.find(':');
  size_t slash = url.find('/');
  if (colon == std::string_view::npos || colon == 0 ||
      (slash != std::string_view::npos && slash < colon)) {
    return std::nullopt;
  }
  std::string_view destination = url.substr(0, colon);
  if (destination.starts_with('[') || destination.starts_with('-')) {
    return std::nullopt;
  }
  return SshRemote{std::string(destination), ""};
}

std::optional<std::string> sshOption(std::string_view printed, std::string_view key) {
  for (const auto& line : util::split(printed, '\n')) {
    size_t space = line.find(' ');
    if (space != std::string::npos && std::string_view(line).substr(0, space) == key) {
      return util::trim(line.substr(space + 1));
    }
  }
  return std::nullopt;
}

SshSharingService::SshSharingService(SshSharingServiceOpts opts) : opts_(std::move(opts)) {}

SshSharingService::~SshSharingService() {
  Close();
}

bool SshSharingService::userChoseSsh() const {
  for (const char* name : {"GIT_SSH_COMMAND", "GIT_SSH"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      logger::Debugf("SSH connections are not shared: {} is set.\n", name);
      return true;
    }
  }
  auto configured = runDirect({"git", "config", "--get", "core.sshCommand"}, true);
  if (configured.status == 0 && !util::trim(configured.output).empty()) {
    logger::Debug("SSH connections are not shared: core.sshCommand is set.");
    return true;
  }
  // A clone's own setting, read as text: a mention is enough to keep out.
  for (const auto& clone : opts_.Clones) {
    auto text = util::readFile(util::joinPath(clone, ".git/config"));
    if (!text) {
      continue;
    }
    std::string lower = *text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("sshcommand") != std::string::npos) {
      logger::Debugf("SSH connections are not shared: {} sets core.sshCommand.\n", clone);
      return true;
    }
  }
  return false;
}

int SshSharingService::Open() {
  if (!opts_.Enabled || !masters_.empty()) {
    return 0;
  }
  std::vector<SshRemote> remotes;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& url : opts_.Urls) {
    if (auto remote = sshRemoteOf(url);
        remote && seen.emplace(remote->destination, remote->port).second) {
      remotes.push_back(*remote);
    }
  }
  if (remotes.empty() || userChoseSsh()) {
    return 0;
  }
  // One master per server as ssh itself resolves it (~/.ssh/config).
  struct Planned {
    std::string name;
    std::vector<SshRemote> remotes;  // the first is the one the master uses
  };
  std::vector<Planned> planned;
  for (const auto& remote : remotes) {
    std::vector<std::string> parts = {"ssh", "-G"};
    auto target = sshTarget(remote);
    parts.insert(parts.end(), target.begin(), target.end());
    auto printed = runDirect(parts, true);
    if (printed.status != 0) {
      logger::Debugf("No shared SSH connection to {}: ssh -G failed: {}\n", remote.destination,
                     util::trim(printed.output));
      continue;
    }
    std::string master = sshOption(printed.output, "controlmaster").value_or("false");
    if (master != "false" && master != "no") {
      logger::Debugf("SSH connections are not shared: the ssh configuration multiplexes {}.\n",
                     remote.destination);
      return 0;
    }
    std::string name = sshOption(printed.output, "user").value_or("") + "@" +
                       sshOption(printed.output, "hostname").value_or(remote.destination) + ":" +
                       sshOption(printed.output, "port").value_or("22");
    auto same = std::find_if(planned.begin(), planned.end(),
                             [&](const Planned& other) { return other.name == name; });
    if (same == planned.end()) {
      planned.push_back({name, {remote}});
    } else {
      same->remotes.push_back(remote);
    }
  }
  if (planned.empty()) {
    return 0;
  }
  auto folder = makeSocketFolder();
  if (!folder) {
    logger::Debug("SSH connections are not shared: no folder for their sockets.");
    return 0;
  }
  folder_ = *folder;
  std::string controlPath = "ControlPath=" + folder_ + "/%C";
  installLeftoverHandlers();
  std::snprintf(leftovers.folder.data(), leftovers.folder.size(), "%s", folder_.c_str());
  int stopped = 0;
  {
    util::StopSignals signals;
    for (size_t i = 0; i < planned.size() && leftovers.count < Leftovers::kMasters; ++i) {
      const auto& [name, sameServer] = planned[i];
      const SshRemote& remote = sameServer.front();
      std::string log = folder_ + "/" + std::to_string(i) + ".log";
      std::vector<std::string> parts = {"ssh",       "-M", "-N",          "-f", "-T", "-o",
                                        controlPath, "-o", kIdleLifetime, "-E", log};
      auto target = sshTarget(remote);
      parts.insert(parts.end(), target.begin(), target.end());
      auto opened = runDirect(parts, false);
      if ((stopped = signals.take()) != 0) {
        break;
      }
      if (opened.status != 0) {
        logger::Debugf("No shared SSH connection to {}: {}\n", name,
                       util::trim(util::readFile(log).value_or("")));
        ::unlink(log.c_str());
        continue;
      }
      std::vector<std::string> check = {"ssh", "-o", controlPath, "-O", "check"};
      check.insert(check.end(), target.begin(), target.end());
      auto checked = runDirect(check, true);
      pid_t pid = -1;
      if (size_t at = checked.output.find("(pid="); at != std::string::npos) {
        pid = static_cast<pid_t>(std::atol(checked.output.c_str() + at + 5));
      }
      if (pid <= 0) {
        logger::Debugf("No shared SSH connection to {}: its master did not answer: {}\n", name,
                       util::trim(checked.output));
        std::vector<std::string> exit = {"ssh", "-o", controlPath, "-O", "exit"};
        exit.insert(exit.end(), target.begin(), target.end());
        runDirect(exit, true);
        continue;
      }
      masters_.push_back({name, sameServer, log, pid});
      std::snprintf(leftovers.logs[leftovers.count].data(), leftovers.logs[0].size(), "%s",
                    log.c_str());
      leftovers.pids[leftovers.count++] = pid;
      logger::Debugf("Opened a shared SSH connection to {}.\n", name);
    }
  }
  if (stopped != 0 || masters_.empty()) {
    Close();
    return stopped;
  }
  // For the programs gorv starts: sessions on a master, never a master of
  // their own; a server without one is reached directly, as without. gorv
  // itself runs ssh for them, to keep to the sessions a master allows.
  std::string command = "ssh -o ControlMaster=no -o " + controlPath;
  if (auto self = sessionRunner()) {
    command = util::shellQuote(*self) + " " + kSshSessionArgument + " " + folder_;
    // The master of each remote, for gorv as git's ssh.
    std::string remotes;
    for (size_t i = 0; i < masters_.size(); ++i) {
      for (const auto& remote : masters_[i].remotes) {
        remotes += remote.destination + "\t" + remote.port + "\t" + std::to_string(i) + "\n";
      }
    }
    if (!util::writeFileAtomic(folder_ + "/" + kRemotesFile, remotes, 0600)) {
      command = "ssh -o ControlMaster=no -o " + controlPath;
    }
  }
  setForGit("GIT_SSH_COMMAND", command);
  // Its options are OpenSSH's: git need not ask it whether it is ssh.
  if (std::getenv("GIT_SSH_VARIANT") == nullptr) {
    setForGit("GIT_SSH_VARIANT", "ssh");
  }
  return 0;
}

void SshSharingService::setForGit(const std::string& name, const std::string& value) {
  const char* previous = std::getenv(name.c_str());
  previousEnv_.emplace_back(name, previous != nullptr ? std::optional(previous) : std::nullopt);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void SshSharingService::closeMasters() {
  for (const auto& master : masters_) {
    ::kill(master.pid, SIGTERM);
  }
  for (const auto& master : masters_) {
    if (!waitUntilEnded(master.pid, std::chrono::seconds(5))) {
      ::kill(master.pid, SIGKILL);
      waitUntilEnded(master.pid, std::chrono::seconds(1));
    }
    ::unlink(master.log.c_str());
    logger::Debugf("Closed the shared SSH connection to {}.\n", master.name);
  }
  masters_.clear();
}

void SshSharingService::Close() {
  for (auto set = previousEnv_.rbegin(); set != previousEnv_.rend(); ++set) {
    if (set->second) {
      ::setenv(set->first.c_str(), set->second->c_str(), 1);
    } else {
      ::unsetenv(set->first.c_str());
    }
  }
  previousEnv_.clear();
  closeMasters();
  if (!folder_.empty()) {
    // Sockets a master left behind, and the logs of those never opened.
    util::removeAll(folder_);
    folder_.clear();
  }
  removeLeftoverHandlers();
}

std::string SessionRefusalFilter::Feed(std::string_view bytes) {
  pending_ += bytes;
  std::string out;
  while (!pending_.empty()) {
    size_t end = pending_.find('\n');
    if (!atLineStart_) {
      size_t take = end == std::string::npos ? pending_.size() : end + 1;
      out += pending_.substr(0, take);
      pending_.erase(0, take);
      atLineStart_ = end != std::string::npos;
      continue;
    }
    size_t compared = std::min(pending_.size(), kSessionRefused.size());
    if (pending_.compare(0, compared, kSessionRefused, 0, compared) != 0) {
      atLineStart_ = false;
      continue;
    }
    if (end == std::string::npos) {
      break;  // maybe the refusal: the rest of the line decides
    }
    // The whole line, up to ssh's "\r\n".
    if (!util::trim(pending_.substr(kSessionRefused.size(), end - kSessionRefused.size()))
             .empty()) {
      atLineStart_ = false;
      continue;
    }
    pending_.erase(0, end + 1);
    refused_ = true;
  }
  return out;
}

std::string SessionRefusalFilter::Finish() {
  return std::exchange(pending_, std::string());
}

int runSshSession(const std::vector<std::string>& args) {
  if (args.empty()) {
    return 255;
  }
  const std::string& folder = args.front();
  std::vector<std::string> sshArgs(args.begin() + 1, args.end());
  std::vector<std::string> parts = {"ssh", "-o", "ControlMaster=no", "-o",
                                    "ControlPath=" + folder + "/%C"};
  parts.insert(parts.end(), sshArgs.begin(), sshArgs.end());
  std::vector<char*> argv;
  for (auto& part : parts) {
    argv.push_back(part.data());
  }
  argv.push_back(nullptr);

  auto remote = sessionRemote(sshArgs);
  auto master = remote ? masterOf(folder, *remote) : std::nullopt;
  if (!master) {
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "ssh: %s\n", std::strerror(errno));
    return 255;
  }
  SessionSlots slots{folder + "/" + *master};
  int slot = slots.take();
  int errPipe[2] = {-1, -1};
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    return 255;
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    return 255;
  }
  if (pid == 0) {
    // ssh ends with the session runner, as it would with git.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
      ::_exit(255);
    }
    ::dup2(errPipe[1], STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(255);
  }
  ::close(errPipe[1]);
  // git's pipes are ssh's alone: they end when ssh (and its master's use of
  // them) does.
  int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ::dup2(nothing, STDIN_FILENO);
  ::dup2(nothing, STDOUT_FILENO);
  ::close(nothing);
  ::signal(SIGPIPE, SIG_IGN);
  SessionRefusalFilter filter;
  readToEnd(errPipe[0], [&](std::string_view bytes) {
    util::writeAll(STDERR_FILENO, filter.Feed(bytes));
    if (filter.Refused() && slot >= 0) {
      // ssh goes on over a connection of its own: the slot is free again,
      // and the master takes no more sessions than the others hold.
      ::close(slot);
      slot = -1;
      slots.lowerToHeld();
    }
  });
  util::writeAll(STDERR_FILENO, filter.Finish());
  ::close(errPipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return 255;
    }
  }
  if (slot >= 0) {
    ::close(slot);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace gorv::exec
