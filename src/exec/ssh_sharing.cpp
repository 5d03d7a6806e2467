#include "exec/ssh_sharing.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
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
#include <set>
#include <thread>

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
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      ran.output.append(buffer, static_cast<size_t>(n));
    }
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

// Async-signal-safe: also run by a handler.
void endLeftoverMasters() {
  for (size_t i = 0; i < leftovers.count; ++i) {
    ::kill(leftovers.pids[i], SIGTERM);
  }
  for (size_t i = 0; i < leftovers.count; ++i) {
    ::unlink(leftovers.logs[i].data());
  }
  // Each master removes its socket as it ends; the folder goes after them.
  timespec pause{0, 5 * 1000 * 1000};
  for (int round = 0; round < 200; ++round) {
    bool left = false;
    for (size_t i = 0; i < leftovers.count; ++i) {
      left = left || ::kill(leftovers.pids[i], 0) == 0;
    }
    if (!left || ::rmdir(leftovers.folder.data()) == 0) {
      break;
    }
    ::nanosleep(&pause, nullptr);
  }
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
    SshRemote remote;
    std::string name;
  };
  std::vector<Planned> planned;
  std::set<std::string> names;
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
    if (names.insert(name).second) {
      planned.push_back({remote, name});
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
      const auto& [remote, name] = planned[i];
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
      masters_.push_back({name, log, pid});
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
  if (const char* previous = std::getenv("GIT_SSH_COMMAND")) {
    previousCommand_ = previous;
  }
  // For the programs gorv starts: sessions on a master, never a master of
  // their own; a server without one is reached directly, as without.
  ::setenv("GIT_SSH_COMMAND", ("ssh -o ControlMaster=no -o " + controlPath).c_str(), 1);
  commandSet_ = true;
  return 0;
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
  if (commandSet_) {
    if (previousCommand_) {
      ::setenv("GIT_SSH_COMMAND", previousCommand_->c_str(), 1);
    } else {
      ::unsetenv("GIT_SSH_COMMAND");
    }
    commandSet_ = false;
  }
  closeMasters();
  if (!folder_.empty()) {
    // Sockets a master left behind, and the logs of those never opened.
    util::removeAll(folder_);
    folder_.clear();
  }
  removeLeftoverHandlers();
}

}  // namespace gorv::exec
