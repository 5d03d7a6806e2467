// The examples of every command's help, by command path. Kept together so
// that they read as one guide; a test checks that every command has some.
#include <map>

#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"

namespace gorv::cmd {

namespace {

// Keys are command paths exactly as fullCmdName builds them: the names below the root, joined by
// single spaces, without the program's name. They use a command's own name and not an alias, so
// the entry is "code-review checkout" even though its text also shows "gorv cr co 5". A renamed or
// moved command needs its key changed too, because a key that matches no command is simply never
// looked up and its help loses the examples without an error.
const std::map<std::string, std::string>& examples() {
  // Built once, on the first call, and then shared by reference through the whole walk of the
  // tree. Each value is ready to print: every example line starts with two spaces and ends with a
  // newline, so a new entry should do the same. Keys must differ, since a map keeps one entry per
  // key.
  static const std::map<std::string, std::string> table = {
      {"admin", "  gorv admin setup\n  gorv admin deploy\n"},
      {"admin config", "  gorv admin config show\n"},
      {"admin config show", "  gorv admin config show --raw\n"},
      {"admin config edit", "  gorv admin config edit\n"},
      {"admin deploy",
       "  gorv admin deploy\n"
       "  gorv admin deploy --run -d production -c dam -s dam-1 -t B30ea6\n"
       "  gorv admin deploy --run -d production --all --plan\n"
       "  gorv admin deploy --run -d production --all --pending\n"},
      {"admin list_steps",
       "  gorv admin list_steps -c dam\n  gorv admin list_steps -c dam --json\n"},
      {"admin report",
       "  gorv admin report -d production\n"
       "  gorv admin report -d production --run 20261218T031500Z-3fa1 -o last-night.html\n"},
      {"admin setup", "  gorv admin setup\n"},
      {"admin status",
       "  gorv admin status -d production\n  gorv admin status -d production --json\n"},
      {"admin verify",
       "  gorv admin verify\n  gorv admin verify --run -d production -c dam -s dam-1\n"
       "  gorv admin verify --run -d production --all\n"},
      {"code-review", "  gorv code-review list\n  gorv cr create -t \"Fix login\"\n"},
      {"code-review create",
       "  gorv code-review create\n"
       "  gorv cr create -r app -t \"Fix login\" --desc \"Checks the token\" -d main\n"},
      {"code-review view", "  gorv code-review view 5\n"},
      {"code-review checkout", "  gorv code-review checkout 5\n  gorv cr co 5\n"},
      {"code-review merge",
       "  gorv code-review merge 5\n  gorv cr merge 5 --merge-method squash --delete-branch\n"},
      {"code-review revert", "  gorv code-review revert 5\n"},
      {"code-review close", "  gorv code-review close 5\n"},
      {"code-review reopen", "  gorv code-review reopen 5\n"},
      {"code-review list",
       "  gorv code-review list\n  gorv cr list --state merged --type all --long\n"},
      {"config", "  gorv config show\n  gorv config edit --global\n"},
      {"config show", "  gorv config show\n  gorv config show --global --raw\n"},
      {"config edit", "  gorv config edit\n  gorv config edit --local\n"},
      {"each", "  gorv each 'git status --short'\n  gorv each -j 8 ls -l\n"},
      {"init",
       "  gorv init -i http://gorvane.example.com\n"
       "  gorv init -i http://gorvane.example.com -c acme -u joe -p game -r manifest\n"},
      {"login", "  gorv login\n  gorv login -i http://gorvane.example.com -c acme -u joe\n"},
      {"logout", "  gorv logout\n  gorv logout --all\n"},
      {"manifest", "  gorv manifest show\n  gorv manifest edit -i\n"},
      {"manifest show", "  gorv manifest show\n  gorv manifest show --raw\n"},
      {"manifest edit", "  gorv manifest edit\n  gorv manifest edit --interactive\n"},
      {"manifest download", "  gorv manifest download\n"},
      {"manifest upload",
       "  gorv manifest upload\n  gorv manifest upload --commit-message \"Add tools\" --push\n"},
      {"multi-repo-code-review", "  gorv multi-repo-code-review list\n  gorv mcr create\n"},
      {"multi-repo-code-review create",
       "  gorv multi-repo-code-review create\n  gorv mcr create -t \"New login\" -s feature -d "
       "main\n"},
      {"multi-repo-code-review view", "  gorv multi-repo-code-review view 3\n"},
      {"multi-repo-code-review checkout",
       "  gorv multi-repo-code-review checkout 3\n  gorv mcr co 3\n"},
      {"multi-repo-code-review merge",
       "  gorv multi-repo-code-review merge 3\n  gorv mcr merge 3 --merge-method squash\n"},
      {"multi-repo-code-review revert", "  gorv multi-repo-code-review revert 3\n"},
      {"multi-repo-code-review close", "  gorv multi-repo-code-review close 3\n"},
      {"multi-repo-code-review list",
       "  gorv multi-repo-code-review list\n  gorv mcr list --state all --my\n"},
      {"scope", "  gorv scope set -r app,docs\n  gorv scope show\n"},
      {"scope set", "  gorv scope set -r app,docs\n  gorv scope set -r app -r docs\n"},
      {"scope unset", "  gorv scope unset\n"},
      {"scope show", "  gorv scope show\n  gorv scope show --json\n"},
      {"session", "  gorv session list\n  gorv session show --long\n"},
      {"session create",
       "  gorv session create\n  gorv session create -i http://gorvane.example.com -c acme -u "
       "joe\n"},
      {"session delete", "  gorv session delete -c acme\n  gorv session delete --all\n"},
      {"session list", "  gorv session list\n  gorv session list --json\n"},
      {"session show", "  gorv session show\n"},
      {"setup", "  gorv setup\n  gorv setup -i http://gorvane.example.com -c acme -u joe\n"},
      {"sync", "  gorv sync\n  gorv sync -j 8 --skip-manifest-update\n"},
      {"overview", "  gorv overview\n  gorv overview --json\n"},
      {"version", "  gorv version\n  gorv --version\n"},
      {"git", "  gorv status\n  gorv git -j 8 fetch\n"},
      {"help", "  gorv help sync\n  gorv help code-review checkout\n"},
  };
  return table;
}

// Fills in this command and then everything below it, parents before children. The path is worked
// out afresh at each node from its parent links, so a command must already be attached to the
// tree: "show" under "config" is found as "config show", but on its own, with no parent, it would
// have an empty path and match nothing.
void addExamples(CommandNode& command) {
  const auto& table = examples();
  // Text that a command set for itself is kept, as the completion command does with its example;
  // the table only fills an empty one. The root has the empty path, which is not a key, so it gets
  // nothing here. A command missing from the table is passed over silently.
  if (auto it = table.find(fullCmdName(command)); it != table.end() && command.example.empty()) {
    command.example = it->second;
  }
  // This runs whether or not the parent had an entry, so a gap in the table never cuts off the
  // commands below it.
  for (const auto& child : command.Commands()) {
    addExamples(*child);
  }
}

}  // namespace

// Call this once the whole tree is put together: commands attached afterwards are not visited. A
// second call does no harm, since examples already filled in are no longer empty.
void addHelpExamples(CommandNode& root) {
  addExamples(root);
}

}  // namespace gorv::cmd
