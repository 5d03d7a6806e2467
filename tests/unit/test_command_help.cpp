#include <gtest/gtest.h>

#include "captured_output.hpp"
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "context/context.hpp"
#include "session/session.hpp"
#include "shell/color.hpp"
#include "shell/command.hpp"
#include "shell/completion.hpp"
#include "shell/icons.hpp"
#include "shell/io_streams.hpp"

namespace gorv {
namespace {

void collect(const CommandNode& node, std::vector<const CommandNode*>& out) {
  out.push_back(&node);
  for (const auto& child : node.Commands()) {
    collect(*child, out);
  }
}

// A command added later without examples fails here, by name.
TEST(CommandHelp, EveryCommandHasExamplesThatUseItsPath) {
  Context context;
  auto root = cmd::NewRootCommand(context);
  std::vector<const CommandNode*> commands;
  collect(*root, commands);
  EXPECT_GT(commands.size(), 50u);
  for (const CommandNode* command : commands) {
    // The root's help lists the commands; it has no examples of its own.
    if (command->Name() == "__complete" || command == root.get()) {
      continue;
    }
    std::string path = cmd::fullCmdName(*command);
    EXPECT_FALSE(command->example.empty()) << "no examples for \"" << path << "\"";
    EXPECT_NE(command->HelpText().find("\nExamples:\n  "), std::string::npos) << path;
    EXPECT_NE(command->example.find(command->Name()), std::string::npos) << path;
  }
}

TEST(CommandHelp, SuggestionsAreNearMissesOrPrefixes) {
  struct Case {
    const char* typed;
    std::vector<std::string> candidates;
    const char* expected;
  } cases[] = {
      {"snyc", {"scope", "sync", "setup"}, "sync"},
      {"SYNC", {"sync"}, "sync"},
      {"ssync", {"sync"}, "sync"},
      {"sy", {"session", "sync"}, "sync"},
      {"syncronize", {"sync"}, ""},
      {"xyz", {"sync", "scope"}, ""},
      {"s", {"sync"}, ""},
      {"ver", {"cr", "version"}, "version"},
      {"", {"sync"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suggestionFor(c.typed, c.candidates), c.expected) << c.typed;
  }
}

// A command's failure: its line, then its hint; a server's refusal is the
// hint, with the session's secrets and the ones given masked; status 1.
TEST(CommandFailure, OnePrinterForTheLineAndTheReason) {
  const std::string error = color::RB(icons::Error) + " ";
  // Everything goes to the streams given (the context's for a server's
  // refusal), nothing to the process's.
  CapturedOutput processOutput;
  auto io = IOStreams::Test({});
  Context context;
  context.SetIO(io.get());
  context.session = std::make_shared<session::Session>();
  context.session->Password = "pw-1";
  Error refused{"Token tk-2 and pw-1 refused", ErrorKind::FromServer};
  Error local{"local reason", ErrorKind::Failure, "a hint of its own"};
  struct Case {
    std::function<int()> print;
    std::string shown;
  } cases[] = {
      {[&] {
         return cmd::printFailure(*io, Error{"Failed.", ErrorKind::Failure, "Try again."});
       },
       error + "Failed.\n  Try again.\n"},
      {[&] { return cmd::printFailure(*io, Error{"Failed."}); }, error + "Failed.\n"},
      {[&] { return cmd::stop(*io, "Stopped."); }, error + "Stopped.\n"},
      {[&] { return cmd::printFailure("Failed.", refused, context, {"tk-2"}); },
       error + "Failed.\n  Token *** and *** refused\n"},
      // Only the server's own reason goes under the line.
      {[&] { return cmd::printFailure("Failed.", local, context); }, error + "Failed.\n"},
  };
  for (const auto& c : cases) {
    size_t before = io->Output().size();
    EXPECT_EQ(c.print(), 1);
    EXPECT_EQ(io->Output().substr(before), c.shown);
  }
  // Ctrl-C at a question: status 130 and nothing printed.
  size_t before = io->Output().size();
  EXPECT_EQ(cmd::stopAsking(*io, interruptedError(), "Not shown."), 130);
  EXPECT_EQ(cmd::stopAsking(*io, Error{"no terminal"}, "Shown."), 1);
  EXPECT_EQ(io->Output().substr(before), error + "Shown.\n");
  EXPECT_EQ(processOutput.text(), "");
}

// The hooks run from the root's pre-run down to the post-run; the first that
// ends with a status ends the command with it, the hooks after it left out.
TEST(CommandRunner, AHookEndsTheCommandWithItsStatus) {
  struct Case {
    std::optional<int> before, pre, run;
    bool failRun;
    std::string ran;
    Result<int> status;
  } cases[] = {
      {{}, {}, {}, false, "before pre run after", 0},
      {0, {}, {}, false, "before", 0},
      {{}, 1, {}, false, "before pre", 1},
      {{}, {}, 130, false, "before pre run", 130},
      {{}, {}, {}, true, "before pre run", fail("run failed")},
  };
  for (const auto& c : cases) {
    std::string ran;
    auto note = [&ran](const char* name, std::optional<int> status, bool failing = false) {
      return [&ran, name, status, failing](CommandNode&, const Args&) -> Result<ExitStatus> {
        ran += ran.empty() ? name : std::string(" ") + name;
        if (failing) {
          return fail("run failed");
        }
        return status;
      };
    };
    CommandNode root;
    root.use = "gorv";
    root.persistentPreRun = note("before", c.before);
    root.persistentPostRun = note("after", {});
    auto child = std::make_unique<CommandNode>();
    child->use = "probe";
    child->preRun = note("pre", c.pre);
    child->run = note("run", c.run, c.failRun);
    root.AddCommand(std::move(child));
    auto status = CommandRunner(root, IOStreams::process()).Execute({"probe"});
    EXPECT_EQ(ran, c.ran);
    ASSERT_EQ(status.has_value(), c.status.has_value()) << c.ran;
    if (status) {
      EXPECT_EQ(*status, *c.status) << c.ran;
    } else {
      EXPECT_EQ(status.error().message, c.status.error().message);
    }
  }
}

TEST(CommandHelp, CompletionFollowsTheTree) {
  Context context;
  auto root = cmd::NewRootCommand(context);
  std::vector<std::string> asked;
  FlagValueSource values = [&asked](const CommandNode& command, const FlagInfo& flag) {
    asked.push_back(command.Name() + " " + flag.name);
    return std::vector<std::string>{"api", "app", "web"};
  };
  using Words = std::vector<std::string>;
  EXPECT_EQ(completionCandidates(*root, {"cr", "create", "-r", "a"}, values),
            (Words{"api", "app"}));
  EXPECT_EQ(completionCandidates(*root, {"cr", "create", "--repository=w"}, values),
            (Words{"--repository=web"}));
  EXPECT_EQ(completionCandidates(*root, {"scope", "set", "-r", "web,a"}, values),
            (Words{"web,api", "web,app"}));
  EXPECT_EQ(completionCandidates(*root, {"cr", "create", "-t", ""}, values),
            (Words{"api", "app", "web"}));
  EXPECT_EQ(asked,
            (Words{"create repository", "create repository", "set repository", "create title"}));
  EXPECT_EQ(completionCandidates(*root, {"cr", "list", "--long", "-"}, values).front(), "--help");
  EXPECT_EQ(completionCandidates(*root, {"cr", "list", "--", ""}, values), Words{});
}

// Help is printed on the streams the tree runs with, not on the process's.
TEST(CommandRunner, HelpGoesToTheStreamsTheTreeRunsWith) {
  CapturedOutput processOutput;
  auto io = IOStreams::Test({});
  CommandNode root;
  root.use = "gorv";
  bool help = false;
  root.BoolFlag(help, "help", "h", "Help", true);
  auto group = std::make_unique<CommandNode>();
  group->use = "group";
  group->shortDesc = "A command that only groups";
  CommandNode& grouping = *group;
  root.AddCommand(std::move(group));
  root.AddCommand(NewHelpCommand(root, *io));
  struct Case {
    std::vector<std::string> argv;
    std::string want;
  };
  const Case cases[] = {
      {{"group"}, grouping.HelpText()},
      {{"help", "group"}, grouping.HelpText()},
      {{"help", "nothing"}, "Unknown help topic \"nothing\".\n" + root.HelpText()},
  };
  for (const auto& c : cases) {
    size_t before = io->Output().size();
    auto status = CommandRunner(root, *io).Execute(c.argv);
    ASSERT_TRUE(status) << c.argv.back();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(io->Output().substr(before), c.want) << c.argv.back();
  }
  EXPECT_EQ(processOutput.text(), "");
}

}  // namespace
}  // namespace gorv
