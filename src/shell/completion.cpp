/*
 * Answers a shell's request for completions by walking the command tree along the words already
 * typed, then offering what fits the last one. The walk in completionCandidates leaves behind the
 * command reached, a flag still waiting for its value, or the mode in which `help` takes command
 * names, and that state picks which helper lists the words. The helpers pass each word through
 * addMatching, which keeps printable, unrepeated words that begin with the typed text. The script
 * templates at the end make the shells call back into that walk, with markers filled in by
 * completionScript.
 */
#include "shell/completion.hpp"

#include <algorithm>

#include "util/strings.hpp"

namespace gorv {

namespace {

// Words with blanks or control characters would break the shells' word lists.
bool offerable(const std::string& word) {
  // Bytes from 0x80 up pass, so UTF-8 words are offered. The unsigned parameter matters: as
  // negative chars those bytes would fall under the 0x20 test.
  return !word.empty() && std::none_of(word.begin(), word.end(),
                                       [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

void addMatching(std::vector<std::string>& out, const std::string& typed, const std::string& word) {
  if (offerable(word) && util::startsWith(word, typed) && !util::contains(out, word)) {
    out.push_back(word);
  }
}

// The finished items stay in front of each candidate because the shell replaces the whole word.
// For "bug,he", done is "bug," and item is "he", so the value "help" is offered as "bug,help".
std::vector<std::string> flagValues(const CommandNode& node, const FlagInfo& flag,
                                    const std::string& typed, const FlagValueSource& values) {
  // A list flag completes its last comma-separated item.
  std::string done;
  std::string item = typed;
  if (flag.kind == FlagInfo::Kind::TextList) {
    size_t comma = typed.rfind(',');
    if (comma != std::string::npos) {
      done = typed.substr(0, comma + 1);
      item = typed.substr(comma + 1);
    }
  }
  // Fixed choices come before those of the source, and the order is kept; the source may be unset.
  std::vector<std::string> words = flag.choices;
  if (values) {
    auto more = values(node, flag);
    words.insert(words.end(), more.begin(), more.end());
  }
  std::vector<std::string> out;
  for (const auto& word : words) {
    addMatching(out, done + item, done + word);
  }
  return out;
}

std::vector<std::string> flagNames(const CommandNode& node, const std::string& typed) {
  std::vector<std::string> out;
  for (const CommandNode* n = &node; n != nullptr; n = n->Parent()) {
    // Flags() has no const form, hence the cast; the flags are only read here.
    for (const auto& flag : const_cast<CommandNode*>(n)->Flags()) {
      // An ancestor contributes its persistent flags alone, while the command itself contributes
      // local ones too.
      if (flag.hidden || !(n == &node || flag.persistent)) {
        continue;
      }
      addMatching(out, typed, "--" + flag.name);
      if (!flag.shorthand.empty() && !util::startsWith(typed, "--")) {
        addMatching(out, typed, "-" + flag.shorthand);
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> commandNames(const CommandNode& node, const std::string& typed) {
  std::vector<std::string> out;
  for (const auto& child : node.Commands()) {
    if (!child->hidden) {
      addMatching(out, typed, child->Name());
    }
    // Hidden commands are still reached by their aliases (git's sub-commands).
    for (const auto& alias : child->aliases) {
      addMatching(out, typed, alias);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// The last word is the one being typed, so the loop stops before it; `i + 1 < size` also holds up
// for an empty list, where `size - 1` would wrap around. For "pr", "list", "--state", "o" the walk
// goes down to list, leaves --state pending and offers its values that begin with "o".
std::vector<std::string> completionCandidates(const CommandNode& root,
                                              const std::vector<std::string>& words,
                                              const FlagValueSource& values) {
  std::string typed = words.empty() ? "" : words.back();
  const CommandNode* node = &root;
  const FlagInfo* pendingFlag = nullptr;
  bool helpTopics = false;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& word = words[i];
    pendingFlag = nullptr;
    if (word == "--") {
      return {};
    }
    // A lone "-" is an argument and not a flag. After `help`, words are looked up as command names
    // whatever they begin with.
    if (!helpTopics && word.size() > 1 && word[0] == '-') {
      if (takesNextToken(*node, word)) {
        // The value is the word being typed, or a word already given.
        if (i + 2 == words.size()) {
          pendingFlag = findByToken(*node, word);
        } else {
          // Steps over the flag's value, which would otherwise be looked up as a command name.
          ++i;
        }
      }
      continue;
    }
    CommandNode* child = node->FindChild(word);
    // A command with subcommands has no completions after an unknown word. A leaf command goes on,
    // so its flags can still be offered after its arguments.
    if (child == nullptr) {
      // An argument of the command: what follows completes as flags only.
      if (!node->Commands().empty()) {
        return {};
      }
      continue;
    }
    if (!helpTopics && child->disableFlagParsing) {
      // `help` takes command names; other such commands take anything.
      if (child->Name() != "help") {
        return {};
      }
      // Topics are named from the top of the tree, so the walk restarts at the root: "help", "pr",
      // "c" offers the children of pr that begin with "c".
      helpTopics = true;
      node = &root;
      continue;
    }
    node = child;
  }
  if (pendingFlag != nullptr) {
    return flagValues(*node, *pendingFlag, typed, values);
  }
  if (helpTopics) {
    return commandNames(*node, typed);
  }
  // Must come before the plain flag test below, which would take "--state=o" for the beginning of
  // a flag name. The name and "=" are cut off for the lookup of values and put back after it,
  // giving "--state=open".
  if (util::startsWith(typed, "--") && typed.find('=') != std::string::npos) {
    const FlagInfo* flag = findByToken(*node, typed);
    if (flag == nullptr || flag->kind == FlagInfo::Kind::Bool) {
      return {};
    }
    std::string name = typed.substr(0, typed.find('=') + 1);
    std::vector<std::string> out;
    for (const auto& value : flagValues(*node, *flag, typed.substr(name.size()), values)) {
      out.push_back(name + value);
    }
    return out;
  }
  if (!typed.empty() && typed[0] == '-') {
    return flagNames(*node, typed);
  }
  return commandNames(*node, typed);
}

namespace {

// The "=" that Readline splits off is glued back: "--state", "=", "op" becomes "--state=op".
// Candidates return with "--state=" in front, which is removed again because Readline replaces
// just the part after "=". Setting IFS to a newline makes each output line one candidate, and `-o
// default` falls back to file names when there are none.
constexpr const char* kBashScript =
    R"(# bash completion for @PROGRAM@; load it with: source <(@PROGRAM@ completion bash)
_@NAME@_completion() {
  local IFS=$'\n'
  # Readline splits "--flag=value" at "=": the words are joined again for the
  # program, and only the value is completed.
  local -a words=() candidates
  local i n word joined=0
  for ((i = 1; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    n=${#words[@]}
    if ((n > 0)) && [[ $word == "=" && ${words[n-1]} == --* && ${words[n-1]} != *=* ]]; then
      words[n-1]+="="
      joined=1
    elif ((joined)); then
      words[n-1]+=$word
      joined=0
    else
      words+=("$word")
    fi
  done
  local cur=${words[${#words[@]}-1]} prefix=""
  if [[ $cur == --*=* ]]; then
    prefix=${cur%%=*}=
  fi
  candidates=($("${COMP_WORDS[0]}" @CALLBACK@ "${words[@]}" 2>/dev/null))
  candidates=("${candidates[@]#"$prefix"}")
  COMPREPLY=($(compgen -W "${candidates[*]}" -- "${cur#"$prefix"}"))
}
complete -o default -F _@NAME@_completion @PROGRAM@
)";

// Words after the cursor are not sent. Empty candidates are dropped first, so that a call without
// output reaches the _files branch.
constexpr const char* kZshScript = R"(#compdef @PROGRAM@
# zsh completion for @PROGRAM@; load it with: source <(@PROGRAM@ completion zsh)
_@NAME@() {
  local -a candidates
  candidates=("${(@f)$(${words[1]} @CALLBACK@ "${(@)words[2,CURRENT]}" 2>/dev/null)}")
  candidates=(${candidates:#})
  if (( ${#candidates} )); then
    compadd -Q -- "${candidates[@]}"
  else
    _files
  fi
}
# Autoloaded from $fpath (the file _@PROGRAM@), this body is the completion's
# first call; sourced, it registers the function.
if [[ ${funcstack[1]} == _@NAME@ ]]; then
  _@NAME@ "$@"
elif (( $+functions[compdef] )); then
  compdef _@NAME@ @PROGRAM@
fi
)";

// The tokens before the cursor lose the program's name, and the one being typed is passed last,
// even if empty. `-f` keeps file names out of the list.
constexpr const char* kFishScript =
    R"(# fish completion for @PROGRAM@; load it with: @PROGRAM@ completion fish | source
function __@NAME@_complete
    set -l words (commandline -opc)
    set -e words[1]
    @PROGRAM@ @CALLBACK@ $words (commandline -ct) 2>/dev/null
end
complete -c @PROGRAM@ -f -a '(__@NAME@_complete)'
)";

}  // namespace

std::optional<std::string> completionScript(const std::string& shell, const std::string& program,
                                            const std::string& callback) {
  std::string script;
  if (shell == "bash") {
    script = kBashScript;
  } else if (shell == "zsh") {
    script = kZshScript;
  } else if (shell == "fish") {
    script = kFishScript;
  } else {
    return std::nullopt;
  }
  // Function names cannot hold every character a program name can, so "my-tool" gives
  // "_my_tool_completion" in bash, while the command itself is still called as "my-tool".
  std::string name = program;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  util::replaceAll(script, "@PROGRAM@", program);
  util::replaceAll(script, "@NAME@", name);
  util::replaceAll(script, "@CALLBACK@", callback);
  return script;
}

}  // namespace gorv
