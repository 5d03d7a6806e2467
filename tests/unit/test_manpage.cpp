#include <gtest/gtest.h>

#include <algorithm>

#include "cmd/commands.hpp"
#include "context/context.hpp"
#include "shell/command.hpp"
#include "shell/manpage.hpp"

namespace gorv {
namespace {

TEST(ManPage, TextIsEscapedForRoff) {
  struct Case {
    const char* text;
    const char* roff;
  } cases[] = {
      {"plain words", "plain words"},
      {"--jobs -j", "\\-\\-jobs \\-j"},
      {"C:\\path", "C:\\epath"},
      {".gorv/cli is a folder", "\\&.gorv/cli is a folder"},
      {"'quoted' first", "\\&'quoted' first"},
      {"a.b 'c'", "a.b 'c'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roffEscape(c.text), c.roff) << c.text;
  }
}

// Pages follow the tree: one per command but the completion callback, each
// named after its path and carrying what the help of its command says.
TEST(ManPage, OnePagePerCommandWithItsFlagsAndExamples) {
  Context context;
  auto root = cmd::NewRootCommand(context);
  auto pages = manPages(*root, {"1.2.3", "2026-05-04"});
  auto find = [&](const std::string& name) -> const ManPage* {
    auto it = std::find_if(pages.begin(), pages.end(),
                           [&](const ManPage& page) { return page.fileName == name; });
    return it == pages.end() ? nullptr : &*it;
  };
  ASSERT_NE(find("gorv.1"), nullptr);
  EXPECT_EQ(find("gorv-__complete.1"), nullptr);
  const ManPage* deploy = find("gorv-admin-deploy.1");
  ASSERT_NE(deploy, nullptr);
  EXPECT_NE(deploy->text.find(".TH \"GORV\\-ADMIN\\-DEPLOY\" 1 \"2026-05-04\" \"gorv 1.2.3\""),
            std::string::npos);
  EXPECT_NE(deploy->text.find("\n.SH NAME\ngorv\\-admin\\-deploy \\- "), std::string::npos);
  const ManPage* sync = find("gorv-sync.1");
  ASSERT_NE(sync, nullptr);
  EXPECT_NE(sync->text.find("\\fB\\-j\\fR, \\fB\\-\\-jobs\\fR"), std::string::npos);
  EXPECT_NE(sync->text.find("gorv sync \\-j 8 \\-\\-skip\\-manifest\\-update\n"),
            std::string::npos);
  // A text flag's default, from the flag itself.
  EXPECT_NE(sync->text.find("\\fB\\-\\-protocol\\fR \\fIvalue\\fR\n"
                            "Repository access protocol. One of: ssh, http. Default: ssh."),
            std::string::npos);
  for (const char* section : {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "GLOBAL OPTIONS", "EXAMPLES",
                              "EXIT STATUS", "ENVIRONMENT", "FILES", "SEE ALSO"}) {
    EXPECT_NE(sync->text.find(std::string("\n.SH ") + section + "\n"), std::string::npos)
        << section;
  }
  // Every page carries no colour sequence, whatever the terminal.
  for (const auto& page : pages) {
    EXPECT_EQ(page.text.find('\x1b'), std::string::npos) << page.fileName;
  }
}

}  // namespace
}  // namespace gorv
