// A test host: a real OpenSSH server of its own on a loopback address, in its
// own mount namespace, with a throwaway login user and recording stand-ins for
// the server tools that deployment steps call.
//
// What the host sees of this machine's files differs in the paths that steps
// read and edit: /etc, /opt, /usr/bin and /usr/share/keyrings are overlays
// whose changes land in the host's folder (see `hostPath`), /etc/os-release
// comes from tests/fixtures/test_host/os/<profile>/, and the folders that steps
// write (/etc/elasticsearch, /etc/apt/sources.list.d, /etc/yum.repos.d, the
// keyring folders, /opt/quenmark) start empty and belong to the login user.
//
// Commands sent to the host run through the login user's shell (bash unless
// the options name another) with
// PATH beginning with the stand-ins; every stand-in appends its call to a log
// (`calls`). Everything goes with the object: sshd and the agent are stopped,
// the user is removed, the folder is deleted (kept when the test failed).
// Needs root; `skipReason` says why a machine cannot run it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "ssh/client.hpp"
#include "support/process.hpp"

namespace gorv::test {

struct TestHostOptions {
  // A folder of tests/fixtures/test_host/os ("ubuntu-24.04", "rocky-9.4",
  // "debian-12") whose files replace those of /etc; empty: nothing tells the
  // distribution (no /etc/os-release, /etc/lsb-release, /etc/debian_version,
  // lsb_release).
  std::string os = "ubuntu-24.04";
  int port = 22;
  // Also give the host an RSA host key (it always has an ed25519 one).
  bool rsaHostKey = false;
  // Keep every command text the host receives (`commands`, `commandLines`):
  // sshd runs each through a forced command that records it and hands it to
  // bash.
  bool recordCommands = false;
  // sshd's MaxSessions (sessions on one connection); 0: sshd's default.
  int maxSessions = 0;
  // The login user's shell, and files put in its home before the first login
  // (a name such as ".bashrc", and the content).
  std::string loginShell = "/bin/bash";
  std::map<std::string, std::string> homeFiles;
};

// A stand-in's answer: printed texts and exit status.
struct StandInAnswer {
  std::string out;
  std::string err;
  int status = 0;
};

class TestHost {
 public:
  // Empty when this process can start test hosts; otherwise why not.
  static std::string skipReason();

  explicit TestHost(TestHostOptions options = {});
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  const std::string& address() const { return address_; }  // 127.a.b.c
  int port() const { return options_.port; }
  std::string portText() const { return std::to_string(options_.port); }
  // The name under which known_hosts records the host ("[addr]:port" off port 22).
  std::string knownHostsName() const;

  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  std::string keyPath() const;           // authorised, no pass phrase
  std::string protectedKeyPath() const;  // authorised, pass phrase below
  const std::string& keyPassphrase() const { return passphrase_; }
  std::string unknownKeyPath() const;  // a key the host does not know
  std::string agentSocket() const;     // an ssh-agent holding an authorised key

  // The local side: a HOME whose .ssh/known_hosts records the host's ed25519 key.
  std::string home() const;
  std::string knownHostsPath() const;
  // One known_hosts line for the host's key of a type ("ed25519", "rsa").
  std::string knownHostsLine(const std::string& keyType = "ed25519") const;
  // A line for the same name with a freshly made key of the type.
  std::string foreignKnownHostsLine(const std::string& keyType = "ed25519") const;

  // Settings for the client with a method, everything else filled in.
  ssh::ClientOpts clientOpts(const std::string& authMethod) const;
  // The environment for a program that acts as the local user: HOME, and
  // SSH_AUTH_SOCK of the agent.
  std::map<std::string, std::string> localEnv() const;

  // The stand-in calls so far, one line each: tool and arguments.
  std::vector<std::string> calls() const;
  // The commands received so far as they ran: the command line as sent, or
  // the command that followed it on standard input (recordCommands only).
  std::vector<std::string> commands() const;
  // The command lines received so far, exactly as sent (recordCommands only).
  std::vector<std::string> commandLines() const;
  // The argument lists of every stand-in process and of its parent (stand-ins
  // include recording wrappers of sed and curl), NUL-separated, one
  // line feed after each list.
  std::string argumentLists() const;
  void clearCalls() const;
  // Makes a stand-in answer every call, or the calls whose first argument is `subcommand`.
  void answer(const std::string& tool, const StandInAnswer& answer,
              const std::string& subcommand = "") const;

  // Where a file the host sees under /etc, /opt, /usr/bin or /usr/share/keyrings
  // is kept when the host has written or been given it.
  std::string hostPath(const std::string& path) const;
  // Puts a file on the host (readable by the login user).
  void putFile(const std::string& path, const std::string& content) const;
  // Shows `content` at `path` (any file, /proc/meminfo too) to the host's
  // sessions from now on, through a bind mount in the host's namespace.
  void bindFile(const std::string& path, const std::string& content) const;

  // A bare git repository the login user serves over SSH, holding one
  // commit on "main" (a file "README" with the repository's name); its path.
  std::string bareRepository(const std::string& name) const;

  const std::string& folder() const { return tmp_.path(); }
  // sshd's own log, for failure messages.
  std::string sshdLog() const;

 private:
  void createUser();
  void prepareOverlays();
  void prepareStandIns();
  void startSshd();
  void startAgent();
  void stop();

  TestHostOptions options_;
  TempDir tmp_;
  std::string address_;
  std::string user_;
  std::string password_;
  std::string passphrase_;
  uid_t uid_ = 0;
  pid_t sshd_ = -1;
  pid_t agent_ = -1;
};

// Skips the test with the reason when test hosts cannot run here.
#define SKIP_UNLESS_TEST_HOST()                                          \
  do {                                                                   \
    if (auto why = ::gorv::test::TestHost::skipReason(); !why.empty()) { \
      GTEST_SKIP() << why;                                               \
    }                                                                    \
  } while (0)

}  // namespace gorv::test
