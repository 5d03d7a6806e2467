#include "ssh/client.hpp"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <variant>

#include "crypto/crypto.hpp"
#include "exec/os.hpp"
#include "shell/color.hpp"
#include "shell/logger.hpp"
#include "ssh/command_output.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/libssh_api.hpp"
#include "util/ansi.hpp"
#include "util/files.hpp"
#include "util/interrupt.hpp"
#include "util/port.hpp"
#include "util/strings.hpp"

namespace gorv::ssh {

namespace {

// The status with which the fixed command line ends when the frame did not
// arrive whole or bash is missing (the last line of the output says which).
constexpr int kFrameFailureStatus = 254;

// After TERM, the stopped command's processes get this long before KILL.
constexpr int kStopGraceSeconds = 5;

// A nonce for one command's frame.
Result<std::string> frameNonce() {
  auto bytes = crypto::randomBytes(16);
  if (!bytes) {
    return fail(bytes.error());
  }
  std::string hex;
  for (unsigned char c : *bytes) {
    hex += fmt::format("{:02x}", c);
  }
  return hex;
}

// The frame's own failure, when the output's last line names one.
std::optional<Error> frameFailure(const std::string& output, const std::string& host) {
  std::string last = util::trim(output);
  last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
  if (last == kFrameCutLine) {
    return Error{fmt::format(
        "the login shell's start-up files read standard input on {}; the step was not run", host)};
  }
  if (last == kNoBashLine) {
    return Error{fmt::format("bash is not installed on {}; the step was not run", host)};
  }
  return std::nullopt;
}

using Clock = std::chrono::steady_clock;

struct KeyDeleter {
  void operator()(ssh_key key) const {
    if (auto api = libsshApi()) {
      (*api)->keyFree(key);
    }
  }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyDeleter>;

// The authentication methods, tried in order.
struct PublicKeyMethod {
  KeyPtr key;
};
struct AgentMethod {
  std::string socket;
};
struct PasswordMethod {
  std::string password;
};
struct InteractivePasswordMethod {};
using AuthMethod =
    std::variant<PublicKeyMethod, AgentMethod, PasswordMethod, InteractivePasswordMethod>;

struct SshClientConfig {
  std::string user;
  std::vector<AuthMethod> methods;
  bool checkHostKey = false;
  std::string knownHostsPath;
  std::string hostKeyAlgorithms;  // empty: the library's defaults
  AskPassword askPassword;        // set when the methods hold the password prompt
  // Why "agent" had no key to offer, when it had none: said with a refusal.
  std::string agentTrouble;
};

std::string systemError(std::string_view what, std::string_view subject, int err) {
  return fmt::format("{} {}: {}", what, subject, std::strerror(err));
}

Result<KeyPtr> readPrivateKey(const LibsshApi& api, const std::string& path,
                              const char* passphrase) {
  auto content = util::readFile(path);
  if (!content) {
    logger::Errorf("Failed to read private key: {}\n", content.error());
    return fail(content.error());
  }
  ssh_key key = nullptr;
  if (api.importPrivateKey(content->c_str(), passphrase, nullptr, nullptr, &key) != SSH_OK) {
    if (passphrase == nullptr) {
      Error error{fmt::format("{}: not a private key without pass phrase", path)};
      logger::Errorf("Failed to parse private key: {}\n", error);
      return fail(error);
    }
    Error error{fmt::format("{}: not a private key, or the pass phrase is wrong", path)};
    logger::Errorf("Failed to parse protected private key: {}\n", error);
    return fail(error);
  }
  return KeyPtr(key);
}

// Why the agent socket does not answer (an errno value), or 0 when it does.
int agentSocketError(const char* socketPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else if (std::strlen(socketPath) >= sizeof address.sun_path) {
    err = ENAMETOOLONG;
  } else {
    std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      err = errno;
    }
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return err;
}

// The agent's methods when its socket answers; the password prompt alone
// otherwise, and why in `trouble`.
std::vector<AuthMethod> agentMethods(std::string& trouble) {
  std::vector<AuthMethod> methods;
  const char* socketPath = std::getenv("SSH_AUTH_SOCK");
  if (socketPath == nullptr || util::trim(socketPath).empty()) {
    logger::Error("SSH_AUTH_SOCK not set or blank");
    trouble = "SSH_AUTH_SOCK is not set: no SSH agent runs for this session.";
    methods.emplace_back(InteractivePasswordMethod{});
    return methods;
  }
  if (int err = agentSocketError(socketPath); err != 0) {
    logger::Errorf("Failed to open SSH_AUTH_SOCK: {}\n", systemError("dial unix", socketPath, err));
    logger::Error("Failed to use ssh agent. Falling back to password strategy.");
    trouble = fmt::format("The SSH agent at SSH_AUTH_SOCK ({}) does not answer.",
                          util::printable(socketPath));
    methods.emplace_back(InteractivePasswordMethod{});
    return methods;
  }
  trouble = "The SSH agent holds no key this server accepts (see ssh-add -l).";
  methods.emplace_back(AgentMethod{socketPath});
  methods.emplace_back(InteractivePasswordMethod{});
  return methods;
}

std::string localUserName() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  logger::Error(fmt::format("user: unknown userid {}", ::geteuid()));
  return "";
}

// Bounds every blocking call of the library by what is left of the deadline.
bool setTimeLimit(const LibsshApi& api, ssh_session session, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) {
    return false;
  }
  long seconds = static_cast<long>(left.count() / 1000000);
  long micros = static_cast<long>(left.count() % 1000000);
  api.optionsSet(session, SSH_OPTIONS_TIMEOUT, &seconds);
  api.optionsSet(session, SSH_OPTIONS_TIMEOUT_USEC, &micros);
  return true;
}

std::string keyFingerprint(const LibsshApi& api, ssh_session session) {
  ssh_key key = nullptr;
  if (api.serverPublicKey(session, &key) != SSH_OK) {
    return "";
  }
  std::string described = api.keyTypeName(api.keyType(key));
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (api.publicKeyHash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
    if (char* text = api.fingerprintHash(SSH_PUBLICKEY_HASH_SHA256, hash, length)) {
      described += " ";
      described += text;
      api.freeChars(text);
    }
    api.cleanHash(&hash);
  }
  api.keyFree(key);
  return described;
}

Result<void> checkHostKey(const LibsshApi& api, ssh_session session, const ClientOpts& opts,
                          const SshClientConfig& config) {
  std::string name = knownHostsName(opts.Hostname, opts.Port);
  switch (api.isKnownServer(session)) {
    case SSH_KNOWN_HOSTS_OK:
      return {};
    case SSH_KNOWN_HOSTS_CHANGED:
      return failf("knownhosts: key mismatch: the key of {} ({}) is not the one recorded in {}",
                   name, keyFingerprint(api, session), config.knownHostsPath);
    case SSH_KNOWN_HOSTS_OTHER:
      return failf("knownhosts: key mismatch: {} presented a {} key, {} records another type", name,
                   keyFingerprint(api, session), config.knownHostsPath);
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      return failf("knownhosts: key is unknown: {} ({}) is not recorded in {}", name,
                   keyFingerprint(api, session), config.knownHostsPath);
    default:
      return failf("knownhosts: {}", api.getError(session));
  }
}

Result<void> authenticate(const LibsshApi& api, ssh_session session, SshClientConfig& config,
                          const std::string& hostname, Clock::time_point& deadline) {
  std::vector<std::string> attempted{"none"};
  int answer = api.authNone(session, nullptr);
  auto allowed = [&] { return api.authList(session, nullptr); };
  for (auto& method : config.methods) {
    if (answer == SSH_AUTH_SUCCESS) {
      return {};
    }
    if (answer == SSH_AUTH_ERROR) {
      return failf("ssh: {}", api.getError(session));
    }
    if (!setTimeLimit(api, session, deadline)) {
      break;
    }
    bool publicKey = std::holds_alternative<PublicKeyMethod>(method) ||
                     std::holds_alternative<AgentMethod>(method);
    int needed = publicKey ? SSH_AUTH_METHOD_PUBLICKEY : SSH_AUTH_METHOD_PASSWORD;
    if ((allowed() & needed) == 0) {
      continue;
    }
    std::string kind = publicKey ? "publickey" : "password";
    if (!util::contains(attempted, kind)) {
      attempted.push_back(kind);
    }
    if (auto* key = std::get_if<PublicKeyMethod>(&method)) {
      answer = api.authPublicKey(session, nullptr, key->key.get());
    } else if (auto* agent = std::get_if<AgentMethod>(&method)) {
      api.optionsSet(session, SSH_OPTIONS_IDENTITY_AGENT, agent->socket.c_str());
      answer = api.authAgent(session, nullptr);
    } else if (auto* password = std::get_if<PasswordMethod>(&method)) {
      answer = api.authPassword(session, nullptr, password->password.c_str());
    } else {
      // The user's typing does not count against the time limit.
      auto asked = Clock::now();
      // Several servers may ask in one run: the prompt says whose password it wants.
      auto typed = config.askPassword(
          fmt::format("Password for {}", util::printable(config.user + "@" + hostname)));
      deadline += Clock::now() - asked;
      if (!typed && typed.error().is(ErrorKind::Interrupted)) {
        // The user stopped: no other method is tried.
        return fail(typed.error());
      }
      if (!typed) {
        logger::Error(typed.error());
        continue;
      }
      if (!setTimeLimit(api, session, deadline)) {
        break;
      }
      answer = api.authPassword(session, nullptr, typed->c_str());
    }
  }
  if (answer == SSH_AUTH_SUCCESS) {
    return {};
  }
  if (answer == SSH_AUTH_ERROR) {
    return failf("ssh: {}", api.getError(session));
  }
  Error refused{
      fmt::format("ssh: unable to authenticate as {}, attempted methods [{}], no supported methods "
                  "remain",
                  config.user, util::join(attempted, " "))};
  refused.hint = config.agentTrouble;
  return fail(std::move(refused));
}

struct SessionDeleter {
  const LibsshApi* api;
  void operator()(ssh_session session) const {
    api->disconnect(session);
    api->freeSession(session);
  }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionDeleter>;

Result<SessionPtr> dial(const LibsshApi& api, const ClientOpts& opts, SshClientConfig& config,
                        const std::string& address) {
  if (opts.Port.empty()) {
    return failf("dial tcp {}: missing port in address", address);
  }
  // libssh would take "22abc" for 22 and wrap 65558 round to 22.
  if (!util::isPort(opts.Port)) {
    return failf("dial tcp {}: invalid port \"{}\": a port is a number from 1 to 65535", address,
                 opts.Port);
  }
  SessionPtr session(api.newSession(), SessionDeleter{&api});
  if (!session) {
    return fail("ssh: out of memory");
  }
  ssh_session s = session.get();
  // libssh's strict host-key switch stays on: turned off, its known-hosts
  // check accepts any key.
  int off = 0;
  bool set = api.optionsSet(s, SSH_OPTIONS_PROCESS_CONFIG, &off) == SSH_OK &&
             api.optionsSet(s, SSH_OPTIONS_HOST, opts.Hostname.c_str()) == SSH_OK &&
             api.optionsSet(s, SSH_OPTIONS_PORT_STR, opts.Port.c_str()) == SSH_OK &&
             api.optionsSet(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK;
  if (set && !config.user.empty()) {
    set = api.optionsSet(s, SSH_OPTIONS_USER, config.user.c_str()) == SSH_OK;
  }
  if (set && config.checkHostKey) {
    set = api.optionsSet(s, SSH_OPTIONS_KNOWNHOSTS, config.knownHostsPath.c_str()) == SSH_OK;
    if (set && !config.hostKeyAlgorithms.empty()) {
      set = api.optionsSet(s, SSH_OPTIONS_HOSTKEYS, config.hostKeyAlgorithms.c_str()) == SSH_OK;
    }
  }
  if (!set) {
    return failf("dial tcp {}: {}", address, api.getError(s));
  }
  auto limit = opts.ConnectTimeLimit;
  Clock::time_point deadline = Clock::now() + limit;
  auto timedOut = [&] {
    Error error{fmt::format("dial tcp {}: no SSH connection within {} ms", address, limit.count())};
    error.kind = ErrorKind::Timeout;
    return fail(error);
  };
  // libssh counts its limit in whole milliseconds from a moment after ours.
  auto expired = [&] { return Clock::now() + std::chrono::milliseconds(50) >= deadline; };
  setTimeLimit(api, s, deadline);
  if (api.connect(s) != SSH_OK) {
    if (expired()) {
      return timedOut();
    }
    return failf("dial tcp {}: {}", address, api.getError(s));
  }
  if (config.checkHostKey) {
    if (auto checked = checkHostKey(api, s, opts, config); !checked) {
      return fail(checked.error());
    }
  }
  if (auto authenticated = authenticate(api, s, config, opts.Hostname, deadline); !authenticated) {
    if (expired()) {
      return timedOut();
    }
    return fail(authenticated.error());
  }
  // Opening a session for a command gets the whole limit again; the command
  // itself runs without one.
  setTimeLimit(api, s, Clock::now() + limit);
  return session;
}

}  // namespace

// Named, not anonymous: a held command (a member of Client) keeps these.
namespace command_channel {

// Collects one command's streams and end through the channel's callbacks,
// which libssh calls in the order the packets arrive.
struct RunState {
  explicit RunState(CommandOutput output) : output(std::move(output)) {}
  CommandOutput output;
  bool hasStatus = false;
  int status = 0;
  std::string signal;
  bool closed = false;
};

struct ChannelDeleter {
  const LibsshApi* api;
  void operator()(ssh_channel channel) const {
    if (api->channelIsClosed(channel) == 0) {
      api->channelClose(channel);
    }
    api->channelFree(channel);
  }
};

using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelDeleter>;

}  // namespace command_channel

namespace {

using command_channel::ChannelDeleter;
using command_channel::ChannelPtr;
using command_channel::RunState;

int onData(ssh_session, ssh_channel, void* data, uint32_t length, int isStderr, void* userdata) {
  auto* state = static_cast<RunState*>(userdata);
  state->output.add(isStderr ? CommandOutput::Stream::Stderr : CommandOutput::Stream::Stdout,
                    std::string_view(static_cast<const char*>(data), length));
  return static_cast<int>(length);
}

void onExitStatus(ssh_session, ssh_channel, int status, void* userdata) {
  auto* state = static_cast<RunState*>(userdata);
  state->hasStatus = true;
  state->status = status;
}

void onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                  void* userdata) {
  static_cast<RunState*>(userdata)->signal = signal != nullptr ? signal : "?";
}

void onClose(ssh_session, ssh_channel, void* userdata) {
  static_cast<RunState*>(userdata)->closed = true;
}

struct StartFailure {
  Error error;
  bool opening = false;  // no session could be opened
};

// Opens a session whose callbacks fill `state`, starts the fixed command line
// in it and sends the framed command. Its standard input stays open.
tl::expected<ChannelPtr, StartFailure> startFramed(const LibsshApi& api, ssh_session session,
                                                   std::string_view command, RunState& state,
                                                   ssh_channel_callbacks_struct& callbacks) {
  callbacks.userdata = &state;
  callbacks.channel_data_function = onData;
  callbacks.channel_exit_status_function = onExitStatus;
  callbacks.channel_exit_signal_function = onExitSignal;
  callbacks.channel_close_function = onClose;
  ssh_callbacks_init(&callbacks);
  auto sshError = [&] { return Error{fmt::format("ssh: {}", api.getError(session))}; };
  ChannelPtr channel(api.channelNew(session), ChannelDeleter{&api});
  if (!channel || api.channelOpenSession(channel.get()) != SSH_OK) {
    return tl::unexpected(StartFailure{sshError(), true});
  }
  api.setChannelCallbacks(channel.get(), &callbacks);
  auto nonce = frameNonce();
  if (!nonce) {
    return tl::unexpected(StartFailure{nonce.error()});
  }
  FramedCommand framed = frameCommand(command, *nonce);
  if (api.channelRequestExec(channel.get(), framed.commandLine.c_str()) != SSH_OK) {
    return tl::unexpected(StartFailure{sshError()});
  }
  if (api.channelWrite(channel.get(), framed.input.data(),
                       static_cast<uint32_t>(framed.input.size())) !=
      static_cast<int>(framed.input.size())) {
    return tl::unexpected(StartFailure{sshError()});
  }
  return channel;
}

}  // namespace

// A command kept running beside the others of the connection (Hold).
struct Client::HeldCommand {
  explicit HeldCommand(const LibsshApi& api)
      : state(CommandOutput({}, false)), channel(nullptr, ChannelDeleter{&api}) {}
  RunState state;
  ssh_channel_callbacks_struct callbacks{};
  ChannelPtr channel;
};

Client::Client(ClientOpts opts) : opts_(std::move(opts)) {}

Client::~Client() {
  // A channel goes before its session.
  held_.reset();
  if (sshClient_ != nullptr) {
    SessionDeleter{*libsshApi()}(sshClient_);
  }
}

std::string Client::address() const {
  return opts_.Hostname + ":" + opts_.Port;
}

FramedCommand frameCommand(std::string_view command, std::string_view nonce) {
  // The login shell only starts bash (any POSIX shell reads this line); bash
  // reads no start-up file of its own (--norc also stops the ~/.bashrc that
  // bash reads when sshd starts it) and takes the frame from standard input:
  // a first line with the nonce and the size of the command, the command,
  // and a last line with the nonce.
  //
  // The command then runs in a process group of its own with its standard
  // input at its end, while the frame's reader waits for it or for the end of
  // its own standard input, whichever comes first: the client keeps that
  // open while it waits, so its end (the client stopped the command, closed
  // the channel, or the connection was lost) stops the command's processes,
  // TERM first and KILL a few seconds later (from a process of its own that
  // outlives the reader). `command -p`: never a function or stand-in.
  // Inside single quotes: no single quote below.
  static constexpr std::string_view kReader =
      "IFS= read -r __gorv_line; "
      "case $__gorv_line in \"gorv-frame-begin-$1 \"[0-9]*) ;; "
      "*) echo \"{cut}\" >&2; exit {cutStatus};; esac; "
      "__gorv_size=${{__gorv_line##* }}; "
      "case $__gorv_size in *[!0-9]*) echo \"{cut}\" >&2; exit {cutStatus};; esac; "
      "__gorv_script=$(head -c \"$__gorv_size\"; printf x); __gorv_script=${{__gorv_script%x}}; "
      "if ! IFS= read -r __gorv_line || [ \"$__gorv_line\" != \"gorv-frame-end-$1\" ]; then "
      "echo \"{cut}\" >&2; exit {cutStatus}; fi; "
      "unset __gorv_line __gorv_size; set --; "
      "exec 3<&0; set -m; "
      "{{ set +m; exec 3<&-; eval \"$__gorv_script\"; }} </dev/null & "
      "__gorv_pid=$!; set +m; "
      "{{ while IFS= read -r __gorv_line; do :; done; "
      "kill -TERM -- \"-$__gorv_pid\"; "
      "{{ command -p sleep {grace}; kill -KILL -- \"-$__gorv_pid\"; }} & "
      "}} <&3 >/dev/null 2>&1 & "
      "__gorv_watch=$!; exec 3<&-; "
      "wait \"$__gorv_pid\"; __gorv_status=$?; "
      "kill \"$__gorv_watch\" 2>/dev/null; exit \"$__gorv_status\"";
  std::string reader =
      fmt::format(kReader, fmt::arg("cut", kFrameCutLine),
                  fmt::arg("cutStatus", kFrameFailureStatus), fmt::arg("grace", kStopGraceSeconds));
  FramedCommand framed;
  framed.commandLine = fmt::format(
      "if command -v bash >/dev/null 2>&1; then exec bash --norc --noprofile -c '{}' bash {}; "
      "else echo \"{}\" >&2; exit {}; fi",
      reader, nonce, kNoBashLine, kFrameFailureStatus);
  framed.input = fmt::format("gorv-frame-begin-{} {}\n{}\ngorv-frame-end-{}\n", nonce,
                             command.size() + 1, command, nonce);
  return framed;
}

bool agentAnswers() {
  const char* socketPath = std::getenv("SSH_AUTH_SOCK");
  return socketPath != nullptr && !util::trim(socketPath).empty() &&
         agentSocketError(socketPath) == 0;
}

Result<void> Client::Connect() {
  auto api = libsshApi();
  // The client configuration: methods, host-key check, user name.
  auto config = [&]() -> Result<SshClientConfig> {
    if (!api) {
      return fail(api.error());
    }
    SshClientConfig c;
    if (opts_.AuthMethod == "key" || opts_.AuthMethod == "protected_key") {
      bool protectedKey = opts_.AuthMethod == "protected_key";
      auto key =
          readPrivateKey(**api, opts_.KeyPath, protectedKey ? opts_.KeyPassword.c_str() : nullptr);
      if (!key) {
        return fail(key.error());
      }
      c.methods.emplace_back(PublicKeyMethod{std::move(*key)});
    } else if (opts_.AuthMethod == "password") {
      c.methods.emplace_back(PasswordMethod{opts_.Password});
    } else if (opts_.AuthMethod == "agent") {
      c.methods = agentMethods(c.agentTrouble);
    }
    if (!opts_.askPassword) {
      std::erase_if(c.methods, [](const AuthMethod& method) {
        return std::holds_alternative<InteractivePasswordMethod>(method);
      });
    }
    c.askPassword = opts_.askPassword;
    if (!opts_.SkipHostKeyVerification) {
      c.checkHostKey = true;
      auto home = exec::HomeDir();
      if (!home) {
        return fail(home.error());
      }
      c.knownHostsPath = util::joinPath(*home, ".ssh/known_hosts");
      // A missing file records no host: the key is then unknown, as with an empty one.
      auto knownHosts = util::readFile(c.knownHostsPath);
      if (!knownHosts && knownHosts.error().is(ErrorKind::NotFound)) {
        knownHosts = std::string();
      }
      if (!knownHosts) {
        logger::Errorf("Failed to create hostkeycallback function: {}\n", knownHosts.error());
        return fail(knownHosts.error());
      }
      c.hostKeyAlgorithms = hostKeyAlgorithms(
          recordedKeyTypes(*knownHosts, knownHostsName(opts_.Hostname, opts_.Port)));
    }
    c.user = opts_.Username.empty() ? localUserName() : opts_.Username;
    return c;
  }();
  if (!config) {
    logger::Error("Failed to initialize ssh client config.");
    return fail(config.error());
  }
  auto session = dial(**api, opts_, *config, address());
  if (!session) {
    logger::Errorf("Failed to establish ssh connection: {}\n", session.error());
    return fail(session.error());
  }
  held_.reset();
  if (sshClient_ != nullptr) {
    SessionDeleter{*api}(sshClient_);
  }
  sshClient_ = session->release();
  return {};
}

Result<void> Client::Close() {
  if (sshClient_ == nullptr) {
    Error error{"ssh: the connection is not open"};
    logger::Errorf("Failed to close ssh connection: {}\n", error);
    return fail(error);
  }
  held_.reset();
  SessionDeleter{*libsshApi()}(sshClient_);
  sshClient_ = nullptr;
  return {};
}

RunResult Client::Run(std::string_view command, const std::vector<std::string>& secrets,
                      bool hideOutput) {
  auto failRun = [&](RunResult result, Error error) {
    logger::Errorf("Failed to run {}: {}\n", maskSecrets(command, secrets),
                   maskSecrets(error.message, secrets));
    result.outcome = fail(std::move(error));
    return result;
  };
  if (sshClient_ == nullptr) {
    Error error{"ssh: the connection is not open"};
    logger::Errorf("Failed to open ssh session: {}\n", error);
    return {"", fail(error)};
  }
  const LibsshApi& api = **libsshApi();
  // The callbacks and what they fill outlive the channel (declared first).
  RunState state(CommandOutput(secrets, hideOutput));
  ssh_channel_callbacks_struct callbacks{};
  auto channel = startFramed(api, sshClient_, command, state, callbacks);
  if (!channel) {
    if (channel.error().opening) {
      logger::Errorf("Failed to open ssh session: {}\n", channel.error().error);
      return {"", fail(channel.error().error)};
    }
    return failRun({}, channel.error().error);
  }
  // The command's standard input stays open: its end tells the server to
  // stop the command (frameCommand).

  // No time limit: the loop wakes up only to notice a lost connection or a
  // stop asked for by the user. That stop ends the command on the server too,
  // and the loop waits a little for its end, so that what it started is gone
  // when Run returns.
  std::string lost;
  bool interrupted = false;
  Clock::time_point stopBy{};
  ssh_event event = api.eventNew();
  api.eventAddSession(event, sshClient_);
  while (!state.closed && api.channelIsClosed(channel->get()) == 0) {
    if (!interrupted && util::interruptRequested() != 0) {
      interrupted = true;
      api.channelSendEof(channel->get());
      stopBy = Clock::now() + std::chrono::seconds(kStopGraceSeconds + 2);
    }
    if (interrupted && Clock::now() >= stopBy) {
      break;
    }
    int polled = api.eventPoll(event, 200);
    // The signal that asks for the stop may cut a poll short.
    if (polled == SSH_ERROR && !interrupted && util::interruptRequested() != 0) {
      continue;
    }
    if (polled == SSH_ERROR || api.isConnected(sshClient_) == 0) {
      lost = api.getError(sshClient_);
      break;
    }
  }
  bool stopped = state.closed || api.channelIsClosed(channel->get()) != 0;
  api.eventRemoveSession(event, sshClient_);
  api.eventFree(event);
  state.output.finish();

  RunResult result{state.output.text(), {}};
  if (interrupted) {
    // Not ErrorKind::Interrupted, which stands for a stop at a question: the
    // step was running and ends as failed.
    return failRun(std::move(result),
                   Error{stopped ? "interrupted; the command on the server was stopped"
                                 : fmt::format("interrupted; the command on the server did not "
                                               "end within {} s of being stopped",
                                               kStopGraceSeconds + 2)});
  }
  if (!state.signal.empty()) {
    return failRun(std::move(result), Error{"Process exited with signal " + state.signal});
  }
  if (state.hasStatus && state.status == kFrameFailureStatus) {
    if (auto failure = frameFailure(result.output, opts_.Hostname)) {
      return failRun(std::move(result), std::move(*failure));
    }
  }
  if (state.hasStatus && state.status != 0) {
    return failRun(std::move(result),
                   Error{fmt::format("Process exited with status {}", state.status)});
  }
  if (!state.hasStatus) {
    std::string why = lost.empty() ? "" : ": " + lost;
    return failRun(std::move(result),
                   Error{"ssh: remote command exited without exit status or exit signal" + why});
  }
  return result;
}

Result<void> Client::Hold(std::string_view command, std::string_view readyLine,
                          const std::function<void(std::string_view line)>& onLine) {
  Release();
  auto failHold = [&](Error error) -> Result<void> {
    logger::Errorf("Failed to run {}: {}\n", command, error.message);
    return fail(std::move(error));
  };
  if (sshClient_ == nullptr) {
    return failHold(Error{"ssh: the connection is not open"});
  }
  const LibsshApi& api = **libsshApi();
  auto held = std::make_unique<HeldCommand>(api);
  auto channel = startFramed(api, sshClient_, command, held->state, held->callbacks);
  if (!channel) {
    return failHold(channel.error().error);
  }
  held->channel = std::move(*channel);
  RunState& state = held->state;
  size_t seen = 0;
  bool ready = false;
  bool interrupted = false;
  std::string lost;
  ssh_event event = api.eventNew();
  api.eventAddSession(event, sshClient_);
  for (;;) {
    const std::string& text = state.output.text();
    for (size_t end; !ready && (end = text.find('\n', seen)) != std::string::npos;) {
      std::string_view line(text.data() + seen, end - seen);
      seen = end + 1;
      ready = line == readyLine;
      if (!ready && onLine) {
        onLine(line);
      }
    }
    if (ready || state.closed || api.channelIsClosed(held->channel.get()) != 0) {
      break;
    }
    if (util::interruptRequested() != 0) {
      interrupted = true;
      api.channelSendEof(held->channel.get());
      break;
    }
    int polled = api.eventPoll(event, 200);
    if (polled == SSH_ERROR && util::interruptRequested() != 0) {
      continue;
    }
    if (polled == SSH_ERROR || api.isConnected(sshClient_) == 0) {
      lost = api.getError(sshClient_);
      break;
    }
  }
  api.eventRemoveSession(event, sshClient_);
  api.eventFree(event);
  if (ready) {
    held_ = std::move(held);
    return {};
  }
  state.output.finish();
  if (interrupted) {
    return failHold(Error{"interrupted"});
  }
  std::string last = util::trim(state.output.text());
  last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
  if (!lost.empty()) {
    return failHold(Error{"ssh: " + lost});
  }
  if (!state.signal.empty()) {
    return failHold(Error{"Process exited with signal " + state.signal});
  }
  Error ended{fmt::format("Process exited with status {}", state.status)};
  ended.hint = util::printable(last);
  return failHold(std::move(ended));
}

void Client::Release() {
  if (!held_) {
    return;
  }
  const LibsshApi& api = **libsshApi();
  ssh_channel channel = held_->channel.get();
  if (sshClient_ != nullptr && api.channelIsClosed(channel) == 0) {
    // The end of its standard input stops it; its end is awaited, so that
    // what it held is free when this returns.
    api.channelSendEof(channel);
    auto until = Clock::now() + std::chrono::seconds(kStopGraceSeconds + 2);
    ssh_event event = api.eventNew();
    api.eventAddSession(event, sshClient_);
    while (!held_->state.closed && api.channelIsClosed(channel) == 0 && Clock::now() < until) {
      if (api.eventPoll(event, 200) == SSH_ERROR || api.isConnected(sshClient_) == 0) {
        break;
      }
    }
    api.eventRemoveSession(event, sshClient_);
    api.eventFree(event);
  }
  held_.reset();
}

Result<std::unique_ptr<Client>> NewConnectedSSHClient(ClientOpts opts) {
  auto client = std::make_unique<Client>(std::move(opts));
  logger::Debugf("Connecting to {} as {}\n", color::HB(client->address()),
                 color::HB(client->opts().Username));
  if (auto connected = client->Connect(); !connected) {
    logger::Error("Failed to connect.");
    return fail(connected.error());
  }
  return client;
}

}  // namespace gorv::ssh
