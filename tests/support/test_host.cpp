/*
 * Builds an SSH host on this machine for one test and takes it down again. The constructor makes
 * the keys, then the user, the recording tools, the overlay folders, the sshd and the agent; the
 * user comes early because later steps give files to uid_ and name user_ in the sshd
 * configuration. sshd runs in a mount namespace of its own, where overlays cover the system
 * folders, and hostPath maps a path there to the writable layer that the test fills from outside.
 * Commands run over SSH find the recording tools first and leave logs, which calls(), commands()
 * and their neighbours read. stop() serves both the destructor and a failed constructor, so it has
 * to cope with a half-built host.
 */
#include "support/test_host.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/gorv.hpp"

namespace gorv::test {

namespace {

namespace fs = std::filesystem;

// The paths the host sees through an overlay, and the name of each overlay's folder.
struct OverlayRoot {
  // Serves as both the lower layer and the mount point, so the machine's own files show through
  // until something in the upper layer covers them.
  const char* path;
  const char* folder;
};
// startSshd mounts one overlay for each entry, and hostPath takes the first entry that matches, so
// the paths must not lie inside one another.
constexpr OverlayRoot kOverlayRoots[] = {
    {"/etc", "etc"},
    {"/opt", "opt"},
    {"/usr/bin", "usr_bin"},
    {"/usr/share/keyrings", "usr_share_keyrings"},
};

// Folders that steps fill; they start empty and belong to the login user.
constexpr const char* kUserFolders[] = {
    "/etc/elasticsearch", "/etc/apt/sources.list.d", "/etc/apt/keyrings",
    "/etc/yum.repos.d",   "/etc/pki/rpm-gpg",        "/opt/quenmark",
};

// What tells the distribution; hidden when the host has no operating-system profile.
constexpr const char* kDistributionMarkers[] = {"/etc/os-release", "/etc/lsb-release",
                                                "/etc/debian_version", "/usr/bin/lsb_release"};

// Tools that answer through the generic recording stand-in.
constexpr const char* kStandIns[] = {"apt-get",
                                     "apt-key",
                                     "dnf",
                                     "rpm",
                                     "systemctl",
                                     "wget",
                                     "gpg",
                                     "docker",
                                     "gorv-ctl",
                                     "elasticsearch-plugin",
                                     "elasticsearch-reset-password",
                                     "elasticsearch-keystore",
                                     "mongosh",
                                     "mave"};

// The ports later steps address on a host, kept free with the SSH port.
constexpr int kServicePorts[] = {80, 1601, 9200};

std::string fixtureDir() {
  return fixturesDir() + "/test_host";
}

ProcessResult run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& input = "", std::map<std::string, std::string> env = {}) {
  ProcessOptions options;
  options.env = std::move(env);
  // emplace leaves a PATH given by the caller alone.
  options.env.emplace("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
  if (!input.empty()) {
    options.input = input;
  }
  options.timeoutSeconds = 30;
  return runProcess(program, args, options);
}

// Like run, but a status other than 0 throws with the command line and both outputs, which suits
// set-up steps that later ones build on.
void must(const std::string& program, const std::vector<std::string>& args,
          const std::string& input = "", std::map<std::string, std::string> env = {}) {
  auto r = run(program, args, input, std::move(env));
  if (r.status != 0) {
    std::string line = program;
    for (const auto& a : args) {
      line += " " + a;
    }
    throw std::runtime_error("test host: " + line + " failed (" + std::to_string(r.status) +
                             "): " + r.out + r.err);
  }
}

std::string randomHex(size_t length) {
  // Seeded once per process. The pid is mixed in so that test processes started together draw
  // different names.
  static std::mt19937_64 generator(std::random_device{}() ^ static_cast<uint64_t>(::getpid()));
  std::string text;
  while (text.size() < length) {
    text += "0123456789abcdef"[generator() % 16];
  }
  return text;
}

// Binds without listening, so closing the socket leaves nothing behind that would stop sshd from
// taking the same address and port.
bool portFree(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &in.sin_addr);
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
  ::close(fd);
  return free;
}

// connect succeeds only once something listens on the port, so this tells a started server from
// one still setting up.
bool accepting(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &in.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
  ::close(fd);
  return ok;
}

// The socket file appears at bind, before the agent listens: only a connection
// tells that it is ready.
bool acceptingLocal(const std::string& socketPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  // The path needs room for its closing null byte. A longer one could only be cut short and would
  // name another socket, so it counts as not ready.
  if (socketPath.size() >= sizeof un.sun_path) {
    ::close(fd);
    return false;
  }
  // copy() writes no terminator; the zeroed structure supplies it.
  socketPath.copy(un.sun_path, socketPath.size());
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0;
  ::close(fd);
  return ok;
}

// A loopback address of its own, so that hosts of parallel tests never meet.
std::string freeLoopbackAddress(int sshPort) {
  // Seeded with the pid as well, since parallel test processes pick from the same range.
  static std::mt19937 generator(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    // 127.0.x.x is left to the machine (resolvers, the host name).
    std::string address = "127." + std::to_string(64 + generator() % 190) + "." +
                          std::to_string(1 + generator() % 254) + "." +
                          std::to_string(1 + generator() % 254);
    // The second part falls in 64 to 253 and the last two in 1 to 254. An address counts as free
    // only when the SSH port and each service port can be bound on it.
    bool free = portFree(address, sshPort);
    for (int port : kServicePorts) {
      free = free && portFree(address, port);
    }
    if (free) {
      return address;
    }
  }
  throw std::runtime_error("test host: no free loopback address");
}

// User accounts are added and removed one at a time across parallel tests.
class UserDatabaseLock {
 public:
  // The lock belongs to the open descriptor and ends when the destructor closes it. Close-on-exec
  // keeps useradd and other programs run meanwhile from holding it longer.
  UserDatabaseLock() : fd_(::open("/etc/passwd", O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_EX);
    }
  }
  ~UserDatabaseLock() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

 private:
  int fd_;
};

void chownPath(const std::string& path, uid_t uid) {
  // A group of -1 leaves the group as it is.
  if (::chown(path.c_str(), uid, static_cast<gid_t>(-1)) != 0) {
    throw std::runtime_error("test host: chown " + path + " failed");
  }
}

// Keeps the key type and the key and drops the trailing comment, so the result fits both an
// authorized_keys line and the end of a known_hosts line.
std::string publicKey(const std::string& pubPath) {
  std::istringstream fields(readText(pubPath));
  std::string type, key;
  fields >> type >> key;
  return type + " " + key;
}

// Writes the private key to path and the public one to path.pub. The path must be new, because
// ssh-keygen asks before it overwrites a file; an empty passphrase passed with -N likewise avoids
// a question.
void makeKey(const std::string& path, const std::string& type, const std::string& passphrase) {
  std::vector<std::string> args{"-q", "-t", type, "-N", passphrase, "-C", "test", "-f", path};
  if (type == "rsa") {
    args.insert(args.end(), {"-b", "2048"});
  }
  must("/usr/bin/ssh-keygen", args);
}

// Asks ready() before looking at the clock, so it is called at least once, and a condition that
// already holds costs no sleep.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& logPath) {
  // Prepared before the fork, so that the child has little left to do between fork and exec.
  PreparedExec exec(program, args, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // A test killed by its time limit takes its sshd and agent along.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Catches a parent that ended before prctl took effect, when no signal would come any more.
    if (::getppid() != parent) {
      ::_exit(127);
    }
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    exec.run();
  }
  ::close(log);
  if (pid < 0) {
    // The log descriptor is already closed here, so the throw leaks nothing.
    throw std::runtime_error("test host: fork failed");
  }
  ::setpgid(pid, pid);
  // Parent and child both call setpgid. Whichever runs first, the group exists by the time the pid
  // is returned, and stopGroup can signal it.
  return pid;
}

// Stops a process group we started and collects its leader.
void stopGroup(pid_t pid) {
  // The guard matters because the pid is negated below: -1 would turn into a signal to process 1,
  // and 0 into one to the test's own group.
  if (pid <= 0) {
    return;
  }
  ::kill(-pid, SIGTERM);
  int status = 0;
  // Any result but 0 ends the wait: the pid when the leader was collected, or -1 when there is
  // nothing to collect.
  bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; },
                         std::chrono::milliseconds(5000));
  if (!ended) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

// Processes left by the throwaway user (a command that outlived its session).
void killProcessesOf(uid_t uid) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Process folders have purely numeric names; the other entries of /proc are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    struct stat st {};
    // The owner of a process folder is normally the user the process runs as. A process that ended
    // since the listing makes stat fail and is passed over.
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_uid == uid) {
      ::kill(std::stoi(name), SIGKILL);
    }
  }
}

}  // namespace

// An empty result means that the host can be built. Root is checked first, as no installed program
// makes up for it.
std::string TestHost::skipReason() {
  if (::geteuid() != 0) {
    return "test hosts need root (a throwaway user and a mount namespace); CI runs as root";
  }
  for (const char* program : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/ssh-agent",
                              "/usr/bin/unshare", "/usr/sbin/useradd"}) {
    if (::access(program, X_OK) != 0) {
      return std::string(program) + " is missing (scripts/bootstrap installs it)";
    }
  }
  return "";
}

TestHost::TestHost(TestHostOptions options) : options_(std::move(options)) {
  // The login user reaches its home and the stand-ins below this folder.
  ::chmod(folder().c_str(), 0755);
  // Chosen before anything is started: the known_hosts line, the sshd configuration and the client
  // options are all built from this address.
  address_ = freeLoopbackAddress(options_.port);
  passphrase_ = "pass-" + randomHex(12);
  password_ = "pw-" + randomHex(16);
  // A constructor that throws gets no destructor call, so the catch block undoes what was already
  // made and then passes the error on.
  try {
    makeDirs(tmp_.sub("keys"));
    makeDirs(tmp_.sub("sshd"));
    makeKey(tmp_.sub("sshd/ssh_host_ed25519_key"), "ed25519", "");
    if (options_.rsaHostKey) {
      makeKey(tmp_.sub("sshd/ssh_host_rsa_key"), "rsa", "");
    }
    // Four client keys follow: one without a passphrase, one with, one that createUser leaves out
    // of authorized_keys so that the host refuses it, and one that is offered through the agent.
    makeKey(keyPath(), "ed25519", "");
    makeKey(protectedKeyPath(), "ed25519", passphrase_);
    makeKey(unknownKeyPath(), "ed25519", "");
    makeKey(tmp_.sub("keys/id_agent"), "ed25519", "");
    createUser();
    prepareStandIns();
    prepareOverlays();
    // Needs the host key pair made above, whose public half goes into the line.
    writeText(knownHostsPath(), knownHostsLine() + "\n");
    startSshd();
    startAgent();
  } catch (...) {
    stop();
    throw;
  }
}

namespace {

// Accounts name the test process that added them, so that one left by a test
// killed before its clean-up is removed by the next test host.
const std::string kUserComment = "gorv test host of process ";

// Call it with the user database locked. It first collects the accounts and deletes them after
// endpwent, since userdel rewrites the very list that getpwent walks through.
void removeUsersOfEndedTests() {
  std::vector<std::pair<std::string, uid_t>> stale;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    std::string comment = entry->pw_gecos != nullptr ? entry->pw_gecos : "";
    // Both the name prefix and the comment must match, so that an account which merely looks
    // similar is left alone.
    if (std::string(entry->pw_name).rfind("gorvt", 0) != 0 || comment.rfind(kUserComment, 0) != 0) {
      continue;
    }
    // "gorv test host of process 4242" gives 4242; a comment without a number gives 0 and is
    // ignored below.
    pid_t owner = static_cast<pid_t>(std::atol(comment.c_str() + kUserComment.size()));
    // Signal 0 only asks whether the process exists. ESRCH alone proves that it is gone; any other
    // error counts as still running.
    if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
      stale.emplace_back(entry->pw_name, entry->pw_uid);
    }
  }
  ::endpwent();
  for (const auto& [name, uid] : stale) {
    // Processes first: once the account is deleted, its uid may be given to another user.
    killProcessesOf(uid);
    run("/usr/sbin/userdel", {"-f", name});
  }
}

// A file of /proc/<pid>, or what of it could be read: the process may end while
// it is read, and the read then fails (ESRCH) instead of ending the file.
std::string procFile(const fs::path& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return text;
  }
  char buffer[4096];
  ssize_t got = 0;
  // Reads until nothing more comes, because files in /proc do not report their real size.
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

// ssh-agent is set-group-ID, so the exec clears the parent-death signal: an
// agent whose test was killed is found as an orphan serving a test folder.
void stopOrphanedAgents() {
  // The kernel separates the arguments in cmdline with null bytes, hence the nulls in this prefix.
  static constexpr char kAgentArgs[] = "/usr/bin/ssh-agent\0-D\0-a\0";
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string args = procFile(entry.path() / "cmdline");
    // The explicit length keeps the embedded nulls, where a plain conversion would stop at the
    // first; the - 1 drops only the literal's own terminator. The folder name then limits the
    // match to agents of these tests.
    if (args.rfind(std::string(kAgentArgs, sizeof kAgentArgs - 1), 0) != 0 ||
        args.find("/gorv-test-") == std::string::npos) {
      continue;
    }
    // The command name may itself hold spaces or parentheses, so the search starts from the last
    // one: "812 (ssh-agent) S 1 ..." leaves "S 1 ...", which gives state S and parent 1.
    std::string line = procFile(entry.path() / "stat");
    // The parent pid is the second field after the command's closing parenthesis.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    // An agent whose test still runs has that test as its parent; parent 1 means that init took it
    // over.
    if (ppid == 1) {
      ::kill(std::stoi(name), SIGKILL);
    }
  }
}

}  // namespace

TestHost::~TestHost() {
  stop();
}

void TestHost::createUser() {
  std::string home = tmp_.sub("home");
  makeDirs(home + "/.ssh");
  // Three keys may log in. The unknown key is left out on purpose, for tests of a refused login.
  writeText(home + "/.ssh/authorized_keys", publicKey(keyPath() + ".pub") + "\n" +
                                                publicKey(protectedKeyPath() + ".pub") + "\n" +
                                                publicKey(tmp_.sub("keys/id_agent.pub")) + "\n");
  // The prefix is what removeUsersOfEndedTests looks for, so the two must change together.
  std::string name = "gorvt" + randomHex(10);
  {
    // One lock covers the clean-up, useradd and chpasswd, and goes at the end of the block.
    UserDatabaseLock lock;
    removeUsersOfEndedTests();
    stopOrphanedAgents();
    // -M makes no home, since the folder already exists in the temporary folder, and -U gives the
    // user a group of its own. The comment carries this process's pid for a later clean-up.
    must("/usr/sbin/useradd", {"-M", "-U", "-d", home, "-s", options_.loginShell, "-c",
                               kUserComment + std::to_string(::getpid()), name});
    // Set as soon as the account exists, so that stop() removes it even if chpasswd fails.
    user_ = name;
    // The password goes through standard input and so does not show up among the process
    // arguments.
    must("/usr/sbin/chpasswd", {}, name + ":" + password_ + "\n");
  }
  auto uid = run("/usr/bin/id", {"-u", name});
  uid_ = static_cast<uid_t>(std::stoul(uid.out));
  // The files were written as root; the login user must own them to work in its home.
  for (const auto& path : {home, home + "/.ssh", home + "/.ssh/authorized_keys"}) {
    chownPath(path, uid_);
  }
  for (const auto& [name, content] : options_.homeFiles) {
    writeText(home + "/" + name, content);
    chownPath(home + "/" + name, uid_);
  }
}

void TestHost::prepareStandIns() {
  std::string bin = tmp_.sub("bin");
  makeDirs(bin);
  makeDirs(tmp_.sub("standins/controls"));
  // Tools with a script of their own are copied first; the loop after this links the remaining
  // names to the generic one, so a specific script wins.
  for (const auto& entry : fs::directory_iterator(fixtureDir() + "/bin")) {
    fs::copy_file(entry.path(), bin + "/" + entry.path().filename().string());
  }
  for (const char* tool : kStandIns) {
    if (!fs::exists(bin + "/" + tool)) {
      // The link target is relative and so resolves inside the same bin folder.
      fs::create_symlink("standin", bin + "/" + tool);
    }
  }
  // The logs are created now and given to the login user because the folder stays root's: commands
  // run over SSH can write to these files but could not create them.
  for (const char* log : {"standins/calls.log", "standins/commands.log",
                          "standins/command_lines.log", "standins/argv.log"}) {
    writeText(tmp_.sub(log), "");
    chownPath(tmp_.sub(log), uid_);
  }
  ::chmod(tmp_.sub("standins").c_str(), 0755);
  ::chmod(tmp_.sub("standins/controls").c_str(), 0755);
}

// Fills the upper layers only; startSshd mounts them. upper and work lie side by side because an
// overlay needs both on the same file system.
void TestHost::prepareOverlays() {
  for (const auto& root : kOverlayRoots) {
    makeDirs(tmp_.sub(std::string("overlay/") + root.folder + "/upper"));
    makeDirs(tmp_.sub(std::string("overlay/") + root.folder + "/work"));
  }
  for (const char* path : kUserFolders) {
    std::string folder = hostPath(path);
    makeDirs(folder);
    chownPath(folder, uid_);
    // Opaque: the machine's own entries stay hidden.
    ::setxattr(folder.c_str(), "trusted.overlay.opaque", "y", 1, 0);
  }
  // Here the upper layer's own top folder changes hands, so the user can add keyrings while the
  // machine's stay visible.
  chownPath(hostPath("/usr/share/keyrings"), uid_);
  if (options_.os.empty()) {
    for (const char* marker : kDistributionMarkers) {
      std::string whiteout = hostPath(marker);
      makeDirs(fs::path(whiteout).parent_path());
      // A character device numbered 0/0 is how overlayfs marks a deleted file: inside the
      // namespace the marker is missing, while the machine keeps its own.
      if (::mknod(whiteout.c_str(), S_IFCHR | 0000, makedev(0, 0)) != 0) {
        throw std::runtime_error("test host: cannot hide " + std::string(marker));
      }
    }
    // Without a profile there is nothing to copy.
    return;
  }
  std::string profile = fixtureDir() + "/os/" + options_.os;
  if (!fs::is_directory(profile)) {
    throw std::runtime_error("test host: no operating-system profile " + profile);
  }
  for (const auto& entry : fs::directory_iterator(profile)) {
    // Each file of the profile lands directly in /etc under its own name and covers the machine's
    // file there.
    putFile("/etc/" + entry.path().filename().string(), readText(entry.path()));
  }
}

void TestHost::startSshd() {
  std::string config = tmp_.sub("sshd/sshd_config");
  // The default file set is not used; naming the keys here makes the host offer exactly those that
  // knownHostsLine can describe.
  std::string hostKeys = "HostKey " + tmp_.sub("sshd/ssh_host_ed25519_key") + "\n";
  if (options_.rsaHostKey) {
    hostKeys += "HostKey " + tmp_.sub("sshd/ssh_host_rsa_key") + "\n";
  }
  // AllowUsers admits the throwaway user alone, and StrictModes is off so that sshd does not judge
  // the owners and modes of the folders above a home in a temporary folder. SetEnv puts the
  // recording tools ahead of the real ones and tells them where to log. MaxSessions and
  // ForceCommand are written only when the options ask for them; otherwise sshd's defaults hold.
  writeText(
      config,
      "ListenAddress " + address_ + ":" + portText() + "\n" + hostKeys +
          "PidFile none\n"
          "UsePAM no\n"
          "StrictModes no\n"
          "PubkeyAuthentication yes\n"
          "PasswordAuthentication yes\n"
          "KbdInteractiveAuthentication no\n"
          "PermitRootLogin no\n"
          "AllowUsers " +
          user_ +
          "\n"
          "MaxStartups 100\n" +
          (options_.maxSessions > 0 ? "MaxSessions " + std::to_string(options_.maxSessions) + "\n"
                                    : "") +
          "LoginGraceTime 60\n"
          "SetEnv PATH=" +
          tmp_.sub("bin") +
          ":/usr/local/bin:/usr/bin:/bin"
          " STANDIN_LOG=" +
          tmp_.sub("standins/calls.log") + " STANDIN_CONTROLS=" + tmp_.sub("standins/controls") +
          " COMMAND_LOG=" + tmp_.sub("standins/commands.log") +
          " COMMAND_LINE_LOG=" + tmp_.sub("standins/command_lines.log") +
          " ARGV_LOG=" + tmp_.sub("standins/argv.log") + "\n" +
          (options_.recordCommands ? "ForceCommand " + tmp_.sub("bin/record-command") + "\n" : ""));
  // For /opt this adds "mount -t overlay overlay -o
  // lowerdir=/opt,upperdir=.../upper,workdir=.../work /opt && ". The && chain makes sure that sshd
  // does not start on the machine's real folders when a mount fails.
  std::string script;
  for (const auto& root : kOverlayRoots) {
    std::string base = tmp_.sub(std::string("overlay/") + root.folder);
    script += std::string("mount -t overlay overlay -o lowerdir=") + root.path +
              ",upperdir=" + base + "/upper,workdir=" + base + "/work " + root.path + " && ";
  }
  // sshd wants its privilege-separation folder; /run is the namespace's own.
  script +=
      "mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -m 0755 /run/sshd && "
      "exec /usr/sbin/sshd -D -e -f " +
      config;
  // Private propagation keeps the mounts from reaching the machine. unshare and the shell each
  // replace themselves by exec, so sshd_ is the pid of sshd itself, which bindFile relies on; -D
  // keeps it in the foreground and -e sends its messages to the log.
  sshd_ = spawn("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", "-c", script},
                sshdLog());
  int status = 0;
  bool exited = false;
  bool up = waitUntil(
      [&] {
        // Checking for an exit as well ends the wait at once when sshd rejects its configuration
        // or a mount fails, instead of after 15 seconds.
        exited = ::waitpid(sshd_, &status, WNOHANG) == sshd_;
        return exited || accepting(address_, options_.port);
      },
      std::chrono::milliseconds(15000));
  if (exited || !up) {
    if (exited) {
      // The process is already collected, so its pid may be reused; -1 keeps stop() from
      // signalling a stranger.
      sshd_ = -1;
    }
    throw std::runtime_error("test host: sshd did not start: " + readText(sshdLog()));
  }
}

void TestHost::startAgent() {
  // -D keeps the agent in the foreground, so that the pid from spawn stays the agent's.
  agent_ = spawn("/usr/bin/ssh-agent", {"-D", "-a", agentSocket()}, tmp_.sub("agent.log"));
  if (!waitUntil([&] { return acceptingLocal(agentSocket()); }, std::chrono::milliseconds(10000))) {
    throw std::runtime_error("test host: ssh-agent did not start");
  }
  // ssh-add finds the agent through SSH_AUTH_SOCK and fails if it is not listening yet, hence the
  // wait before it.
  must("/usr/bin/ssh-add", {"-q", tmp_.sub("keys/id_agent")}, "",
       {{"SSH_AUTH_SOCK", agentSocket()}});
}

// The order matters: sshd goes first so that no new session can start, then the agent, then what
// the user still runs, and the account last. Each field is reset once dealt with, so a second call
// does nothing.
void TestHost::stop() {
  stopGroup(sshd_);
  sshd_ = -1;
  stopGroup(agent_);
  agent_ = -1;
  if (!user_.empty()) {
    killProcessesOf(uid_);
    UserDatabaseLock lock;
    auto removed = run("/usr/sbin/userdel", {"-f", user_});
    if (removed.status != 0) {
      // Reported as a test failure and not thrown, because stop() also runs in the destructor.
      ADD_FAILURE() << "test host: userdel " << user_ << " failed: " << removed.err;
    }
    user_.clear();
  }
}

std::string TestHost::knownHostsName() const {
  if (options_.port == 22) {
    return address_;
  }
  return "[" + address_ + "]:" + portText();
}

std::string TestHost::keyPath() const {
  return tmp_.sub("keys/id_plain");
}
std::string TestHost::protectedKeyPath() const {
  return tmp_.sub("keys/id_protected");
}
std::string TestHost::unknownKeyPath() const {
  return tmp_.sub("keys/id_unknown");
}
std::string TestHost::agentSocket() const {
  return tmp_.sub("agent.sock");
}
// The home of the client side, which localEnv passes as HOME; the login user's home on the host is
// the separate "home" folder.
std::string TestHost::home() const {
  return tmp_.sub("local");
}
std::string TestHost::knownHostsPath() const {
  return home() + "/.ssh/known_hosts";
}
std::string TestHost::sshdLog() const {
  return tmp_.sub("sshd/sshd.log");
}

// keyType is part of the file name: "ed25519" is always there, "rsa" only when the host was built
// with rsaHostKey.
std::string TestHost::knownHostsLine(const std::string& keyType) const {
  return knownHostsName() + " " + publicKey(tmp_.sub("sshd/ssh_host_" + keyType + "_key.pub"));
}

// The right host name with a key the host does not have, as a client sees it when a host key has
// changed. The random suffix gives each call a new file, so it can be repeated.
std::string TestHost::foreignKnownHostsLine(const std::string& keyType) const {
  std::string path = tmp_.sub("keys/foreign_" + keyType + "_" + randomHex(6));
  makeKey(path, keyType, "");
  return knownHostsName() + " " + publicKey(path + ".pub");
}

// A method other than these three passes through with no credentials set, which leaves the agent
// to supply the key.
ssh::ClientOpts TestHost::clientOpts(const std::string& authMethod) const {
  ssh::ClientOpts opts;
  opts.Hostname = address_;
  opts.Port = portText();
  opts.AuthMethod = authMethod;
  opts.Username = user_;
  if (authMethod == "key") {
    opts.KeyPath = keyPath();
  } else if (authMethod == "protected_key") {
    opts.KeyPath = protectedKeyPath();
    opts.KeyPassword = passphrase_;
  } else if (authMethod == "password") {
    opts.Password = password_;
  }
  return opts;
}

std::map<std::string, std::string> TestHost::localEnv() const {
  return {{"HOME", home()}, {"SSH_AUTH_SOCK", agentSocket()}};
}

std::vector<std::string> TestHost::calls() const {
  std::vector<std::string> lines;
  std::istringstream log(readText(tmp_.sub("standins/calls.log")));
  for (std::string line; std::getline(log, line);) {
    lines.push_back(line);
  }
  return lines;
}

namespace {

// Splitting at null bytes keeps commands that contain line breaks whole. Text after the last null
// is not returned: "a", null, "b", null, "c" gives "a" and "b", so an entry still being written is
// left out.
std::vector<std::string> splitAtNul(const std::string& log) {
  std::vector<std::string> list;
  size_t start = 0;
  for (size_t end = log.find('\0'); end != std::string::npos; end = log.find('\0', start)) {
    list.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

}  // namespace

std::vector<std::string> TestHost::commands() const {
  return splitAtNul(readText(tmp_.sub("standins/commands.log")));
}

std::vector<std::string> TestHost::commandLines() const {
  return splitAtNul(readText(tmp_.sub("standins/command_lines.log")));
}

std::string TestHost::argumentLists() const {
  return readText(tmp_.sub("standins/argv.log"));
}

void TestHost::clearCalls() const {
  // Truncating keeps the file and its owner, so the login user can go on writing to it. The other
  // three logs are not touched.
  std::ofstream(tmp_.sub("standins/calls.log"), std::ios::trunc);
}

// Leaves three files for the tool to read, such as apt-get.install.out, .err and .status, or
// apt-get.out when no subcommand is given. Writing all three each time lets no part of an earlier
// answer remain.
void TestHost::answer(const std::string& tool, const StandInAnswer& answer,
                      const std::string& subcommand) const {
  std::string base =
      tmp_.sub("standins/controls/" + tool) + (subcommand.empty() ? "" : "." + subcommand);
  writeText(base + ".out", answer.out);
  writeText(base + ".err", answer.err);
  writeText(base + ".status", std::to_string(answer.status));
}

std::string TestHost::hostPath(const std::string& path) const {
  for (const auto& root : kOverlayRoots) {
    std::string prefix = root.path;
    // The added slash keeps "/etcetera" from matching "/etc". "/opt/quenmark/a" becomes
    // overlay/opt/upper/quenmark/a, and a root itself becomes its upper folder.
    if (path == prefix || path.rfind(prefix + "/", 0) == 0) {
      return tmp_.sub(std::string("overlay/") + root.folder + "/upper") +
             path.substr(prefix.size());
    }
  }
  throw std::runtime_error("test host: " + path + " is not below a path the host keeps apart");
}

// Only paths below an overlay root work, since hostPath throws for others; bindFile is the way to
// cover a file elsewhere. The mode is set outright so that the login user can read the file
// whatever the umask.
void TestHost::putFile(const std::string& path, const std::string& content) const {
  std::string target = hostPath(path);
  writeText(target, content);
  ::chmod(target.c_str(), 0644);
}

// Makes a normal repository with one commit on main and clones it bare. The name must be new for
// this host, because git refuses to clone into a folder that already has content.
std::string TestHost::bareRepository(const std::string& name) const {
  std::string seed = tmp_.sub("seeds/" + name);
  std::string bare = tmp_.sub("git/" + name + ".git");
  makeDirs(seed);
  makeDirs(tmp_.sub("git"));
  ::chmod(tmp_.sub("git").c_str(), 0755);
  writeText(seed + "/README", name + "\n");
  // HOME and GIT_CONFIG_NOSYSTEM keep the machine's git settings out, and the names are given
  // because a commit needs an author and a committer.
  std::map<std::string, std::string> env = {{"HOME", seed},
                                            {"GIT_CONFIG_NOSYSTEM", "1"},
                                            {"GIT_AUTHOR_NAME", "Test"},
                                            {"GIT_AUTHOR_EMAIL", "test@example.com"},
                                            {"GIT_COMMITTER_NAME", "Test"},
                                            {"GIT_COMMITTER_EMAIL", "test@example.com"}};
  must("/usr/bin/git", {"-C", seed, "init", "-q", "-b", "main"}, "", env);
  must("/usr/bin/git", {"-C", seed, "add", "README"}, "", env);
  must("/usr/bin/git", {"-C", seed, "commit", "-q", "-m", "first"}, "", env);
  must("/usr/bin/git", {"clone", "-q", "--bare", seed, bare}, "", env);
  for (const auto& entry : fs::recursive_directory_iterator(bare)) {
    chownPath(entry.path(), uid_);
  }
  // The recursive iterator does not visit the folder it starts from, so that one is done
  // separately. git refuses to work in a repository owned by somebody else, so the login user must
  // own it.
  chownPath(bare, uid_);
  return bare;
}

// Covers one file inside sshd's mount namespace, where the machine itself does not see it. path
// must already exist there, because a bind mount needs a target, and sshd must be running, as its
// pid leads to the namespace.
void TestHost::bindFile(const std::string& path, const std::string& content) const {
  makeDirs(tmp_.sub("bound"));
  ::chmod(tmp_.sub("bound").c_str(), 0755);
  // A random name gives each bound file a source of its own, so that a later call does not change
  // an earlier one.
  std::string source = tmp_.sub("bound/" + randomHex(12));
  writeText(source, content);
  ::chmod(source.c_str(), 0644);
  must("/usr/bin/nsenter",
       {"-t", std::to_string(sshd_), "-m", "--", "/bin/mount", "--bind", source, path});
}

}  // namespace gorv::test
