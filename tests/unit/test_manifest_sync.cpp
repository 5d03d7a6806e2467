// The sync run action in process: one line per repository, and the manifest
// check with its question answered on a scripted terminal.
#include <gtest/gtest.h>

#include "captured_output.hpp"
#include "cmd/sync.hpp"
#include "config/config.hpp"
#include "forms/terminal.hpp"
#include "manifest/manifest.hpp"
#include "shell/color.hpp"
#include "shell/icons.hpp"
#include "shell/logger.hpp"
#include "support/process.hpp"

namespace gorv {
namespace {

using test::readText;
using test::TempDir;

class ScriptedTerminal {
 public:
  explicit ScriptedTerminal(std::string keys) {
    forms::setTerminalForTesting(std::make_shared<forms::FakeTerminal>(std::move(keys)));
  }
  ~ScriptedTerminal() { forms::setTerminalForTesting(nullptr); }
};

class SyncRun : public ::testing::Test {
 protected:
  void SetUp() override {
    sh("git init -q --bare -b main remotes/a.git && git clone -q remotes/a.git seed 2>/dev/null "
       "&& cd seed && echo a > file && git add file && git commit -qm a && git push -q origin "
       "main && cd .. && git init -q --bare -b master remotes/manifest.git && git clone -q "
       "remotes/manifest.git mseed 2>/dev/null && cd mseed && echo '{}' > manifest.json && git "
       "add . && git commit -qm m && git push -q origin master && cd .. && git clone -q "
       "remotes/manifest.git work/.gorv/cli/manifest");
    context.SetLocalDir(tmp.sub("work"));
    context.config = std::make_shared<config::Config>(config::DefaultConfig());
    context.manifest = std::make_shared<manifest::Manifest>();
    context.manifest->Repositories = {
        {"a", "1", "a", tmp.sub("remotes/a.git"), "", "main"},
        {"gone", "2", "gone", tmp.sub("remotes/gone.git"), "", "main"},
        {"again", "3", "again", tmp.sub("remotes/a.git"), "", "main"}};
    for (auto& repository : context.manifest->Repositories) {
      context.repositories.push_back(&repository);
    }
  }
  void sh(const std::string& script) {
    auto r = test::runScript(script, tmp.path());
    ASSERT_EQ(r.status, 0) << script << "\n" << r.out << r.err;
  }
  void publishManifest() {
    sh("cd mseed && echo '{\"version\": \"2\"}' > manifest.json && git commit -qam m2 && git push "
       "-q origin master");
  }
  std::string line(std::string_view icon, const std::string& text) {
    return (icon == icons::Error     ? color::RB(icon)
            : icon == icons::Warning ? color::OB(icon)
                                     : color::GB(icon)) +
           " " + text + "\n";
  }

  TempDir tmp;
  Context context;
};

TEST_F(SyncRun, OneLinePerRepositoryWhateverTheOutcome) {
  CapturedOutput out;
  EXPECT_EQ(cmd::runSync(context, {false, true}), std::nullopt);
  std::string from = " from " + color::HB(tmp.sub("remotes/a.git")) + ".";
  EXPECT_EQ(out.text(),
            line(icons::Success, "Successfully synced " + color::HB("a") + from) +
                line(icons::Error, "Failed to clone " + color::HB("gone") + " from " +
                                       color::HB(tmp.sub("remotes/gone.git")) + ".") +
                "  fatal: repository '" + tmp.sub("remotes/gone.git") + "' does not exist\n" +
                line(icons::Success, "Successfully synced " + color::HB("again") + from));
  EXPECT_EQ(readText(tmp.sub("work/again/file")), "a\n");
}

TEST_F(SyncRun, ManifestCheck) {
  {
    // Up to date: nothing is asked, nothing printed.
    ScriptedTerminal terminal("");
    CapturedOutput out;
    EXPECT_EQ(cmd::updateManifestRepository(context), std::nullopt);
    EXPECT_EQ(out.text(), "");
  }
  publishManifest();
  {
    ScriptedTerminal terminal("n\r");
    CapturedOutput out;
    EXPECT_EQ(cmd::updateManifestRepository(context), std::nullopt);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(readText(tmp.sub("work/.gorv/cli/manifest/manifest.json")), "{}\n");
  }
  {
    ScriptedTerminal terminal("y\r");
    CapturedOutput out;
    // A confirmed download ends the command.
    EXPECT_EQ(cmd::updateManifestRepository(context), 0);
    EXPECT_EQ(out.text(), line(icons::Success,
                               "Successfully downloaded the manifest repository for the "
                               "reference " +
                                   color::HB("master") + ".") +
                              "  Run " + color::HB("gorv manifest show") +
                              " to see the changes to the manifest repository.\n" + "  Rerun " +
                              color::HB("gorv sync") + " command to sync the repositories.\n");
    EXPECT_EQ(readText(tmp.sub("work/.gorv/cli/manifest/manifest.json")), "{\"version\": \"2\"}\n");
  }
  {
    sh("git -C work/.gorv/cli/manifest checkout -qb other");
    CapturedOutput out;
    EXPECT_EQ(cmd::updateManifestRepository(context), std::nullopt);
    EXPECT_EQ(out.text(), line(icons::Warning,
                               "The currently checked out branch of the manifest repository "
                               "differs from the one set in the config file."));
  }
  {
    sh("rm -rf work/.gorv/cli/manifest/.git");
    CapturedOutput out;
    EXPECT_EQ(cmd::updateManifestRepository(context), std::nullopt);
    EXPECT_EQ(out.text(),
              line(icons::Warning, "Failed to detect branch for the manifest repository."));
  }
}

}  // namespace
}  // namespace gorv
