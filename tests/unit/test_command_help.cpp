#include <gtest/gtest.h>

#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "context/context.hpp"
#include "shell/command.hpp"
#include "shell/completion.hpp"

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

TEST(CommandHelp, ServerReasonsAreMaskedAndPrintable) {
  struct Case {
    const char* reason;
    std::vector<std::string> secrets;
    const char* shown;
  } cases[] = {
      {"Code review !5 is open and cannot be reopened.",
       {},
       "Code review !5 is open and cannot be "
       "reopened."},
      {"Key 0123abcd is not valid", {"0123abcd"}, "Key ******** is not valid"},
      {"password=hunter2 rejected", {}, "password=******** rejected"},
      {"{\"api_key\": \"s3cr3t\"} refused", {}, "{\"api_key\": \"********\"} refused"},
      {"Clone https://joe:pw@host/x failed", {}, "Clone https://joe:********@host/x failed"},
      {"bad\x1b[31m red\x07 bell\nnext", {}, "bad [31m red  bell next"},
      {"C1 \xc2\x9b"
       "31m and \xff byte",
       {},
       "C1 31m and ? byte"},
      {"Grüße", {}, "Grüße"},
      {"  \n ", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmd::serverReasonText(c.reason, c.secrets), c.shown) << c.reason;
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

}  // namespace
}  // namespace gorv
