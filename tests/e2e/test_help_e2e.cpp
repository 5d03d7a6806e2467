// What helps users on: --version, NO_COLOR, suggestions for mistyped words,
// examples and argument names in the help, closed sets of flag values, and
// shell completion, all through the built binary.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/gorv.hpp"
#include "util/strings.hpp"

namespace gorv::test {
namespace {

using Words = std::vector<std::string>;

// Each pass compares the flag with the command instead of with fixed text, so any colour codes
// have to match as well as the words. The flag must also write nothing to standard error.
TEST(VersionFlag, PrintsWhatTheVersionCommandPrints) {
  GorvEnv env;
  for (const char* noColors : {"", "1"}) {
    env.extraEnv["GORV_CLI_NO_COLORS"] = noColors;
    auto command = env.run({"version"});
    auto flag = env.run({"--version"});
    EXPECT_EQ(flag.status, 0);
    EXPECT_EQ(flag.out, command.out);
    EXPECT_EQ(flag.err, "");
  }
  // The loop leaves GORV_CLI_NO_COLORS at "1", so this literal can be plain text. Moving the check
  // above the loop would change the environment it runs in.
  EXPECT_EQ(env.run({"--version"}).out, "  Version: 2026.5.0\n");
  // Help asked as well wins, as it does for every command.
  EXPECT_EQ(env.run({"--version", "--help"}).out.rfind("  Gorvane CLI\n", 0), 0u);
  // Asking for the version must not create the settings folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(env.path(".gorv")));
}

// What NO_COLOR holds does not matter as long as it holds something: "0" switches colours off just
// as "1" does, and an empty value leaves them on.
TEST(Colours, NoColorSwitchesThemOffWhenNotEmpty) {
  GorvEnv env;
  struct Case {
    const char* value;
    bool plain;
  } cases[] = {{"1", true}, {"0", true}, {"yes", true}, {"", false}};
  for (const auto& c : cases) {
    env.extraEnv["NO_COLOR"] = c.value;
    auto r = env.run({"version"});
    EXPECT_EQ(r.out, c.plain ? "  Version: 2026.5.0\n" : "  Version: " + hb("2026.5.0") + "\n")
        << c.value;
    // A mistyped command covers the error output too. The comparison works both ways: a plain case
    // must contain no escape byte, and the empty value must produce at least one.
    auto failed = env.run({"snyc"});
    EXPECT_EQ(failed.out.find('\x1b') == std::string::npos, c.plain) << c.value;
  }
}

// The whole output is compared, so a word with no near match, such as "frobnicate", also proves
// that no hint is printed. Errors are expected on standard output with status 1, and standard
// error stays empty.
TEST(Suggestions, MistypedCommandsAndFlagsGetOne) {
  GorvEnv env;
  struct Case {
    Words args;
    std::string line;
    std::string suggestion;  // empty: no suggestion line
  } cases[] = {
      {{"snyc"}, "unknown command \"snyc\" for \"gorv\"", "sync"},
      {{"cr", "lsit"}, "unknown command \"lsit\" for \"gorv code-review\"", "list"},
      {{"stauts"}, "unknown command \"stauts\" for \"gorv\"", "status"},
      {{"ver"}, "unknown command \"ver\" for \"gorv\"", "version"},
      {{"frobnicate"}, "unknown command \"frobnicate\" for \"gorv\"", ""},
      {{"sync", "--rebsae"}, "The following argument was not expected: --rebsae", "--rebase"},
      {{"cr", "list", "--stat", "open"},
       "The following argument was not expected: --stat",
       "--state"},
      {{"version", "--verbos"}, "The following argument was not expected: --verbos", "--verbose"},
      {{"version", "--bogus"}, "The following argument was not expected: --bogus", ""},
  };
  for (const auto& c : cases) {
    auto r = env.run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    // For "snyc" this gives "  Did you mean sync?" on a line of its own after the error line. For
    // an empty suggestion it adds nothing, not even a blank line.
    std::string hint = c.suggestion.empty() ? "" : "  Did you mean " + c.suggestion + "?\n";
    EXPECT_EQ(r.out, errorLine(c.line) + hint) << c.args.back();
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(env.path(".gorv")));
}

// The headless examples of deploy and verify get past their flags against a
// configuration that has what they name: they fail only for want of a server.
TEST(HelpText, AdminHeadlessExamplesRun) {
  GorvEnv env;
  env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
  // The examples in the help name a deployment and a component, so both have to exist here. If the
  // help starts to use another name, this configuration has to follow.
  writeText(env.path(".gorv/cli/admin_config.json"),
            R"({"deployments": [{"name": "production", "components": [{"type": "dam",
                "servers": [{"hostname": "dam-1", "ssh_config": {"port": "1"}}]}]}]})");
  // Counts the examples that were really run. Without it the test would pass when the help lost
  // its examples or the filter below matched none.
  size_t ran = 0;
  for (const char* command : {"deploy", "verify"}) {
    auto help = env.run({"admin", command, "--help"});
    EXPECT_NE(help.out.find("Component type: elasticsearch, dozozadizi, durirezevo, dam\n"),
              std::string::npos)
        << help.out;
    size_t from = help.out.find("Examples:\n");
    // This has to stop the test, because substr with a start of npos would throw.
    ASSERT_NE(from, std::string::npos) << help.out;
    // The block runs from its heading to the first blank line. If no blank line follows, the
    // length becomes larger than the text and substr stops at the end of the string.
    std::string examples = help.out.substr(from, help.out.find("\n\n", from) - from);
    for (const auto& line : util::split(examples, '\n')) {
      // Skips the heading and the examples that are not headless.
      if (line.find("--run") == std::string::npos) {
        continue;
      }
      // Trimming comes first, since the indentation would otherwise produce empty words at the
      // front. The split knows nothing of quotes, so an example with a quoted argument containing
      // a space would be passed on wrongly.
      Words args = util::split(util::trim(line), ' ');
      ASSERT_EQ(args.front(), "gorv");
      // env.run takes the arguments without the program name.
      args.erase(args.begin());
      auto r = env.run(args);
      ++ran;
      // A plan connects nowhere and succeeds; a run fails at the server.
      bool plan = line.find("--plan") != std::string::npos;
      EXPECT_EQ(r.status, plan ? 0 : 1) << line;
      // Status 1 alone would not tell a refused flag from an unreachable server. One of three
      // texts has to show that the command got further: the deploy heading, the first verification
      // step, or the summary of a plan.
      bool pastFlags =
          r.out.find("Deploying Mave Digital Asset Management (Mave DAM) on dam-1\n") !=
              std::string::npos ||
          r.out.find("    Verification step 1/5: ") != std::string::npos ||
          (plan && r.out.starts_with("  Mave Digital Asset Management (Mave DAM) on dam-1: 13 "
                                     "of 13 steps to run\n"));
      EXPECT_TRUE(pastFlags) << line << "\n" << r.out;
    }
  }
  // The total over deploy and verify. Adding or removing an example with --run in either help
  // means changing this number.
  EXPECT_EQ(ran, 5u);
  auto deploy = env.run({"admin", "deploy", "--help"});
  EXPECT_NE(deploy.out.find("Deployment steps to run, comma-separated identifiers (see admin "
                            "list_steps)"),
            std::string::npos)
      << deploy.out;
}

// The expected texts span several sections in one string, so they fix the order of usage, aliases,
// examples and global flags as well as the blank lines between them. Colours are off because
// escape codes inside a heading would break the match.
TEST(HelpText, UseLinesNameArgumentsAndExamplesFollow) {
  GorvEnv env;
  env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
  auto checkout = env.run({"help", "code-review", "checkout"});
  EXPECT_EQ(checkout.status, 0);
  EXPECT_NE(checkout.out.find("Usage:\n  gorv code-review checkout <id> [flags]\n\nAliases:\n"
                              "  checkout, co\n\nExamples:\n  gorv code-review checkout 5\n"
                              "  gorv cr co 5\n\nGlobal Flags:"),
            std::string::npos)
      << checkout.out;
  auto each = env.run({"help", "each"});
  EXPECT_TRUE(each.out.starts_with("Run a cross-repository command in the folder of every"))
      << each.out;
  EXPECT_NE(each.out.find("Everything after each is the command, flags included"),
            std::string::npos);
  EXPECT_NE(each.out.find("Usage:\n  gorv each <command> [args...] [flags]\n\nExamples:\n"
                          "  gorv each 'git status --short'\n"),
            std::string::npos)
      << each.out;
  auto list = env.run({"cr", "list", "--help"});
  EXPECT_NE(list.out.find("Code review state: open, merged, closed or all (default \"open\")"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("Code review type: standalone, child or all (default \"standalone\")"),
            std::string::npos);
  auto root = env.run({"--help"});
  EXPECT_NE(root.out.find("Repository access protocol: ssh or http (default \"ssh\")"),
            std::string::npos);
  EXPECT_NE(root.out.find("      --version           Print gorv-cli version\n"), std::string::npos)
      << root.out;
  // A set the usage already spells out is not repeated.
  auto merge = env.run({"cr", "merge", "--help"});
  // The default follows the description directly and ends the line, so a list of choices added
  // between them would fail here.
  EXPECT_NE(merge.out.find("Merge method type (merge/rebase/squash) (default \"merge\")\n"),
            std::string::npos)
      << merge.out;
}

// The table covers "--flag value" and "--flag=value", and sets that differ by command: rebase is
// accepted by cr merge but not by mcr merge. "Open" shows that case counts. In the last row the
// escape byte must come back as the visible text \x1b, so that a value cannot drive the terminal.
TEST(FlagValues, OutsideTheirSetAreRefusedBeforeAnythingIsLoaded) {
  GorvEnv env;
  struct Case {
    Words args;
    std::string line;
  } cases[] = {
      {{"cr", "list", "--state", "opne"},
       "The value \"opne\" of the flag --state is not one of open, merged, closed or all."},
      {{"cr", "list", "--type=single"},
       "The value \"single\" of the flag --type is not one of standalone, child or all."},
      {{"cr", "merge", "5", "--merge-method", "fast-forward"},
       "The value \"fast-forward\" of the flag --merge-method is not one of merge, rebase or "
       "squash."},
      {{"mcr", "merge", "5", "--merge-method", "rebase"},
       "The value \"rebase\" of the flag --merge-method is not one of merge or squash."},
      {{"mcr", "list", "--state", "Open"},
       "The value \"Open\" of the flag --state is not one of open, merged, closed or all."},
      {{"sync", "--protocol", "https"},
       "The value \"https\" of the flag --protocol is not one of ssh or http."},
      {{"sync", "--protocol", "a\x1b[2Jb"},
       "The value \"a\\x1b[2Jb\" of the flag --protocol is not one of ssh or http."},
  };
  for (const auto& c : cases) {
    // Nothing was set up in this environment. A check that came after loading would report the
    // missing set-up instead of the flag.
    auto r = env.run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    // Before the set-up guard: nothing was looked at.
    EXPECT_EQ(r.out, errorLine(c.line)) << c.args[1];
  }
}

TEST(Completion, BashCompletesCommandsAliasesFlagsAndValues) {
  GorvEnv env;
  // The typed words leave out "gorv", and the last one is the word under the cursor. An empty last
  // word means that a new word has just been started, so everything that fits there is offered.
  struct Case {
    Words typed;
    Words offered;
  } cases[] = {
      {{"sy"}, {"sync"}},
      {{"co"}, {"code-review", "commit", "completion", "config"}},
      {{"st"}, {"stash", "status"}},
      {{"m"}, {"manifest", "mcr", "mrcr", "multi-repo-code-review"}},
      {{"cr", "c"}, {"checkout", "close", "co", "create"}},
      {{"code-review", "list", "--"},
       {"--help", "--json", "--long", "--my", "--no-share-ssh", "--protocol", "--state", "--type",
        "--verbose", "--yes"}},
      {{"cr", "list", "--state", ""}, {"all", "closed", "merged", "open"}},
      {{"cr", "list", "--type", "s"}, {"standalone"}},
      // "--flag=value" as readline splits it: only the value is completed.
      {{"cr", "list", "--state", "="}, {"all", "closed", "merged", "open"}},
      {{"cr", "list", "--state", "=", "me"}, {"merged"}},
      {{"cr", "list", "--state", "=", "open", "--j"}, {"--json"}},
      {{"cr", "list", "--json", "=", ""}, {}},
      {{"--protocol", "h"}, {"http"}},
      {{"-v", "--protocol", "ssh", "ver"}, {"version"}},
      {{"mcr", "merge", "3", "--merge-method", ""}, {"merge", "squash"}},
      {{"help", "code-review", "ch"}, {"checkout"}},
      {{"completion", "--h"}, {"--help"}},
      {{"each", "ls", "-"}, {}},
      {{"status", "--"}, {}},
      {{"nonsense", ""}, {}},
  };
  for (const auto& c : cases) {
    auto offered = env.bashCompletions(c.typed);
    // The order in which the shell returns its offers is not tested. The expected lists must
    // therefore be written in sorted order, or a correct answer would fail.
    std::sort(offered.begin(), offered.end());
    // The complete lists are compared, so one offer too many fails as well. The rows with an empty
    // list rely on that.
    EXPECT_EQ(offered, c.offered) << c.typed.front() << " ... " << c.typed.back();
  }
  // Outside a working directory there are no repository names to offer.
  EXPECT_EQ(env.bashCompletions({"cr", "create", "-r", ""}), Words{});
  // Completion runs while the user is still typing, so it must leave no settings folder behind.
  EXPECT_FALSE(std::filesystem::exists(env.path(".gorv")));
}

// fish hands over whole words, "--flag=value" included.
TEST(Completion, FishCompletesCommandsFlagsAndValues) {
  GorvEnv env;
  // The line is given as typed, "gorv" included, and a space at its end starts a new word. For
  // "--state=me" the answer is the whole word "--state=merged", where bash gets just "merged".
  const struct {
    std::string line;
    Words offered;
  } cases[] = {
      {"gorv sy", {"sync"}},
      {"gorv cr c", {"checkout", "close", "co", "create"}},
      {"gorv cr list --state ", {"all", "closed", "merged", "open"}},
      {"gorv cr list --state=me", {"--state=merged"}},
      {"gorv mcr merge 3 --merge-method ", {"merge", "squash"}},
      {"gorv each ls -", {}},
  };
  for (const auto& c : cases) {
    auto offered = env.fishCompletions(c.line);
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, c.offered) << c.line;
  }
}

// Each script is written to a file and handed to its own shell in a mode that parses without
// executing. This finds syntax errors but says nothing about what the script offers.
TEST(Completion, ScriptsForEachShellParse) {
  GorvEnv env;
  for (const char* shell : {"bash", "zsh", "fish"}) {
    auto r = env.run({"completion", shell});
    ASSERT_EQ(r.status, 0) << shell;
    // Colours are not switched off in this environment, so this shows that a script stays free of
    // escape codes by itself. One of them would end up in the user's shell start-up.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << shell;
    writeText(env.path(std::string("gorv.") + shell), r.out);
    // fish gets the long option --no-execute, while bash and zsh take -n.
    Words check = std::string(shell) == "fish" ? Words{"--no-execute"} : Words{"-n"};
    check.push_back(env.path(std::string("gorv.") + shell));
    std::string program = std::string("/usr/bin/") + shell;
    // Checked before the start, so that a missing shell is reported as a set-up problem and not as
    // a script that fails to parse.
    ASSERT_TRUE(std::filesystem::exists(program))
        << program << " is missing: run scripts/bootstrap";
    auto parsed = runProcess(program, check, {});
    EXPECT_EQ(parsed.status, 0) << shell << ": " << parsed.out << parsed.err;
  }
  auto unknown = env.run({"completion", "tcsh"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out,
            errorLine("No completion for the shell " + hb("tcsh") + ": choose bash, zsh or fish."));
  auto none = env.run({"completion"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, errorLine("Name one shell: bash, zsh or fish."));
}

}  // namespace
}  // namespace gorv::test
