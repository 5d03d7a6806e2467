/*
 * Runs the gorv `config` command end to end and compares its exit status and printed text with
 * exact expectations. Each test starts from the same global configuration file, which the fixture
 * writes, then changes files or environment variables before running the command. The `show` tests
 * cover merging, raw output and load errors. The `edit` tests replace the editor with a shell
 * script that logs the path it receives, so the log reveals which file was chosen.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/gorv.hpp"

namespace gorv::test {
namespace {

// Layout and key order matter here, because the raw test compares this text byte for byte.
// "shortname" stands before "users", while the rendered output puts "users" first, so raw and
// rendered output cannot be confused.
const char* kGlobal =
    "{\n  \"instances\": [\n    {\n      \"companies\": [\n        {\n          \"shortname\": "
    "\"acme\",\n          \"users\": [\n            {\n              \"shortname\": \"joe\"\n     "
    "       }\n          ]\n        }\n      ],\n      \"url\": \"http://gv\"\n    }\n  ]\n}";

class ConfigE2E : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object and calls this before each test, so a test may
  // overwrite the file without affecting the next one.
  void SetUp() override { writeText(env.path(".gorv/cli/config.json"), kGlobal); }
  GorvEnv env;
};

TEST_F(ConfigE2E, ShowPrintsMergedGlobalAndRaw) {
  auto merged = env.run({"config", "show"});
  EXPECT_EQ(merged.status, 0);
  // Sections absent from the file appear with their defaults, such as protocol "ssh", and empty
  // ones print as {}.
  EXPECT_EQ(merged.out,
            "{\n  \"instances\": [\n    {\n      \"companies\": [\n        {\n          "
            "\"users\": [\n            {\n              \"shortname\": \"joe\"\n            }\n  "
            "        ],\n          \"shortname\": \"acme\"\n        }\n      ],\n      \"url\": "
            "\"http://gv\"\n    }\n  ],\n  \"manifest\": {\n    \"filename\": \"manifest.json\",\n "
            "   \"ref\": \"master\"\n  },\n  \"environment\": {},\n  \"persistent\": {},\n  "
            "\"repository\": {\n    \"protocol\": \"ssh\"\n  }\n}\n");

  auto global = env.run({"config", "show", "--global"});
  EXPECT_EQ(global.out.find("manifest"), std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(global.out.rfind("{\n  \"instances\": [\n    {\n      \"companies\"", 0), 0u);

  auto raw = env.run({"config", "show", "--global", "--raw"});
  // The file has no final newline; the command adds one.
  EXPECT_EQ(raw.out, std::string(kGlobal) + "\n");

  // raw alone still prints the merged configuration.
  auto rawMerged = env.run({"config", "show", "--raw"});
  EXPECT_EQ(rawMerged.out, merged.out);
}

TEST_F(ConfigE2E, VerboseFlagShowsInMergedConfiguration) {
  auto r = env.run({"config", "show", "-v"});
  // Without the flag this section is {}, so the value must come from the command line.
  EXPECT_NE(r.out.find("\"persistent\": {\n    \"verbose\": true\n  }"), std::string::npos)
      << r.out;
  auto protocol = env.run({"config", "show", "--protocol", "http"});
  EXPECT_NE(protocol.out.find("\"protocol\": \"http\""), std::string::npos);
}

TEST_F(ConfigE2E, BrokenGlobalFileStopsWithOneLine) {
  // The text ends after 14 characters, which is why the error expected below names column 15.
  writeText(env.path(".gorv/cli/config.json"), "{\"instances\": ");
  auto r = env.run({"config", "show"});
  EXPECT_EQ(r.status, 1);
  // The parser's reason, then the file to repair.
  EXPECT_EQ(r.out, errorLine("Failed to load global configuration.") +
                       "  parse error at line 1, column 15: syntax error while parsing value - "
                       "unexpected end of input; expected '[', '{', or a literal\n"
                       "  Check the file " +
                       hb(env.path(".gorv/cli/config.json")) + ".\n");
  auto verbose = env.run({"config", "show", "-v"});
  EXPECT_NE(verbose.out.find("Invalid global configuration file content (" +
                             env.path(".gorv/cli/config.json") + ")"),
            std::string::npos)
      << verbose.out;
  // Neither failed run may rewrite the broken file.
  EXPECT_EQ(readText(env.path(".gorv/cli/config.json")), "{\"instances\": ");
}

// A value of the wrong type: which key, and what it must be.
TEST_F(ConfigE2E, AValueOfTheWrongTypeIsNamed) {
  for (const auto& [value, type] : {std::pair{"\"many\"", "integer"}, {"1.5", "integer"}}) {
    // Position 1 is just after the opening brace, giving {"persistent": {"jobs": 1.5}, followed by
    // the original keys, so the JSON stays valid and only the type is wrong.
    writeText(
        env.path(".gorv/cli/config.json"),
        std::string(kGlobal).insert(1, std::string("\"persistent\": {\"jobs\": ") + value + "}, "));
    auto r = env.run({"config", "show"});
    EXPECT_EQ(r.status, 1) << value;
    // Wrapping value in std::string compares characters; comparing the bare pointers would not.
    EXPECT_EQ(r.out, errorLine("Failed to load global configuration.") + "  cannot decode " +
                         (std::string(value) == "1.5" ? "number" : "text") +
                         " into Persistent.jobs of type " + type + "\n  Check the file " +
                         hb(env.path(".gorv/cli/config.json")) + ".\n")
        << value;
  }
}

TEST_F(ConfigE2E, EditOpensTheChosenFileInTheEditor) {
  std::string editor = env.path("editor.sh");
  // The script appends its first argument, so successive runs leave one path per line in call
  // order.
  writeText(editor, "#!/bin/sh\necho \"$1\" >> \"" + env.path("opened") + "\"\n");
  chmod(editor.c_str(), 0755);
  // An empty VISUAL must not keep EDITOR from being used.
  env.extraEnv["VISUAL"] = "";
  env.extraEnv["EDITOR"] = editor;

  // With no local working directory, plain `edit` falls back to the global file.
  auto r = env.run({"config", "edit"});
  EXPECT_EQ(r.status, 0);
  auto global = env.run({"config", "edit", "--global"});
  EXPECT_EQ(global.status, 0);
  EXPECT_EQ(readText(env.path("opened")),
            env.path(".gorv/cli/config.json") + "\n" + env.path(".gorv/cli/config.json") + "\n");

  auto local = env.run({"config", "edit", "--local"});
  EXPECT_EQ(local.status, 1);
  EXPECT_EQ(local.out, errorLine("Local working directory not found. Run " + hb("gorv init") +
                                 " to create one."));

  env.extraEnv["EDITOR"] = env.path("no-such-editor");
  auto failing = env.run({"config", "edit"});
  // An editor that cannot be started is reported but still exits with 0, unlike the missing local
  // directory above, which exits with 1.
  EXPECT_EQ(failing.status, 0);
  EXPECT_EQ(failing.out,
            errorLine("Failed to open file " + hb(env.path(".gorv/cli/config.json")) + "."));
}

TEST_F(ConfigE2E, EditInsideAWorkingDirectoryOpensTheLocalFile) {
  std::string editor = env.path("editor.sh");
  writeText(editor, "#!/bin/sh\necho \"$1\" >> \"" + env.path("opened") + "\"\n");
  chmod(editor.c_str(), 0755);
  env.extraEnv["EDITOR"] = editor;
  std::string work = env.path("work");
  // Edit works even when the manifest itself is broken: it is not loaded.
  writeText(work + "/.gorv/cli/manifest/manifest.json", "{broken");
  writeText(work + "/.gorv/cli/config.json", "{}");
  makeDirs(work + "/sub");

  // Starting in sub shows that the working directory is also found from below its root; --global
  // still bypasses it.
  EXPECT_EQ(env.run({"config", "edit"}, work + "/sub").status, 0);
  EXPECT_EQ(env.run({"config", "edit", "--global"}, work + "/sub").status, 0);
  EXPECT_EQ(readText(env.path("opened")),
            work + "/.gorv/cli/config.json\n" + env.path(".gorv/cli/config.json") + "\n");
}

}  // namespace
}  // namespace gorv::test
