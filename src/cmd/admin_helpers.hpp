// The administration command family: constructors of the `admin` sub-commands
// and what they share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "context/context.hpp"
#include "shell/command.hpp"

namespace gorv::cmd {

std::unique_ptr<CommandNode> NewAdminConfigCommand(Context& context);
std::unique_ptr<CommandNode> NewAdminDeployCommand(Context& context);
std::unique_ptr<CommandNode> NewAdminSetupCommand(Context& context);
std::unique_ptr<CommandNode> NewAdminVerifyCommand(Context& context);
std::unique_ptr<CommandNode> NewAdminListStepsCommand(Context& context);
std::unique_ptr<CommandNode> NewAdminStatusCommand(Context& context);
std::unique_ptr<CommandNode> NewAdminReportCommand(Context& context);

// The deployment -d names, or "Deployment is not provided" / "Deployment does not exist".
Result<admin::config::Deployment*> namedDeployment(admin::config::AdminConfig& config,
                                                   const std::string& name);

// Whether the command (its path of names from "admin" down) may write the
// admin file; such commands hold the file's lock from loading to exit.
bool adminCommandWritesConfig(const std::vector<std::string>& path);

// The failure line of the deploy and verify menus when the terminal cannot be read.
inline constexpr const char* kReadFailed = "Failed while reading user input.";

// The editor's save (sorted form). Prints its error line (on `io`, or through
// the failure helpers) and returns status 1 for the command to end with when
// the path is unset or the write fails.
ExitStatus saveAdminConfig(IOStreams& io, const admin::config::AdminConfig& config);

// Once a save found the file changed by another program (and put this run's
// version beside it), prints the line that names both files and returns
// status 1 for the command to end with.
ExitStatus stopOnSaveConflict(IOStreams& io);

}  // namespace gorv::cmd
