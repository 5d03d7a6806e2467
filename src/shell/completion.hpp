// Shell completion from the command tree: the words that may follow a partly
// typed command line, and the small scripts with which bash, zsh and fish ask
// the program for them on every completion.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/command.hpp"

namespace gorv {

// Values for a flag beyond its fixed set (repository names, for instance).
using FlagValueSource =
    std::function<std::vector<std::string>(const CommandNode& command, const FlagInfo& flag)>;

// The words that may stand at the last position of `words` (the words after
// the program's name, the last one being typed, possibly empty): command
// names and aliases, flags, or the values of the flag before it; only those
// that begin with the typed word. Nothing after a command that takes its
// arguments unparsed.
std::vector<std::string> completionCandidates(const CommandNode& root,
                                              const std::vector<std::string>& words,
                                              const FlagValueSource& values);

// The completion script of a shell ("bash", "zsh" or "fish") for `program`;
// nullopt for any other shell. The script calls `program <callback> <words>`.
std::optional<std::string> completionScript(const std::string& shell, const std::string& program,
                                            const std::string& callback);

}  // namespace gorv
