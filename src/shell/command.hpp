// The command tree: commands with use lines, aliases, persistent and local
// flags, four run hooks, and generated help. Parsing is CLI11's; this layer
// adds what the program needs on top (hook order, flag inheritance, help).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace gorv {

class CommandNode;
class IOStreams;
using Args = std::vector<std::string>;
// What a hook ends with: nothing lets the command go on (to its next hook; after
// the last one it ends with status 0); a status ends the command there, the
// hooks after it left out (the hook has printed why).
using ExitStatus = std::optional<int>;
// A hook's error is printed by the caller of CommandRunner::Execute, and the
// command ends with status 1.
using Hook = std::function<Result<ExitStatus>(CommandNode&, const Args&)>;

struct FlagInfo {
  enum class Kind { Bool, Text, TextList };
  std::string name;
  std::string shorthand;
  std::string usage;
  std::string defaultText;
  Kind kind = Kind::Bool;
  bool persistent = false;
  bool hidden = false;
  void* target = nullptr;
  bool given = false;  // the flag appeared on the parsed command line
  // The only values a text flag takes; empty: any value.
  std::vector<std::string> choices;
};

class CommandNode {
 public:
  std::string use;
  std::string shortDesc;
  // Shown at the head of the help instead of the short description.
  std::string longDesc;
  // Example command lines, indented, shown under "Examples:" in the help.
  std::string example;
  std::vector<std::string> aliases;
  // When set, the parent's help lists the command and each alias under this
  // title, the aliases as commands of their own described by `aliasUsage`
  // ("{}" is the alias).
  std::string aliasGroup;
  std::string aliasUsage;
  // The help of the command invoked under one of its aliases, when the alias
  // is a command of its own (`help <alias>` shows it too); unset: HelpText.
  std::function<std::string(const std::string& alias)> aliasHelp;
  bool hidden = false;
  // All arguments after the command reach it unparsed, flags included.
  bool disableFlagParsing = false;

  Hook persistentPreRun;
  Hook preRun;
  Hook run;
  Hook persistentPostRun;

  std::string Name() const;
  // The name or alias the command was invoked by in this run.
  const std::string& CalledAs() const { return calledAs_; }
  CommandNode* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  CommandNode* AddCommand(std::unique_ptr<CommandNode> child);
  const std::vector<std::unique_ptr<CommandNode>>& Commands() const { return children_; }
  CommandNode* FindChild(const std::string& nameOrAlias) const;
  bool Runnable() const { return static_cast<bool>(run); }
  std::string CommandPath() const;

  void BoolFlag(bool& target, std::string name, std::string shorthand, std::string usage,
                bool persistent = false);
  void TextFlag(std::string& target, std::string name, std::string shorthand,
                std::string defaultValue, std::string usage, bool persistent = false);
  void TextListFlag(std::vector<std::string>& target, std::string name, std::string shorthand,
                    std::string usage);

  // This command's own flags (local and persistent).
  std::vector<FlagInfo>& Flags() { return flags_; }
  FlagInfo* OwnFlag(const std::string& name);
  // Restricts an own text flag to a fixed set of values.
  void SetChoices(const std::string& name, std::vector<std::string> choices);
  // Own flags first, then persistent flags of the ancestors.
  const FlagInfo* LookupFlag(const std::string& name) const;
  // Whether the flag was given on the command line of this run.
  bool Changed(const std::string& name) const;

  // Cobra-like usage text; printed by help.
  std::string HelpText() const;

 private:
  friend class CommandRunner;
  std::string usageText() const;

  std::string name_;
  std::string calledAs_;
  CommandNode* parent_ = nullptr;
  std::vector<std::unique_ptr<CommandNode>> children_;
  std::vector<FlagInfo> flags_;
};

// Parses a command line against the tree and runs the invoked command with its
// hooks; help asked for (or of a command that does not run) is printed on `io`.
class CommandRunner {
 public:
  CommandRunner(CommandNode& root, IOStreams& io) : root_(root), io_(io) {}
  // The exit status the command ended with, or an error for unknown commands,
  // bad flags, or a hook that returned one.
  Result<int> Execute(const std::vector<std::string>& argv);

 private:
  CommandNode& root_;
  IOStreams& io_;
};

// `help [command]`: prints the command's help on `io`.
std::unique_ptr<CommandNode> NewHelpCommand(CommandNode& root, IOStreams& io);

// The flags that help lists, by name; hidden ones left out.
std::vector<const FlagInfo*> sortedVisible(std::vector<const FlagInfo*> flags);

// The flag a command-line token ("-r", "--state", "--state=open") names for
// the command: its own flags and its ancestors' persistent ones; nullptr if none.
const FlagInfo* findByToken(const CommandNode& node, const std::string& token);
// Whether the flag token takes the next token as its value.
bool takesNextToken(const CommandNode& node, const std::string& token);

// The candidate a mistyped word most likely meant (two edits at most, or a
// word it begins); empty when none is close.
std::string suggestionFor(const std::string& typed, const std::vector<std::string>& candidates);

}  // namespace gorv
