// The --jobs option of sync, each and the git commands.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/helpers.hpp"
#include "context/context.hpp"
#include "shell/command.hpp"

namespace gorv::cmd {

inline constexpr const char* kJobsUsage =
    "Repositories worked on at once (0: one per core; default: persistent.jobs, else 8); output "
    "stays in manifest order";

inline constexpr const char* kExitCodeUsage =
    "End with status 1 when any repository failed (default: persistent.exit_code)";

// The number of workers a --jobs value asks for; a value that is not a whole
// number of at least 0 prints one line and returns status 1 for the command to
// end with (on `io`). `items` names what is worked on at once.
OrExit<unsigned> jobsOrStop(IOStreams& io, std::string_view value,
                            std::string_view items = "repositories");

// The workers of a command: the --jobs value given, else the configuration's
// persistent.jobs, else `fallback`. A bad value stops the command as above.
OrExit<unsigned> jobsFor(const std::optional<std::string>& given, const Context& context,
                         unsigned fallback);

// gorv's own options at the front of a pass-through command's arguments.
struct OwnOptions {
  // The last --jobs value given, if any.
  std::optional<std::string> jobs;
  bool exitCode = false;
};

// Takes leading -j N, -jN, --jobs N, --jobs=N and --exit-code off `args`, for
// the commands that pass their arguments on unparsed; a "--" right after them
// (or alone in front) is dropped too: it ends gorv's part, so git's own -j
// or --exit-code can follow it.
OwnOptions takeOwnOptions(Args& args);

// With --exit-code (or persistent.exit_code): status 1 and how many failed
// when any of `total` repositories did. Status 0 otherwise.
ExitStatus failedRepositoriesStatus(IOStreams& io, bool exitCode, size_t failed, size_t total);
// Whether --exit-code was given or the configuration asks for it.
bool exitCodeWanted(bool given, const Context& context);

// Whether the arguments of a pass-through command (each, the git commands)
// ask for gorv's help with -h or --help: for each as its first word, for a
// git command anywhere before a "--". gorv's -j comes first either way; a
// "--" ends gorv's part, so git's own help is reached after one.
bool asksPassThroughHelp(const CommandNode& command, const Args& args);

// For a parallel run over the context's repositories: for each, the one
// before it that shares its git folder (linked worktrees of one clone), or
// itself. git locks that folder's files, so those never run at once.
std::function<size_t(size_t)> sharedGitDirOrder(const Context& context);

// After a repository's failure line in a parallel run: says why a prompt was
// refused, when one was and the item is not run again at the terminal. Inside
// a worker's job `io` is the worker's streams (context.IO() there).
void printPromptHint(IOStreams& io);

// The end of a parallel run stopped by `signal` whose workers could not all
// be joined (exec::OrderedRun::abandonWorkers): the process ends at once with
// 128 + the signal, the status of an interrupted run, without unwinding the
// stack those workers still use.
[[noreturn]] void abandonStuckWorkers(int signal);

}  // namespace gorv::cmd
