/*
 * Opens SSH connections from a server's configuration. clientOptsFromServer only copies settings
 * and leaves the password callback unset; NewConnectedSSHClientFromServer adds
 * terminalPasswordPrompt's callback before it connects. That callback relies on util's interrupt
 * request: one Ctrl-C at a question makes later questions fail at once.
 */
#include "admin/config/ssh_connect.hpp"

#include <csignal>
#include <variant>

#include "forms/prompt.hpp"
#include "util/interrupt.hpp"

namespace gorv::admin::config {

ssh::ClientOpts clientOptsFromServer(const Server& server) {
  ssh::ClientOpts opts;
  opts.Hostname = server.Hostname;
  if (const auto& ssh = server.SshConfig) {
    opts.Port = ssh->Port;
    opts.AuthMethod = ssh->AuthMethod;
    opts.Username = ssh->Username;
    opts.KeyPath = ssh->KeyPath;
    opts.KeyPassword = ssh->KeyPassword;
    opts.Password = ssh->Password;
    opts.SkipHostKeyVerification = ssh->SkipHostKeyVerification;
  }
  return opts;
}

ssh::AskPassword terminalPasswordPrompt() {
  return [](const std::string& message) -> Result<std::string> {
    // Once the user stopped the run, no server asks again.
    if (util::interruptRequested() != 0) {
      return fail(interruptedError());
    }
    auto typed = forms::askOne(forms::Password(message));
    if (!typed) {
      // Ctrl-C at the question stops the run as Ctrl-C during a step does.
      if (typed.error().is(ErrorKind::Interrupted)) {
        util::requestInterrupt(SIGINT);
      }
      return fail(typed.error());
    }
    // An answer held as another type than a string counts as an empty password, not as an error.
    const auto* text = std::get_if<std::string>(&*typed);
    return text != nullptr ? *text : std::string();
  };
}

Result<std::unique_ptr<ssh::Client>> NewConnectedSSHClientFromServer(const Server& server) {
  ssh::ClientOpts opts = clientOptsFromServer(server);
  opts.askPassword = terminalPasswordPrompt();
  return ssh::NewConnectedSSHClient(std::move(opts));
}

}  // namespace gorv::admin::config
