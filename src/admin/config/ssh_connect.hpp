// SSH connections to the servers of the administration configuration.
#pragma once

#include <memory>

#include "admin/config/admin_config.hpp"
#include "ssh/client.hpp"
#include "util/result.hpp"

namespace gorv::admin::config {

// The connection settings of a server: its host name and its SSH settings
// (a server without SSH settings has none: no port, no method). No password
// is asked.
ssh::ClientOpts clientOptsFromServer(const Server& server);

// Asks a password at the terminal with the prompt toolkit, typed text hidden.
// Ctrl-C at it asks the run to stop (util::requestInterrupt) and fails with an
// Interrupted error; after a stop was asked for it fails so at once.
ssh::AskPassword terminalPasswordPrompt();

// Connects to a server with its settings; a password the login falls back to
// is asked at the terminal.
Result<std::unique_ptr<ssh::Client>> NewConnectedSSHClientFromServer(const Server& server);

}  // namespace gorv::admin::config
