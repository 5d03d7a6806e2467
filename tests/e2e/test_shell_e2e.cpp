/*
 * Runs the gorv program and checks its exit status, standard output and standard error, covering
 * version, help, argument errors, the guards that demand a set-up, and start-up in odd
 * surroundings. Each test builds its own GorvEnv, so no state passes from one test to another.
 * Within a test the order counts: files, extraEnv and cliRoot are prepared before the run that
 * should see them, and later runs in the same test inherit them. Several tests compare the whole
 * output, so one extra line fails them, while the help tests search for anchored fragments.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/gorv.hpp"

namespace gorv::test {
namespace {

TEST(Version, PrintsInEmptyHomeAndTouchesNothing) {
  GorvEnv env;
  auto r = env.run({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "  Version: " + hb("2026.5.0") + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(env.path(".gorv")));
}

// Only the exact value 1 turns colors off. The values true, yes and the empty string leave the
// highlighting in place, so a mere "is it set" or truthiness check in gorv would fail here.
TEST(Version, NoColorsSwitch) {
  GorvEnv env;
  struct Case {
    const char* value;
    bool plain;
  } cases[] = {{"1", true}, {"true", false}, {"yes", false}, {"", false}};
  for (const auto& c : cases) {
    env.extraEnv["GORV_CLI_NO_COLORS"] = c.value;
    auto r = env.run({"version"});
    EXPECT_EQ(r.out, c.plain ? "  Version: 2026.5.0\n" : "  Version: " + hb("2026.5.0") + "\n")
        << c.value;
  }
}

TEST(Help, ListsTheVisibleCommandsInAnEmptyHome) {
  GorvEnv env;
  env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
  // The first element names the vector type and the others convert to it. The empty braces are a
  // run with no arguments, which must print the same help and also end with status 0.
  for (auto args : {std::vector<std::string>{"help"}, {}, {"--help"}, {"-h"}}) {
    auto r = env.run(args);
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // nothing may be printed before the title.
    EXPECT_EQ(r.out.rfind("  Gorvane CLI\n\nUsage:\n  gorv [command]\n\nAvailable Commands:\n", 0),
              0u)
        << r.out;
    for (const char* name :
         {"admin", "code-review", "config", "each", "init", "login", "logout", "manifest",
          "multi-repo-code-review", "overview", "scope", "session", "setup", "sync", "version"}) {
      // The newline, two spaces and trailing space tie the name to the start of a row. A mention
      // of "session" inside another command's description does not count.
      EXPECT_NE(r.out.find("\n  " + std::string(name) + " "), std::string::npos) << name;
    }
    // git and its aliases are not among the commands of gorv's own, but in
    // a group of their own after them.
    std::string own = r.out.substr(0, r.out.find("\n\nGit Commands (run in every repository):\n"));
    // If the heading were missing, find would give npos and substr would keep the whole text. The
    // sizes would then be equal, so this check is what proves the cut was made.
    EXPECT_LT(own.size(), r.out.size()) << r.out;
    EXPECT_EQ(own.find("\n  git "), std::string::npos) << "git is in its own group";
    EXPECT_EQ(own.find("\n  status "), std::string::npos);
    EXPECT_NE(r.out.find("      --protocol string   Repository access protocol: ssh or http "
                         "(default \"ssh\")"),
              std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(env.path(".gorv")));
}

TEST(Help, ListingsDocumentTheirJsonMembersAndOverviewItsLegend) {
  GorvEnv env;
  env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> members;
  };
  for (const auto& c : std::vector<Case>{
           {{"overview"},
            {"short_name, path", "cloned", "state", "branch", "detached", "head", "upstream",
             "ahead, behind", "staged, unstaged, untracked", "error", "=", "↑N", "↓N", "↑N↓M", "-",
             "+", "*", "?"}},
           {{"session", "list"}, {"instance", "company", "user", "has_api_key"}},
           {{"code-review", "list"},
            {"number", "title, description", "repository", "source, destination",
             "state, merge_state", "multi_repo_code_review", "url"}},
           {{"multi-repo-code-review", "list"},
            {"number", "title, description", "state, merge_state", "code_reviews", "url"}},
           {{"scope", "show"}, {"short_name", "uuid"}}}) {
    // The words of the command follow "help", so {"session", "list"} runs as gorv help session
    // list.
    std::vector<std::string> args = {"help"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    auto r = env.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("      --json "), std::string::npos) << r.out;
    for (const auto& member : c.members) {
      // A member entry is matched as a complete row label, so "short_name, path" must stand
      // together on one row in that order.
      EXPECT_NE(r.out.find("\n  " + member + " "), std::string::npos) << member << "\n" << r.out;
    }
  }
}

TEST(Help, ForASubcommandShowsAliasesAndGlobalFlags) {
  GorvEnv env;
  env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
  auto r = env.run({"help", "code-review"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Aliases:\n  code-review, cr\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Global Flags:\n"), std::string::npos);
  auto viaAlias = env.run({"cr", "--help"});
  EXPECT_EQ(viaAlias.out, r.out);
}

TEST(Errors, UnknownCommandsAndFlagsEndWithOneLine) {
  GorvEnv env;
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"frobnicate"}, "unknown command \"frobnicate\" for \"gorv\""},
      {{"config", "nope"}, "unknown command \"nope\" for \"gorv config\""},
      {{"version", "--bogus"}, "The following argument was not expected: --bogus"},
  };
  for (const auto& c : cases) {
    auto r = env.run(c.args);
    EXPECT_EQ(r.status, 1);
    // The error line goes to standard output and must be all of it, so usage text printed after
    // the error would fail the test.
    EXPECT_EQ(r.out, errorLine(c.line));
    EXPECT_EQ(r.err, "");
  }
}

TEST(Setup, OtherCommandsRefuseBeforeSetup) {
  GorvEnv env;
  for (auto args : {std::vector<std::string>{"sync"}, {"config", "show"}, {"init"}}) {
    auto r = env.run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, errorLine(hb("gorv-cli") + " configuration has not been set up. Run " +
                               hb("gorv setup") + " first."))
        << args[0];
  }
}

TEST(Setup, AFileWhereTheFolderBelongsIsAFailureNotAMissingSetUp) {
  GorvEnv env;
  // With a plain file at .gorv, opening .gorv/cli/config.json fails with "Not a directory" instead
  // of "No such file". Only the latter may be taken for a set-up that was never done.
  writeText(env.path(".gorv"), "not a folder");
  auto show = env.run({"config", "show"});
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(show.out, errorLine("Failed to load global configuration.") + "  open " +
                          env.path(".gorv/cli/config.json") + ": Not a directory\n" +
                          "  Check the file " + hb(env.path(".gorv/cli/config.json")) + ".\n");
  // setup fails before it asks anything or contacts a server.
  auto setup = env.run({"setup"}, "", "http://127.0.0.1:9\nacme\njoe\n");
  EXPECT_EQ(setup.status, 1);
  // The output is this single line, so a prompt printed before the failure would show up as a
  // difference.
  EXPECT_EQ(setup.out, errorLine("Failed to set up."));
  EXPECT_EQ(readText(env.path(".gorv")), "not a folder");
}

TEST(Setup, TextsThatAreNotUtf8EndWithOneLineAndWriteNothing) {
  GorvEnv env;
  // The byte 0xff occurs in no valid UTF-8 text. The flag is given in its short form, yet the
  // message names the long one.
  auto flag = env.run({"setup", "--no-login", "-i", "http://gv", "-c", "\xff", "-u", "joe"});
  EXPECT_EQ(flag.status, 1);
  EXPECT_EQ(flag.out,
            errorLine("The value of the flag " + hb("--company") + " is not valid UTF-8 text."));
  EXPECT_EQ(flag.err, "");
  EXPECT_FALSE(std::filesystem::exists(env.path(".gorv")));
}

TEST(Setup, AdminCommandsNeedTheAdminConfiguration) {
  GorvEnv env;
  // The home has no global configuration either, so the message also shows that the admin guard
  // answers first here.
  auto r = env.run({"admin", "deploy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, errorLine(hb("gorv-cli") + " admin configuration has not been set up. Run " +
                             hb("gorv admin setup") + " first."));
}

TEST(GlobalDir, EmptyRootBehavesAsUnset) {
  GorvEnv env;
  env.cliRootSet = true;
  env.cliRoot = "";
  // A global configuration in HOME counts: the command gets past the setup guard.
  makeDirs(env.path(".gorv/cli"));
  writeText(env.path(".gorv/cli/config.json"), "{}");
  // The sync itself may still fail on the empty configuration. Its status is left unchecked, and
  // only the absence of the set-up refusal matters.
  auto withHome = env.run({"sync"});
  EXPECT_EQ(withHome.out.find("has not been set up"), std::string::npos) << withHome.out;

  TempDir other;
  // The home still holds the configuration written above, but a non-empty root replaces it with no
  // fallback, so the empty folder leads to the refusal.
  env.cliRoot = other.path();
  auto withRoot = env.run({"sync"});
  EXPECT_EQ(withRoot.status, 1);
  EXPECT_NE(withRoot.out.find("has not been set up"), std::string::npos);
}

}  // namespace
}  // namespace gorv::test

namespace gorv::test {
namespace {

// The dynamic loader names every library it maps under LD_DEBUG=libs.
TEST(StartUp, CommandsWithoutNetworkLoadNoTransportOrCryptoLibrary) {
  GorvEnv env;
  // An empty object is enough to let config show past the set-up guard and reach status 0.
  writeText(env.path(".gorv/cli/config.json"), "{}");
  env.extraEnv["LD_DEBUG"] = "libs";
  for (auto args :
       std::vector<std::vector<std::string>>{{"version"},
                                             {"--version"},
                                             {"help"},
                                             {"config", "show"},
                                             {"completion", "bash"},
                                             {"__complete", "cr", "create", "-r", ""}}) {
    auto r = env.run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    // Without this check the three searches below would pass on an empty trace and prove nothing.
    EXPECT_NE(r.err.find("libc.so"), std::string::npos) << "LD_DEBUG had no effect";
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << args[0];
    EXPECT_EQ(r.err.find("libssh"), std::string::npos) << args[0];
    EXPECT_EQ(r.err.find("libcrypto"), std::string::npos) << args[0];
  }
}

TEST(StartUp, VersionNeedsNoHome) {
  GorvEnv env;
  env.extraEnv["HOME"] = "/nonexistent/home";
  env.cliRootSet = true;
  env.cliRoot = "/nonexistent/root";
  auto r = env.run({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "  Version: " + hb("2026.5.0") + "\n");
}

}  // namespace
}  // namespace gorv::test

namespace gorv::test {
namespace {

// A current directory removed under the program cannot be read: the command
// ends with status 1, the reason goes to the log (shown with -v), and a
// completion offers nothing.
TEST(StartUp, ARemovedCurrentDirectoryEndsTheCommandWithStatus1) {
  GorvEnv env;
  writeText(env.path(".gorv/cli/config.json"), "{}");
  struct Case {
    std::string args;
    std::string log;
  } cases[] = {{"sync -v", "getwd: No such file or directory"}, {"__complete cr create -r ''", ""}};
  for (const auto& c : cases) {
    // The shell removes this folder in each round, so it has to be made again before the next case
    // can start in it.
    makeDirs(env.path("gone"));
    ProcessOptions options;
    options.cwd = env.path("gone");
    options.env = env.env();
    // The argument after the script becomes $0, so exec runs gorv in place of the shell and the
    // status is gorv's own. The case's text is pasted into the script for the shell to split,
    // which turns '' into an empty last argument. The && keeps gorv from starting if the folder
    // could not be removed.
    auto r = runProcess("/bin/sh", {"-c", "rmdir \"$PWD\" && exec \"$0\" " + c.args, gorvBinary()},
                        options);
    EXPECT_EQ(r.status, 1) << c.args << r.out << r.err;
    // An empty log marks the completion case, where standard output must stay empty. Otherwise the
    // reason may appear on either stream.
    if (c.log.empty()) {
      EXPECT_EQ(r.out, "") << c.args;
    } else {
      EXPECT_NE((r.out + r.err).find(c.log), std::string::npos) << c.args << r.out << r.err;
    }
  }
}

}  // namespace
}  // namespace gorv::test
