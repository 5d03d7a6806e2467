/*
 * Turns a command tree into man(7) pages: manPages first collects the commands depth-first, then
 * has manPageText build each page by joining its sections in a fixed order. The section functions
 * return finished roff, or an empty string where COMMANDS, OPTIONS or EXAMPLES would have nothing
 * to show. Plain text from the commands passes through roffEscape once, on its way into the page,
 * while the macros and the constant sections are already roff and are appended as they stand. The
 * page list is also handed to each page, because SEE ALSO draws on it.
 */
#include "shell/manpage.hpp"

#include <algorithm>
#include <cctype>

#include "util/strings.hpp"

namespace gorv {

namespace {

// Help texts may carry colour sequences (ESC [ ... m); a page has none.
std::string roffPlain(std::string_view text) {
  std::string out;
  // Jumping to the "m" lets the loop's own increment step past it, so "ESC[1mgorv ESC[0m" loses
  // both sequences and keeps the text between. An ESC [ with no "m" after it is copied like other
  // characters.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = text.find('m', i);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Escapes its argument itself, so callers pass plain text; text that is already roff would have
// the backslashes of its font changes turned into visible ones.
std::string roffBold(std::string_view text) {
  return "\\fB" + roffEscape(text) + "\\fR";
}

std::string roffItalic(std::string_view text) {
  return "\\fI" + roffEscape(text) + "\\fR";
}

// Walks from the command up to the root and inserts each name at the front, so the root comes
// first: {"gorv", "admin", "deploy"}. The result holds at least the command's own name, which
// manSynopsis relies on when it replaces the last word.
std::vector<std::string> manPathWords(const CommandNode& command) {
  std::vector<std::string> words;
  for (const CommandNode* node = &command; node != nullptr; node = node->Parent()) {
    words.insert(words.begin(), node->Name());
  }
  return words;
}

std::string manPageName(const CommandNode& command) {
  return util::join(manPathWords(command), "-");
}

std::string manCommandLine(const CommandNode& command) {
  return util::join(manPathWords(command), " ");
}

// Decides for the whole document: manCollectPages, the synopsis, the command list and the
// references all ask here, so no page refers to one that was not made.
bool manHasPage(const CommandNode& command) {
  return !util::startsWith(command.Name(), "__");
}

std::string manPageReference(const CommandNode& command) {
  return roffBold(manPageName(command)) + "(1)";
}

// Paragraphs split at blank lines; one with indented lines (a list or a
// table) keeps its line breaks, the others are filled.
std::string manParagraphs(std::string_view text) {
  std::string out;
  // Starts with one empty group so that back() is valid from the first line on. A new group is
  // opened only when the last one has lines, so several blank lines in a row separate paragraphs
  // just once.
  std::vector<std::vector<std::string>> groups(1);
  for (auto& line : util::split(util::trim(roffPlain(text)), '\n')) {
    if (util::trim(line).empty()) {
      if (!groups.back().empty()) {
        groups.emplace_back();
      }
      continue;
    }
    groups.back().push_back(line);
  }
  for (const auto& group : groups) {
    if (group.empty()) {
      continue;
    }
    // Groups hold no blank lines, so front() has a character to read. One line starting with a
    // space is enough to put the whole group between .nf and .fi with its indentation kept;
    // otherwise the lines are trimmed and roff fills them.
    bool keepsLines = std::any_of(group.begin(), group.end(),
                                  [](const std::string& line) { return line.front() == ' '; });
    out += ".PP\n";
    if (keepsLines) {
      out += ".nf\n";
    }
    for (const auto& line : group) {
      out += roffEscape(keepsLines ? line : util::trim(line)) + "\n";
    }
    if (keepsLines) {
      out += ".fi\n";
    }
  }
  return out;
}

std::string manFlagEntries(const std::vector<const FlagInfo*>& flags) {
  std::string out;
  for (const FlagInfo* flag : flags) {
    // The head is built as roff, for example bold "-o", a comma, bold "--output" and an italic
    // "value", and is not escaped again below. The body stays plain text until the end, so the
    // choices and the default are escaped along with the usage.
    std::string head = flag->shorthand.empty() ? "" : roffBold("-" + flag->shorthand) + ", ";
    head += roffBold("--" + flag->name);
    if (flag->kind == FlagInfo::Kind::Text) {
      head += " " + roffItalic("value");
    } else if (flag->kind == FlagInfo::Kind::TextList) {
      head += " " + roffItalic("value") + "[,...]";
    }
    std::string body = flag->usage;
    if (!body.empty() && body.back() != '.') {
      body += ".";
    }
    // Choices are added only when the usage text does not already contain each of them: "Output
    // format" with json and text becomes "Output format. One of: json, text." A flag without
    // choices counts as listed, since all_of is true for an empty range.
    bool listed = std::all_of(flag->choices.begin(), flag->choices.end(), [&](const auto& c) {
      return flag->usage.find(c) != std::string::npos;
    });
    if (!listed) {
      body += " One of: " + util::join(flag->choices, ", ") + ".";
    }
    if (flag->kind == FlagInfo::Kind::Bool) {
      body += " Off unless given.";
    } else if (flag->kind == FlagInfo::Kind::TextList) {
      body += " May be given more than once.";
    }
    if (flag->kind != FlagInfo::Kind::Bool) {
      body += flag->defaultText.empty() ? "" : " Default: " + flag->defaultText + ".";
    }
    out += ".TP\n" + head + "\n" + roffEscape(body) + "\n";
  }
  return out;
}

// One line per way of calling the command, under its name and each alias.
std::string manSynopsis(const CommandNode& command) {
  std::vector<std::string> useWords = util::split(command.use, ' ');
  std::string arguments;
  // Starts at 1 because the first word of `use` is the command's name, which is written separately
  // below. Double spaces yield empty words, which are skipped.
  for (size_t i = 1; i < useWords.size(); ++i) {
    if (!useWords[i].empty()) {
      arguments += " " + roffItalic(useWords[i]);
    }
  }
  // A command that can run and also has subcommands gets both forms; each begins with a space so
  // that it can be appended directly to the bold name.
  std::vector<std::string> forms;
  if (command.Runnable()) {
    forms.push_back(" [" + roffItalic("flags") + "]" + arguments);
  }
  if (std::any_of(command.Commands().begin(), command.Commands().end(),
                  [](const auto& child) { return manHasPage(*child); })) {
    forms.push_back(" " + roffItalic("command") + " [" + roffItalic("flags") + "]");
  }
  std::vector<std::string> names{command.Name()};
  names.insert(names.end(), command.aliases.begin(), command.aliases.end());
  std::vector<std::string> lines;
  for (const auto& name : names) {
    std::vector<std::string> words = manPathWords(command);
    // Only the last word changes, the parents keep their own names. With `use` "add <path>", alias
    // "a" and parent gorv, a runnable command without subcommands gives "gorv add [flags] <path>"
    // and "gorv a [flags] <path>".
    words.back() = name;
    std::string head = roffBold(util::join(words, " "));
    // An alias of a command that takes its arguments unparsed is a command
    // of its own (gorv status), with its own arguments.
    if (name != command.Name() && command.disableFlagParsing) {
      lines.push_back(head + " [" + roffItalic("arguments") + "]");
      continue;
    }
    for (const auto& form : forms) {
      lines.push_back(head + form);
    }
  }
  return ".SH SYNOPSIS\n" + util::join(lines, "\n.br\n") + "\n";
}

// The root prefers the description from the source; if that is empty it falls back like the other
// commands, to the long description and then to the short one.
std::string manDescription(const CommandNode& command, const ManPageSource& source) {
  std::string out = ".SH DESCRIPTION\n";
  if (command.Parent() == nullptr && !source.programDescription.empty()) {
    out += manParagraphs(source.programDescription);
  } else {
    out += manParagraphs(command.longDesc.empty() ? command.shortDesc : command.longDesc);
  }
  if (command.disableFlagParsing && !command.aliases.empty()) {
    out += ".PP\nEverything after the command word reaches it unparsed.\n";
  }
  return out;
}

std::string manCommandsSection(const CommandNode& command) {
  std::vector<const CommandNode*> children;
  for (const auto& child : command.Commands()) {
    if (manHasPage(*child)) {
      children.push_back(child.get());
    }
  }
  if (children.empty()) {
    return "";
  }
  // Sorts pointers only, so the order of the tree itself stays as it was.
  std::sort(children.begin(), children.end(),
            [](auto* a, auto* b) { return a->Name() < b->Name(); });
  std::string out = ".SH COMMANDS\n";
  for (const CommandNode* child : children) {
    out += ".TP\n" + roffBold(manCommandLine(*child));
    // Aliases are shown up to three; with four or more none is listed here, and the child's own
    // synopsis still names them.
    if (!child->aliases.empty() && child->aliases.size() <= 3) {
      out += " (" + roffEscape(util::join(child->aliases, ", ")) + ")";
    }
    out += "\n" + roffEscape(util::trim(roffPlain(child->shortDesc))) + "; see " +
           manPageReference(*child) + ".\n";
  }
  return out;
}

// Own flags come from the command, global ones from its ancestors, nearest first, and only if
// marked persistent. The const_cast is there to call Flags() on a const tree; the entries are only
// read. The emptiness tests follow sortedVisible, so a list it leaves empty gets no heading.
std::string manOptionsSections(const CommandNode& command) {
  std::vector<const FlagInfo*> own;
  for (const auto& flag : const_cast<CommandNode&>(command).Flags()) {
    own.push_back(&flag);
  }
  std::vector<const FlagInfo*> inherited;
  for (const CommandNode* node = command.Parent(); node != nullptr; node = node->Parent()) {
    for (const auto& flag : const_cast<CommandNode*>(node)->Flags()) {
      if (flag.persistent) {
        inherited.push_back(&flag);
      }
    }
  }
  own = sortedVisible(own);
  inherited = sortedVisible(inherited);
  std::string out;
  if (!own.empty()) {
    out += ".SH OPTIONS\n" + manFlagEntries(own);
  }
  if (!inherited.empty()) {
    out += ".SH GLOBAL OPTIONS\nEvery command of " + roffBold("gorv") + " takes these.\n" +
           manFlagEntries(inherited);
  }
  return out;
}

std::string manExamples(const CommandNode& command) {
  if (util::trim(command.example).empty()) {
    return "";
  }
  // .nf keeps the line breaks and .RS 4 supplies the indentation, which is why each line is
  // trimmed of its own. The closing macros undo both in reverse order.
  std::string out = ".SH EXAMPLES\n.nf\n.RS 4\n";
  for (const auto& line : util::split(util::trim(roffPlain(command.example)), '\n')) {
    out += roffEscape(util::trim(line)) + "\n";
  }
  return out + ".RE\n.fi\n";
}

// Appended without roffEscape, as are the constants below: hyphens and font changes must be
// written in roff form here.
constexpr const char* kManExitStatus =
    ".SH EXIT STATUS\n"
    ".TP\n.B 0\n"
    "Success, also when the command only warned (a sync or each in which some repositories "
    "failed).\n"
    ".TP\n.B 1\n"
    "Failure; one error line tells why.\n"
    ".TP\n.B 130\n"
    "Interrupted with Ctrl\\-C, also at a prompt.\n";

// .BR alternates bold and roman arguments, so the comma between VISUAL and EDITOR is set in roman.
constexpr const char* kManEnvironment =
    ".SH ENVIRONMENT\n"
    ".TP\n.B GORV_CLI_ROOT\n"
    "The global directory, in place of the home directory, when set and not empty.\n"
    ".TP\n.B HOME\n"
    "The global directory when \\fBGORV_CLI_ROOT\\fR is unset.\n"
    ".TP\n.B NO_COLOR\n"
    "Any non\\-empty value: no colour sequences.\n"
    ".TP\n.B GORV_CLI_NO_COLORS\n"
    "\\fB1\\fR: no colour sequences.\n"
    ".TP\n.BR VISUAL \", \" EDITOR\n"
    "The editor of \\fBgorv config edit\\fR, \\fBgorv manifest edit\\fR and "
    "\\fBgorv admin config edit\\fR.\n"
    ".TP\n.B TERM\n"
    "\\fBdumb\\fR: no status line while a run across repositories waits.\n"
    ".TP\n.B SSH_AUTH_SOCK\n"
    "The SSH agent that \\fBgorv admin\\fR asks for keys.\n";

// Carries no .SH line, because manFilesSection writes the heading and may put this block and the
// next one under it.
constexpr const char* kManUserFiles =
    ".TP\n.I ~/.gorv/cli/config.json\n"
    "The global configuration (below \\fB$GORV_CLI_ROOT\\fR when set, as every file here).\n"
    ".TP\n.I ~/.gorv/cli/api_keys.json\n"
    "The sessions, with their API keys encrypted; readable by its owner only.\n"
    ".TP\n.I <working directory>/.gorv/cli/config.json\n"
    "The local configuration of a working directory; it wins over the global one.\n"
    ".TP\n.I <working directory>/.gorv/cli/manifest/\n"
    "The clone of the project's manifest repository; it marks the working directory.\n"
    ".TP\n.I <working directory>/.gorv/cli/scope.json\n"
    "The repositories the commands act on.\n";

constexpr const char* kManAdminFiles =
    ".TP\n.I ~/.gorv/cli/admin_config.json\n"
    "The administration configuration: deployments, components, servers and the recorded "
    "steps; readable by its owner only, as it holds passwords.\n"
    ".TP\n.I ~/.gorv/cli/admin_config.log\n"
    "What every administration command did, with every remote command's output; moved to "
    "\\fIadmin_config.log.1\\fR at 10 MiB.\n";

// The second path word decides: {"gorv", "admin", "deploy"} and admin itself get the admin files
// alone, the root gets both blocks, and other commands get the user files.
std::string manFilesSection(const CommandNode& command) {
  std::vector<std::string> words = manPathWords(command);
  bool admin = words.size() > 1 && words[1] == "admin";
  bool root = words.size() == 1;
  std::string out = ".SH FILES\n";
  if (!admin) {
    out += kManUserFiles;
  }
  if (admin || root) {
    out += kManAdminFiles;
  }
  return out;
}

// Parents are added before their children, so the root is the first entry, as manSeeAlso expects.
// Returning early also leaves out everything below a command without a page.
void manCollectPages(const CommandNode& command, std::vector<const CommandNode*>& pages) {
  if (!manHasPage(command)) {
    return;
  }
  pages.push_back(&command);
  for (const auto& child : command.Commands()) {
    manCollectPages(*child, pages);
  }
}

std::string manSeeAlso(const CommandNode& command, const std::vector<const CommandNode*>& all) {
  std::vector<std::string> references;
  if (command.Parent() == nullptr) {
    for (const CommandNode* page : all) {
      if (page != &command) {
        references.push_back(manPageReference(*page));
      }
    }
  } else {
    references.push_back(manPageReference(*command.Parent()));
    for (const auto& child : command.Commands()) {
      if (manHasPage(*child)) {
        references.push_back(manPageReference(*child));
      }
    }
    // The root is put first only when it is not already the parent, or a direct child would name
    // it twice. The page of gorv admin deploy thus starts with gorv(1), then gorv-admin(1), and
    // ends with git(1).
    if (command.Parent()->Parent() != nullptr) {
      references.insert(references.begin(), manPageReference(*all.front()));
    }
  }
  references.push_back(roffBold("git") + "(1)");
  return ".SH SEE ALSO\n" + util::join(references, ",\n") + "\n";
}

std::string manPageText(const CommandNode& command, const std::vector<const CommandNode*>& all,
                        const ManPageSource& source) {
  std::string name = manPageName(command);
  std::string title = name;
  // Uppercasing comes before escaping, which would otherwise see its "\e" changed to "\E". The
  // lambda takes unsigned char because toupper is undefined for negative values other than EOF.
  std::transform(title.begin(), title.end(), title.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string summary = util::trim(roffPlain(command.shortDesc));
  if (command.Parent() == nullptr) {
    summary = "command-line client of the Gorvane server";
  }
  std::string out =
      ".\\\" Made from gorv's command tree at build time; edit the commands instead.\n";
  // .nh turns off hyphenation, so that command names and paths are not split at line ends.
  out += ".TH \"" + roffEscape(title) + "\" 1 \"" + source.date + "\" \"gorv " + source.version +
         "\" \"gorv manual\"\n.nh\n";
  // The "name \- summary" shape is what whatis and apropos index.
  out += ".SH NAME\n" + roffEscape(name) + " \\- " + roffEscape(summary) + "\n";
  out += manSynopsis(command);
  out += manDescription(command, source);
  out += manCommandsSection(command);
  out += manOptionsSections(command);
  out += manExamples(command);
  out += kManExitStatus;
  out += kManEnvironment;
  out += manFilesSection(command);
  out += manSeeAlso(command, all);
  return out;
}

}  // namespace

// "-v" becomes "\-v", which stays a real minus sign that can be copied into a shell, and ".gorv"
// becomes "\&.gorv", where the zero-width "\&" keeps roff from reading a macro. Only the very
// first character gets that guard, so text of several lines has to be passed line by line, as
// manParagraphs and manExamples do.
std::string roffEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) {
    out.insert(0, "\\&");
  }
  return out;
}

// Two passes are needed, since the root's SEE ALSO lists every other page. The collected pointers
// refer to the caller's tree and are used only during the call; the returned pages hold their own
// strings.
std::vector<ManPage> manPages(const CommandNode& root, const ManPageSource& source) {
  std::vector<const CommandNode*> all;
  manCollectPages(root, all);
  std::vector<ManPage> pages;
  for (const CommandNode* command : all) {
    pages.push_back({manPageName(*command) + ".1", manPageText(*command, all, source)});
  }
  return pages;
}

}  // namespace gorv
