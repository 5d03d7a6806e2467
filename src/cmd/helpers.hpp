// Guards and hook helpers shared by the command families.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/context.hpp"
#include "shell/command.hpp"
#include "util/json.hpp"

namespace gorv::cmd {

// Wraps the command's persistent hooks so that all pre-run hooks on the path
// run from the root down and all post-run hooks from the command up.
std::unique_ptr<CommandNode> TraverseRunHooks(std::unique_ptr<CommandNode> command);

// A value, or the exit status the command ends with (its failure printed).
template <class T>
using OrExit = tl::expected<T, int>;

// The one way a command prints the failure that ends it: the failure line,
// then the lines that help on (the error's hint, when there is one) as
// notices. Returns status 1 for the command to end with. Each function that
// prints takes the streams to print on.
int printFailure(IOStreams& io, const Error& failure);
// The same for a failure line caused by `cause`: the line under it is the
// server's own reason when `cause` is one, every secret masked (see
// withServerReason), and nothing otherwise. Printed on the context's streams.
int printFailure(std::string line, const Error& cause, const Context& context,
                 const std::vector<std::string>& moreSecrets = {});

// Prints the error line; returns status 1 for the command to end with.
int stop(IOStreams& io, std::string_view message);

// The status of a command the user stopped with Ctrl-C at a question.
inline constexpr int kInterruptedStatus = 130;
// After a question failed: status 130 with nothing printed when the user
// pressed Ctrl-C (the question has ended its line), else `failure` and 1.
int stopAsking(IOStreams& io, const Error& error, std::string_view failure);

// Each guard returns nothing when it holds, or prints its line (on the
// context's streams) and returns status 1 for the command to end with.
ExitStatus requireSession(Context& context);
ExitStatus requireLocalContext(Context& context);
ExitStatus requireSetup(Context& context);
// Says once, before anything runs, that `program` (git) cannot be started.
ExitStatus requireGit(Context& context, const std::string& program = "git");
ExitStatus requireAdminSetup(Context& context);
// The instance must authenticate its users against a Mave Server (asks the server).
ExitStatus requireZeltaGit(Context& context);
ExitStatus checkIfAlreadySetUp(IOStreams& io, const std::string& filePath);
// The instance URL as the user gave it, without trailing slashes; for one that
// carries credentials, prints one error line and returns nothing (the command
// ends with status 1).
std::optional<std::string> instanceUrlOrStop(IOStreams& io, std::string_view typed);

// The failure `message`, carrying as the line printed under it the server's
// own reason for refusing when `cause` is one (printable text with every
// secret masked), followed, when it refused the stored session's key, by what
// to run for a new one; no such line for other errors.
Error withServerReason(std::string message, const Error& cause, const Context& context,
                       const std::vector<std::string>& moreSecrets = {});

std::vector<std::string> fullCmd(const CommandNode& command);
std::string fullCmdName(const CommandNode& command);
void hideDefaultHelpFlag(CommandNode& command);

// Prints one JSON document (indented, with a line end) on standard output:
// what --json prints.
void printJson(IOStreams& io, const util::OrderedJson& document);

// A command registered before its family is built: it prints its help.
std::unique_ptr<CommandNode> NewPendingCommand(IOStreams& io, std::string use,
                                               std::string shortDesc,
                                               std::vector<std::string> aliases = {});

}  // namespace gorv::cmd
