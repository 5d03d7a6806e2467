// The SSH client of the deployment and verification steps: one connection to
// one server, one session per command. libssh is loaded on the first connect.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

struct ssh_session_struct;

namespace gorv::ssh {

// Connecting and authenticating must finish within this (a build setting);
// commands on an established connection have no limit.
inline constexpr std::chrono::seconds kConnectTimeLimit{GORV_SSH_CONNECT_TIME_LIMIT};

// Asks the user for a password, showing the given message, and hands back the
// typed text. A failure counts as a refused answer: the login goes on without it.
using AskPassword = std::function<Result<std::string>(const std::string& message)>;

struct ClientOpts {
  std::string Hostname;
  std::string Port;        // as configured
  std::string AuthMethod;  // "agent", "key", "protected_key", "password"; anything else: none
  std::string Username;    // empty: the local login name
  std::string KeyPath;
  std::string KeyPassword;
  std::string Password;
  bool SkipHostKeyVerification = false;
  std::chrono::milliseconds ConnectTimeLimit = kConnectTimeLimit;
  // Where a typed password comes from when the server asks for one. Empty: the
  // password is never asked (work running in parallel, tests); "agent" then
  // offers the agent's keys only.
  AskPassword askPassword;
};

// Whether SSH_AUTH_SOCK names an agent that answers: without one, "agent"
// logins fall back to a typed password.
bool agentAnswers();

// What a remote command left: its merged output lines, and its failure if any
// (the output is kept on failure too; callers read it).
struct RunResult {
  std::string output;
  Result<void> outcome;

  bool ok() const { return outcome.has_value(); }
  const Error& error() const { return outcome.error(); }
};

// Every command reaches the server framed on the session's standard input,
// behind a fixed command line that starts bash whatever the login shell is:
// no process list of the server shows a command (nor the secrets in it), and
// a command is run only when it arrived whole. The first line of the frame
// and its last carry a random nonce; when the login shell's start-up files
// took some of standard input, or the frame was cut, the command is not run.
// The command runs in a process group of its own and the programs it starts
// find their standard input at its end. The session's standard input stays
// open while the command runs: its end (sent when the user stops the run,
// or a closed channel or lost connection) stops the command's processes.
struct FramedCommand {
  std::string commandLine;
  std::string input;
};
FramedCommand frameCommand(std::string_view command, std::string_view nonce);

// The failures of the frame itself, told apart from the command's own by the
// line the fixed command line prints last.
inline constexpr std::string_view kFrameCutLine = "gorv: the command arrived cut";
inline constexpr std::string_view kNoBashLine = "gorv: bash is not installed";

class Client {
 public:
  explicit Client(ClientOpts opts);
  virtual ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOpts& opts() const { return opts_; }
  // "Hostname:Port", without brackets.
  std::string address() const;

  Result<void> Connect();
  virtual Result<void> Close();

  RunResult Run(std::string_view command) { return Run(command, {}, false); }
  // Secrets are masked in every record; hideOutput keeps the lines out of the
  // log (they are still returned). The command is sent framed (frameCommand).
  virtual RunResult Run(std::string_view command, const std::vector<std::string>& secrets,
                        bool hideOutput);

  // Starts a command that keeps running beside the commands run after it
  // (one that holds a lock on the server), framed as Run sends it, and
  // returns once it printed `readyLine`; every line before is handed to
  // `onLine`. It runs until Release, Close or the end of the connection.
  // Fails when it ends first, or when the user stops the wait.
  virtual Result<void> Hold(std::string_view command, std::string_view readyLine,
                            const std::function<void(std::string_view line)>& onLine);
  // Stops the held command and waits a little for its end.
  virtual void Release();

 private:
  struct HeldCommand;
  ClientOpts opts_;
  ssh_session_struct* sshClient_ = nullptr;
  std::unique_ptr<HeldCommand> held_;
};

// Makes a client from connection settings, logs where it connects and connects.
Result<std::unique_ptr<Client>> NewConnectedSSHClient(ClientOpts opts);

}  // namespace gorv::ssh
