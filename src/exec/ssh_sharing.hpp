// One OpenSSH master connection per server for the git programs of a run:
// the connection, its authentication (a pass phrase, a password, a host key
// question) happen once, in the foreground, and every git that reaches that
// server afterwards opens a session on the master instead of a connection.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gorv::exec {

// What git hands to ssh for a remote: the destination as the URL writes it
// ([user@]host) and the port when the URL gives one.
struct SshRemote {
  std::string destination;
  std::string port;
};

// The ssh part of a git remote URL (ssh://, git+ssh://, ssh+git:// or the
// scp-like [user@]host:path); none for every other kind of remote.
std::optional<SshRemote> sshRemoteOf(std::string_view url);

// The values `ssh -G` prints, one "key value" a line, by key.
std::optional<std::string> sshOption(std::string_view printed, std::string_view key);

struct SshSharingServiceOpts {
  // Off: nothing is opened and the environment stays as it is.
  bool Enabled = true;
  // The remotes the run reaches; only those over ssh count.
  std::vector<std::string> Urls;
  // The folders of existing clones: one whose own configuration names an ssh
  // command keeps it, so no git of the run is given another.
  std::vector<std::string> Clones;
};

// Opens the masters, gives the programs started afterwards GIT_SSH_COMMAND
// (the master's socket, never a master of their own), and closes everything
// again: at Close(), in the destructor, and when SIGINT, SIGTERM or SIGHUP
// ends the process meanwhile. It leaves ssh alone when the user already
// chose how git runs it (GIT_SSH_COMMAND, GIT_SSH, core.sshCommand) or their
// ssh configuration multiplexes a server of the run already. A master that
// cannot be opened is no error: git then connects on its own, as without.
class SshSharingService {
 public:
  explicit SshSharingService(SshSharingServiceOpts opts);
  ~SshSharingService();
  SshSharingService(const SshSharingService&) = delete;
  SshSharingService& operator=(const SshSharingService&) = delete;

  // Opens one master per server, one after the other, at the terminal. The
  // signal that stopped it (everything opened is closed again), else 0.
  int Open();
  // Closes the masters, removes their folder and restores the environment.
  void Close();

  // The masters open now.
  size_t Masters() const { return masters_.size(); }

 private:
  struct Master {
    std::string name;  // user@host:port, as ssh resolved it
    std::vector<SshRemote> remotes;
    std::string log;
    pid_t pid = -1;
  };

  bool userChoseSsh() const;
  void setForGit(const std::string& name, const std::string& value);
  void closeMasters();

  SshSharingServiceOpts opts_;
  std::string folder_;
  std::vector<Master> masters_;
  // GIT_SSH_COMMAND and GIT_SSH_VARIANT as they were before Open().
  std::vector<std::pair<std::string, std::optional<std::string>>> previousEnv_;
};

// The first argument with which git runs gorv as its ssh while the masters
// are open: the session then goes to its server's master, within the number
// of sessions that master allows.
inline constexpr const char* kSshSessionArgument = "__ssh-session";

// gorv as git's ssh: `args` are the socket folder, then the arguments git
// gives ssh. Returns ssh's exit status.
int runSshSession(const std::vector<std::string>& args);

// How a refused session shows in ssh's output: the session then went over a
// connection of its own, so the line is dropped and the refusal remembered.
class SessionRefusalFilter {
 public:
  // What of `bytes` to pass on; refused() tells whether a refusal was seen.
  std::string Feed(std::string_view bytes);
  // What is still held back at the end of the output.
  std::string Finish();
  bool Refused() const { return refused_; }

 private:
  std::string pending_;
  bool atLineStart_ = true;
  bool refused_ = false;
};

// For a process that must end at once, without unwinding (stuck workers):
// stops the masters still open and removes their folder. Async-signal-safe.
void endSharedSshBeforeExit();

}  // namespace gorv::exec
