#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "config/config_services.hpp"
#include "context/context_service.hpp"
#include "exec/executor.hpp"
#include "support/process.hpp"

namespace gorv {
namespace {

// Runs the detection from `cwd` with `root` as the global directory.
struct Detected {
  std::string global, local;
};

Detected detectFrom(const std::string& cwd, const std::string& root) {
  std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  setenv("GORV_CLI_ROOT", root.c_str(), 1);
  Context context;
  ContextService service(context);
  EXPECT_TRUE(service.DetectGlobalDir());
  EXPECT_TRUE(service.DetectLocalDir());
  unsetenv("GORV_CLI_ROOT");
  std::filesystem::current_path(previous);
  return {context.GlobalDir(), context.LocalDir()};
}

TEST(DetectLocalDir, FindsTheNearestWorkingDirectoryButNeverTheGlobalOne) {
  test::TempDir tmp;
  std::string global = tmp.sub("home");
  std::string outer = global + "/work";
  std::string inner = outer + "/nested";
  test::makeDirs(global + "/.gorv/cli/manifest");
  test::makeDirs(outer + "/.gorv/cli/manifest");
  test::makeDirs(inner + "/.gorv/cli/manifest");
  test::makeDirs(outer + "/a/b/c");
  test::makeDirs(inner + "/x/y");
  test::makeDirs(global + "/plain/dir");

  struct Case {
    std::string cwd, local;
  } cases[] = {
      {outer + "/a/b/c", outer},  // any depth
      {outer, outer},
      {inner + "/x/y", inner},      // the innermost wins
      {global + "/plain/dir", ""},  // the global directory is not a working directory
      {global, ""},
      {tmp.path(), ""},
  };
  for (const auto& c : cases) {
    auto detected = detectFrom(c.cwd, global);
    EXPECT_EQ(detected.global, global);
    EXPECT_EQ(detected.local, c.local) << c.cwd;
  }

  // A working directory whose manifest clone was deleted is no longer found.
  std::filesystem::remove_all(inner + "/.gorv/cli/manifest");
  EXPECT_EQ(detectFrom(inner + "/x/y", global).local, outer);
}

TEST(DetectGlobalDir, EmptyRootMeansHome) {
  test::TempDir tmp;
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", tmp.path().c_str(), 1);
  setenv("GORV_CLI_ROOT", "", 1);
  Context context;
  EXPECT_TRUE(ContextService(context).DetectGlobalDir());
  EXPECT_EQ(context.GlobalDir(), tmp.path());
  unsetenv("GORV_CLI_ROOT");
  setenv("HOME", oldHome.c_str(), 1);
  EXPECT_EQ(context.GlobalConfigFilePath(), tmp.path() + "/.gorv/cli/config.json");
  EXPECT_EQ(context.ApiKeysPath(), tmp.path() + "/.gorv/cli/api_keys.json");
}

// The global file's shell reaches the executor when the context loads it; the
// loader alone only reads the file.
TEST(LoadGlobalConfig, GlobalShellReachesTheExecutor) {
  test::TempDir tmp;
  Context context;
  context.SetGlobalDir(tmp.path());
  test::makeDirs(tmp.sub(".gorv/cli"));
  test::writeText(context.GlobalConfigFilePath(), R"({"environment":{"shell":"sh"}})");
  ASSERT_TRUE(config::GlobalConfigLoaderService(context.GlobalConfigFilePath()).Load());
  EXPECT_EQ(context.Executor().Shell(), "bash");
  ASSERT_TRUE(ContextService(context).LoadGlobalConfig());
  EXPECT_EQ(context.Executor().Shell(), "sh");
}

}  // namespace
}  // namespace gorv
