/*
 * Runs a command line against a tree of CommandNode objects and writes its help. Execute walks the
 * words to find the command, builds CLI11 parsers for the nodes on that path, and lets them store
 * flag values through the flags' target pointers. Then it answers help and version, checks fixed
 * choices and runs the hooks. The variables behind the flags must therefore outlive the run. The
 * walk happens before parsing and skips flag values by its own rules, so a new kind of flag has to
 * be handled both there and in the parser set-up.
 */
#include "shell/command.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>

#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "util/strings.hpp"

namespace gorv {

namespace {

// Without a space, find gives npos and substr returns the whole text; "help [command]" gives
// "help".
std::string firstWord(const std::string& use) {
  return use.substr(0, use.find(' '));
}

// A lone "-" is an ordinary word. "--" passes this test too, so Execute looks for it first.
bool isFlagToken(const std::string& token) {
  return token.size() > 1 && token[0] == '-';
}

// Counts the insertions, deletions and replacements that turn one word into the other, keeping a
// single row of the table: row[j] is the distance from the part of a read so far to the first j
// bytes of b. "stats" and "status" are 1 apart.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      // At this point row[j] still belongs to the previous row and row[j - 1] to the current one;
      // diagonal holds the previous row's j - 1 entry, which has already been overwritten.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "or a, b or c" style list for messages and help.
std::string choiceList(const std::vector<std::string>& choices) {
  std::string out;
  for (size_t i = 0; i < choices.size(); ++i) {
    out += i == 0 ? "" : (i + 1 == choices.size() ? " or " : ", ");
    out += choices[i];
  }
  return out;
}

// Control characters of a typed word would drive the terminal; show them escaped.
std::string printable(const std::string& text) {
  std::string out;
  // Read as unsigned, so that the bytes of UTF-8 characters do not turn negative and fall under
  // the 0x20 test. An escape byte comes out as \x1b.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// Returns an empty string when nothing is close enough. The prefix test respects case, while the
// distance ignores it.
std::string suggestionFor(const std::string& typed, const std::vector<std::string>& candidates) {
  // As command frameworks do: a word it begins, else a near miss (two edits at most).
  if (typed.size() >= 2) {
    for (const auto& candidate : candidates) {
      if (util::startsWith(candidate, typed)) {
        return candidate;
      }
    }
  }
  std::string best;
  // One more than the allowed two edits: the strict comparison below accepts 0 to 2, and on a tie
  // the earlier candidate stays.
  size_t bestDistance = 3;
  for (const auto& candidate : candidates) {
    size_t distance = editDistance(util::toLower(typed), util::toLower(candidate));
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::string CommandNode::Name() const {
  return firstWord(use);
}

// Takes ownership of the child. The returned pointer stays valid when more children are added,
// since the list holds pointers and not the nodes themselves.
CommandNode* CommandNode::AddCommand(std::unique_ptr<CommandNode> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

// When two children share a word, the one added first is found.
CommandNode* CommandNode::FindChild(const std::string& nameOrAlias) const {
  for (const auto& child : children_) {
    if (child->Name() == nameOrAlias || util::contains(child->aliases, nameOrAlias)) {
      return child.get();
    }
  }
  return nullptr;
}

// Climbs to the root by recursion, so the names come out root first, separated by spaces.
std::string CommandNode::CommandPath() const {
  return parent_ == nullptr ? Name() : parent_->CommandPath() + " " + Name();
}

void CommandNode::BoolFlag(bool& target, std::string name, std::string shorthand, std::string usage,
                           bool persistent) {
  // The target's present value is the default, so it must be set before this call. The values are
  // passed by position and must keep the order in which FlagInfo takes them.
  flags_.push_back({std::move(name), std::move(shorthand), std::move(usage), target ? "true" : "",
                    FlagInfo::Kind::Bool, persistent, false, &target, false});
}

void CommandNode::TextFlag(std::string& target, std::string name, std::string shorthand,
                           std::string defaultValue, std::string usage, bool persistent) {
  // Must come before the push_back, which moves defaultValue away.
  target = defaultValue;
  flags_.push_back({std::move(name), std::move(shorthand), std::move(usage),
                    std::move(defaultValue), FlagInfo::Kind::Text, persistent, false, &target,
                    false});
}

// Unlike TextFlag, this leaves the target as it is, and the help shows no default for it.
void CommandNode::TextListFlag(std::vector<std::string>& target, std::string name,
                               std::string shorthand, std::string usage) {
  flags_.push_back({std::move(name), std::move(shorthand), std::move(usage), "",
                    FlagInfo::Kind::TextList, false, false, &target, false});
}

// Call it after the flag was added: a name that is not among this node's own flags changes
// nothing. checkChoices enforces the set for Text flags.
void CommandNode::SetChoices(const std::string& name, std::vector<std::string> choices) {
  if (FlagInfo* flag = OwnFlag(name); flag != nullptr) {
    flag->choices = std::move(choices);
  }
}

FlagInfo* CommandNode::OwnFlag(const std::string& name) {
  for (auto& flag : flags_) {
    if (flag.name == name) {
      return &flag;
    }
  }
  return nullptr;
}

const FlagInfo* CommandNode::LookupFlag(const std::string& name) const {
  for (const CommandNode* node = this; node != nullptr; node = node->parent_) {
    for (const auto& flag : node->flags_) {
      // The node's own flags all count, but an ancestor's flag is seen only when it is persistent.
      // The search goes upwards, so the nearest flag of a name wins.
      if (flag.name == name && (node == this || flag.persistent)) {
        return &flag;
      }
    }
  }
  return nullptr;
}

// Meaningful only after parsing, which sets given; an unknown name answers false.
bool CommandNode::Changed(const std::string& name) const {
  const FlagInfo* flag = LookupFlag(name);
  return flag != nullptr && flag->given;
}

namespace {

std::string flagUsages(const std::vector<const FlagInfo*>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const FlagInfo* flag : flags) {
    // The six spaces take the place of "  -x, ", so long names line up with or without a
    // shorthand.
    std::string left = flag->shorthand.empty() ? "      --" + flag->name
                                               : "  -" + flag->shorthand + ", --" + flag->name;
    if (flag->kind == FlagInfo::Kind::Text) {
      left += " string";
    } else if (flag->kind == FlagInfo::Kind::TextList) {
      left += " strings";
    }
    std::string right = flag->usage;
    // Usages that already name every value keep their own wording.
    bool listed = std::all_of(flag->choices.begin(), flag->choices.end(),
                              [&](const auto& c) { return right.find(c) != std::string::npos; });
    // Without choices, all_of is true for the empty list and nothing is added.
    if (!listed) {
      right += ": " + choiceList(flag->choices);
    }
    if (flag->kind == FlagInfo::Kind::Text && !flag->defaultText.empty()) {
      right += " (default \"" + flag->defaultText + "\")";
    }
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (auto& [left, right] : lines) {
    // Padding waits for this second pass because the widest left part is known only after the
    // first. That widest one gets three spaces.
    out += left + std::string(width - left.size() + 3, ' ') + right + "\n";
  }
  return out;
}

}  // namespace

// Works on its own copy of the pointer list, so the nodes keep their flags in the order of
// declaration.
std::vector<const FlagInfo*> sortedVisible(std::vector<const FlagInfo*> flags) {
  flags.erase(std::remove_if(flags.begin(), flags.end(), [](auto* f) { return f->hidden; }),
              flags.end());
  std::sort(flags.begin(), flags.end(), [](auto* a, auto* b) { return a->name < b->name; });
  return flags;
}

// Each section brings its own leading line breaks and leaves none at its end; the single final
// line break is added on return. A new section must do the same to keep the spacing even.
std::string CommandNode::usageText() const {
  std::vector<const CommandNode*> visible;
  for (const auto& child : children_) {
    if (!child->hidden) {
      visible.push_back(child.get());
    }
  }
  std::sort(visible.begin(), visible.end(), [](auto* a, auto* b) { return a->Name() < b->Name(); });

  std::vector<const FlagInfo*> local;
  for (const auto& flag : flags_) {
    local.push_back(&flag);
  }
  local = sortedVisible(local);
  std::vector<const FlagInfo*> inherited;
  for (const CommandNode* node = parent_; node != nullptr; node = node->parent_) {
    for (const auto& flag : node->flags_) {
      if (flag.persistent) {
        inherited.push_back(&flag);
      }
    }
  }
  inherited = sortedVisible(inherited);

  std::string out = "Usage:";
  // Only the parent's path is needed, because use begins with the command's own name.
  std::string parentPath = parent_ == nullptr ? "" : parent_->CommandPath() + " ";
  if (Runnable()) {
    out += "\n  " + parentPath + use;
    if (!local.empty() || !inherited.empty()) {
      out += " [flags]";
    }
  }
  if (!visible.empty()) {
    out += "\n  " + CommandPath() + " [command]";
  }
  if (!aliases.empty()) {
    out += "\n\nAliases:\n  " + Name() + ", " + util::join(aliases, ", ");
  }
  if (!example.empty()) {
    out += "\n\nExamples:\n" + example;
    // The loop needs no test for empty text, since out starts with "Usage:".
    while (out.back() == '\n') {
      out.pop_back();
    }
  }
  if (!visible.empty()) {
    size_t width = 11;
    for (auto* child : visible) {
      width = std::max(width, child->Name().size());
    }
    out += "\n\nAvailable Commands:";
    for (auto* child : visible) {
      // The longest name gets one space and shorter ones are filled up to the same column: with
      // width 11, a name of 4 letters is followed by 8 spaces.
      out += "\n  " + child->Name() + std::string(width - child->Name().size() + 1, ' ') +
             child->shortDesc;
    }
  }
  // Commands reached through another's aliases (git's), in a group of their own.
  for (const auto& child : children_) {
    if (child->aliasGroup.empty() || child->aliases.empty()) {
      continue;
    }
    // The command itself too, under its own description.
    std::vector<std::string> names = child->aliases;
    names.push_back(child->Name());
    std::sort(names.begin(), names.end());
    // In the column of the other commands.
    size_t width = 11;
    for (auto* other : visible) {
      width = std::max(width, other->Name().size());
    }
    for (const auto& name : names) {
      width = std::max(width, name.size());
    }
    out += "\n\n" + child->aliasGroup + ":";
    for (const auto& name : names) {
      std::string usage = name == child->Name() ? child->shortDesc : child->aliasUsage;
      // The first "{}" in the shared alias text becomes the alias itself, so one text serves all
      // the aliases of a command.
      if (size_t at = usage.find("{}"); name != child->Name() && at != std::string::npos) {
        usage.replace(at, 2, name);
      }
      out += "\n  " + name + std::string(width - name.size() + 1, ' ') + usage;
    }
  }
  if (!local.empty()) {
    out += "\n\nFlags:\n" + flagUsages(local);
    // flagUsages ends each line with a line break; the last is dropped so that the next section
    // starts after one blank line.
    out.pop_back();
  }
  if (!inherited.empty()) {
    out += "\n\nGlobal Flags:\n" + flagUsages(inherited);
    out.pop_back();
  }
  if (!visible.empty()) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

// Falls back from the long to the short description, and to the usage alone when both are empty.
// Trailing blanks are cut so that one empty line separates the two parts.
std::string CommandNode::HelpText() const {
  std::string head = longDesc.empty() ? shortDesc : longDesc;
  while (!head.empty() && (head.back() == ' ' || head.back() == '\n')) {
    head.pop_back();
  }
  return head.empty() ? usageText() : head + "\n\n" + usageText();
}

namespace {

struct Parsed {
  CommandNode* leaf = nullptr;
  Args args;
};

// Builds a CLI11 parser for each node on the path and carries the outcome back to the nodes: flag
// values go straight to their targets, options_ tells which flags were given, and nodes_ leads
// from the chosen parser to its command.
class Cli11Tree {
 public:
  // Only the commands on `path` (root first) get parsers: the command words
  // were matched before, and setting up every other command would cost more
  // than the whole run of a cheap command.
  Cli11Tree(CommandNode& root, std::vector<const CommandNode*> path)
      : app_(root.shortDesc, root.Name()), path_(std::move(path)) {
    build(app_, root, true);
  }

  // Parses the tokens; `stopAt` limits the tree to the path to a pass-through command.
  Result<Parsed> parse(const std::vector<std::string>& tokens) {
    // CLI11 takes a vector of arguments in reverse order and consumes it from the back.
    std::vector<std::string> reversed(tokens.rbegin(), tokens.rend());
    try {
      app_.parse(reversed);
    } catch (const CLI::ParseError& e) {
      return fail(std::string(e.what()));
    }
    for (auto& [flag, option] : options_) {
      // Counts appearances on the line, so a flag given with its default value still counts as
      // given.
      flag->given = option->count() > 0;
    }
    CLI::App* app = &app_;
    for (;;) {
      // Called without arguments, this lists the subcommands that were parsed. At most one is
      // allowed per level, so following the front one leads to the command that was typed.
      auto subs = app->get_subcommands();
      if (subs.empty()) {
        break;
      }
      app = subs.front();
    }
    CommandNode* leaf = nodes_.at(app);
    // A command with subcommands has no positional option, so the lookup creates an empty list for
    // it.
    return Parsed{leaf, positionals_[leaf]};
  }

 private:
  void build(CLI::App& app, CommandNode& node, bool withChildren) {
    nodes_[&app] = &node;
    // Removes CLI11's built-in help flags. A help flag is then an ordinary flag of the nodes, and
    // Execute decides what it does.
    app.set_help_flag();
    app.set_help_all_flag();
    // Options a subcommand does not know are offered to its parent, so a parent's flag may follow
    // the subcommand's word.
    app.fallthrough(true);
    app.allow_extras(false);
    for (auto& flag : node.Flags()) {
      // Gives "-o,--out" with a shorthand and "--out" without one.
      std::string names =
          (flag.shorthand.empty() ? "" : "-" + flag.shorthand + ",") + "--" + flag.name;
      // The target is an untyped pointer, so each cast must match the type that the flag's
      // declaring method stored.
      switch (flag.kind) {
        case FlagInfo::Kind::Bool:
          options_.emplace_back(&flag,
                                app.add_flag(names, *static_cast<bool*>(flag.target), flag.usage));
          break;
        case FlagInfo::Kind::Text:
          options_.emplace_back(
              &flag, app.add_option(names, *static_cast<std::string*>(flag.target), flag.usage));
          break;
        case FlagInfo::Kind::TextList:
          // "a,b" is split into two values, and each use of the flag takes just one token, so a
          // word after it remains an argument of the command.
          options_.emplace_back(
              &flag, app.add_option(names, *static_cast<std::vector<std::string>*>(flag.target),
                                    flag.usage)
                         ->delimiter(',')
                         ->allow_extra_args(false));
          break;
      }
    }
    if (withChildren && !node.Commands().empty()) {
      // Zero subcommands are allowed too, so that a command group typed alone reaches Execute,
      // which prints its help.
      app.require_subcommand(0, 1);
      for (const auto& child : node.Commands()) {
        if (std::find(path_.begin(), path_.end(), child.get()) == path_.end()) {
          continue;
        }
        CLI::App* sub = app.add_subcommand(child->Name(), child->shortDesc);
        for (const auto& alias : child->aliases) {
          sub->alias(alias);
        }
        // A pass-through command is built without its children, so it takes the branch with plain
        // arguments.
        build(*sub, *child, !child->disableFlagParsing);
      }
    } else {
      app.add_option("args", positionals_[&node]);
    }
  }

  CLI::App app_;
  std::vector<const CommandNode*> path_;
  std::map<CLI::App*, CommandNode*> nodes_;
  // CLI11 writes through references to these lists. A std::map keeps its entries in place while
  // others are added, so the references stay valid.
  std::map<CommandNode*, Args> positionals_;
  std::vector<std::pair<FlagInfo*, CLI::Option*>> options_;
};

}  // namespace

// Finds the flag a token names, from the node upwards, or null. The token must have passed
// isFlagToken, as a short name is read from its second character. "--out=x" gives "out" (the "="
// is at 5, so 3 characters from 2), and "-abc" gives "a".
const FlagInfo* findByToken(const CommandNode& node, const std::string& token) {
  std::string name;
  bool isShort = token.rfind("--", 0) != 0;
  if (isShort) {
    name = token.substr(1, 1);
  } else {
    name = token.substr(
        2, token.find('=') == std::string::npos ? std::string::npos : token.find('=') - 2);
  }
  for (const CommandNode* n = &node; n != nullptr; n = n->Parent()) {
    for (const auto& flag : const_cast<CommandNode*>(n)->Flags()) {
      if ((n == &node || flag.persistent) &&
          (isShort ? flag.shorthand == name : flag.name == name)) {
        return &flag;
      }
    }
  }
  return nullptr;
}

// Whether the flag token consumes the next token as its value.
bool takesNextToken(const CommandNode& node, const std::string& token) {
  const FlagInfo* flag = findByToken(node, token);
  // An unknown flag takes nothing, so Execute examines the next token as a possible command.
  if (flag == nullptr || flag->kind == FlagInfo::Kind::Bool) {
    return false;
  }
  bool isShort = token.rfind("--", 0) != 0;
  // "-o" and "--out" wait for a value, while "-ofile" and "--out=file" already carry it.
  return isShort ? token.size() == 2 : token.find('=') == std::string::npos;
}

namespace {

// The status that ends the command, or nothing when it goes on.
Result<ExitStatus> runHook(const Hook& hook, CommandNode& leaf, const Args& args) {
  return hook ? hook(leaf, args) : ExitStatus();
}

// The nearest persistent hook on the path from the command up.
const Hook* nearest(CommandNode& leaf, Hook CommandNode::*which) {
  // Starts at the command itself, so its own hook replaces those of its ancestors instead of
  // adding to them.
  for (CommandNode* node = &leaf; node != nullptr; node = node->Parent()) {
    if (node->*which) {
      return &(node->*which);
    }
  }
  return nullptr;
}

// Runs the nearest persistent pre-run hook, the command's preRun and run, then the nearest
// persistent post-run hook. An error or a status ends the sequence at once, so the post-run hook
// is skipped after either. If no hook gives a status, the result is 0.
Result<int> runHooks(CommandNode& leaf, const Args& args) {
  const Hook* before = nearest(leaf, &CommandNode::persistentPreRun);
  const Hook* after = nearest(leaf, &CommandNode::persistentPostRun);
  for (const Hook* hook :
       std::initializer_list<const Hook*>{before, &leaf.preRun, &leaf.run, after}) {
    if (hook == nullptr) {
      continue;
    }
    auto ended = runHook(*hook, leaf, args);
    if (!ended) {
      return tl::unexpected(std::move(ended.error()));
    }
    // Tests whether a status is present, not its value: a status of 0 ends the sequence as well.
    if (*ended) {
      return **ended;
    }
  }
  return 0;
}

}  // namespace

namespace {

// The words a user may type for a child command: visible names and every alias.
std::vector<std::string> commandWords(const CommandNode& node) {
  std::vector<std::string> words;
  for (const auto& child : node.Commands()) {
    if (!child->hidden) {
      words.push_back(child->Name());
    }
    // Outside the test for hidden, so the aliases of a hidden command can still be suggested.
    words.insert(words.end(), child->aliases.begin(), child->aliases.end());
  }
  return words;
}

// The long names, with dashes, of the visible flags the command accepts.
std::vector<std::string> flagWords(const CommandNode& node) {
  std::vector<std::string> words;
  for (const CommandNode* n = &node; n != nullptr; n = n->Parent()) {
    for (const auto& flag : const_cast<CommandNode*>(n)->Flags()) {
      if (!flag.hidden && (n == &node || flag.persistent)) {
        words.push_back("--" + flag.name);
      }
    }
  }
  return words;
}

Error withSuggestion(std::string message, const std::string& suggestion) {
  Error error{std::move(message)};
  // Without a suggestion the hint is left untouched.
  if (!suggestion.empty()) {
    error.hint = "Did you mean " + suggestion + "?";
  }
  return error;
}

// The first flag value outside its flag's fixed set, on the path of the command.
Result<void> checkChoices(const CommandNode& leaf) {
  for (const CommandNode* node = &leaf; node != nullptr; node = node->Parent()) {
    for (const auto& flag : const_cast<CommandNode*>(node)->Flags()) {
      // Defaults are not checked, only values typed by the user. The test of the kind also
      // protects the cast below, which is valid for Text flags alone.
      if (!flag.given || flag.choices.empty() || flag.kind != FlagInfo::Kind::Text) {
        continue;
      }
      const auto& value = *static_cast<const std::string*>(flag.target);
      if (!util::contains(flag.choices, value)) {
        return failf("The value \"{}\" of the flag --{} is not one of {}.", printable(value),
                     flag.name, choiceList(flag.choices));
      }
    }
  }
  return {};
}

}  // namespace

Result<int> CommandRunner::Execute(const std::vector<std::string>& argv) {
  // Walk the command path first: pass-through commands take the rest of the
  // line unparsed, and an unknown command word gets its own message.
  CommandNode* node = &root_;
  // Stays at the end of the line unless a pass-through command is met.
  size_t passThroughAt = argv.size();
  std::string unknownFlag;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& token = argv[i];
    if (token == "--") {
      // After "--" only arguments follow, so the search for commands ends.
      break;
    }
    if (isFlagToken(token)) {
      // Only remembers the first unknown flag, for a later suggestion; whether the line is refused
      // is left to the parser.
      if (unknownFlag.empty() && findByToken(*node, token) == nullptr) {
        unknownFlag = token.substr(0, token.find('='));
      }
      if (takesNextToken(*node, token)) {
        // Skips the flag's value, which could otherwise be taken for a command word.
        ++i;
      }
      continue;
    }
    CommandNode* child = node->FindChild(token);
    if (child == nullptr) {
      // A command with subcommands accepts nothing but their names here. For one without, the word
      // is its first argument and the walk is complete.
      if (!node->Commands().empty()) {
        return fail(withSuggestion(
            fmt::format("unknown command \"{}\" for \"{}\"", token, node->CommandPath()),
            suggestionFor(token, commandWords(*node))));
      }
      break;
    }
    child->calledAs_ = token;
    node = child;
    if (child->disableFlagParsing) {
      passThroughAt = i + 1;
      break;
    }
  }

  std::vector<const CommandNode*> path;
  // Runs from the command up to the root; the order does not matter, because build only tests
  // whether a node is in the list.
  for (const CommandNode* n = node; n != nullptr; n = n->Parent()) {
    path.push_back(n);
  }
  Cli11Tree tree(root_, std::move(path));
  // Includes the word of a pass-through command but nothing after it, so the parser never meets
  // that command's own flags.
  std::vector<std::string> head(argv.begin(), argv.begin() + static_cast<long>(passThroughAt));
  auto parsed = tree.parse(head);
  if (!parsed) {
    // A flag after the command's own arguments is known only to the parser's
    // message; the walk above saw those before them.
    bool longFlag = util::startsWith(unknownFlag, "--");
    // flagWords holds only long names, so a mistyped short flag gets the message without a
    // suggestion.
    return fail(withSuggestion(parsed.error().message,
                               longFlag ? suggestionFor(unknownFlag, flagWords(*node)) : ""));
  }
  CommandNode& leaf = *parsed->leaf;
  Args args = parsed->args;
  if (passThroughAt < argv.size()) {
    // The untouched rest of the line becomes the arguments, including anything that looks like a
    // flag.
    args.assign(argv.begin() + static_cast<long>(passThroughAt), argv.end());
  }

  const FlagInfo* help = leaf.LookupFlag("help");
  // For a pass-through command this stays false: a --help after its word is among its raw
  // arguments, and the command deals with it.
  bool helpAsked = help != nullptr && help->kind == FlagInfo::Kind::Bool &&
                   *static_cast<bool*>(help->target) && !leaf.disableFlagParsing;
  // `gorv --version` is `gorv version`.
  const FlagInfo* version = root_.OwnFlag("version");
  CommandNode* versionCommand = root_.FindChild("version");
  if (!helpAsked && version != nullptr && version->given && versionCommand != nullptr) {
    // Runs with the hooks that apply to the version command and without arguments, whichever
    // command was typed.
    return runHooks(*versionCommand, {});
  }
  if (helpAsked || !leaf.Runnable()) {
    io_.PrintText(leaf.HelpText());
    return 0;
  }
  // Comes after help and version, so a value outside the choices does not keep the user from
  // reading either.
  if (auto valid = checkChoices(leaf); !valid) {
    return tl::unexpected(std::move(valid.error()));
  }
  return runHooks(leaf, args);
}

// The run function keeps references to root and io, so both must outlive the command.
std::unique_ptr<CommandNode> NewHelpCommand(CommandNode& root, IOStreams& io) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "help [command]";
  cmd->shortDesc = "Help about any command";
  cmd->disableFlagParsing = true;
  cmd->run = [&root, &io](CommandNode&, const Args& args) -> Result<ExitStatus> {
    CommandNode* target = &root;
    std::string calledAs;
    for (const auto& word : args) {
      CommandNode* child = target->FindChild(word);
      if (child == nullptr) {
        // Names all the typed words, not just the one that failed, then shows the root's help. No
        // status is set, so an unknown topic is not an error.
        io.Printf("Unknown help topic \"{}\".\n", util::join(args, " "));
        io.PrintText(root.HelpText());
        return {};
      }
      target = child;
      // Keeps the last word as typed, which tells an alias from the command's own name below.
      calledAs = word;
    }
    // The same text as `<alias> --help`.
    if (target->aliasHelp && calledAs != target->Name()) {
      io.PrintText(target->aliasHelp(calledAs));
      return {};
    }
    io.PrintText(target->HelpText());
    return {};
  };
  return cmd;
}

}  // namespace gorv
