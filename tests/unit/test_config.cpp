/*
 * Checks how configuration JSON is read, layered, changed and written back. File-based tests write
 * small files into a temporary directory, pass their paths to a loader, creator, updater or
 * printer service, and compare either the loaded values or the exact text. Command-line flags
 * enter through ParsedFlags, whose executed command node is handed to the loader as the top layer.
 * Two key orders are pinned and must stay distinct: creators write sorted keys, while encodeConfig
 * and the updater follow declaration order. The printer tests also swap the process-wide output
 * writer and have to put it back.
 */
#include <gtest/gtest.h>

#include <optional>

#include "config/config_codec.hpp"
#include "config/config_services.hpp"
#include "shell/command.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "support/process.hpp"

namespace gorv {
namespace {

using config::Config;

// A root command with the three bound flags, parsed from a command line.
struct ParsedFlags {
  // These members are handed to the flags of root in the constructor. They are declared before
  // root, so they are initialised first and destroyed after it.
  bool help = false, verbose = false, yes = false;
  std::string protocol;
  bool noShareSsh = false;
  CommandNode root;
  // Set only when the child command runs, and points at a node owned by root's tree. It is
  // therefore usable only while this object lives, and stays null if parsing fails before the
  // command is reached.
  CommandNode* leaf = nullptr;

  // Takes argv by value because the child's name is put in front of it: {"-y"} becomes {"probe",
  // "-y"}. The flags are registered on root yet appear after the child's name, so parsing them
  // also depends on a child accepting its parent's flags.
  explicit ParsedFlags(std::vector<std::string> argv) {
    root.use = "gorv";
    root.BoolFlag(help, "help", "h", "Help", true);
    root.BoolFlag(verbose, "verbose", "v", "Verbose", true);
    root.BoolFlag(yes, "yes", "y", "Automatic yes to prompts", true);
    root.TextFlag(protocol, "protocol", "", "ssh", "Repository access protocol", true);
    root.BoolFlag(noShareSsh, "no-share-ssh", "", "One SSH connection per repository", true);
    auto child = std::make_unique<CommandNode>();
    child->use = "probe";
    // The lambda captures this, so the object has to stay where it was constructed for as long as
    // the command can run.
    child->run = [this](CommandNode& self, const Args&) {
      leaf = &self;
      return ExitStatus();
    };
    root.AddCommand(std::move(child));
    argv.insert(argv.begin(), "probe");
    // A fatal assertion cannot be used in a constructor, so a parse failure is recorded here and
    // the test carries on with a null leaf.
    EXPECT_TRUE(CommandRunner(root, IOStreams::process()).Execute(argv));
  }
};

// Each case gives the content of both files and the flags, then the merged values. In "local
// without key keeps global" the local manifest holds only a filename, yet the ref stays "dev":
// merging works key by key inside a record and does not replace the record. In "flag default never
// overrides" the flag's own default is "ssh" but the file's "http" stays, so the loader must tell
// a flag that was given from one that merely has a default.
TEST(ConfigLoader, PrecedenceFlagOverLocalOverGlobalOverDefault) {
  struct Case {
    std::string name;
    std::string global, local;
    std::vector<std::string> flags;
    std::string protocol;
    bool yes;
    std::string ref;
    // The default lets a case leave this out when sharing is expected to stay on. The flag has the
    // opposite sense: giving --no-share-ssh must turn ShareSsh() to false even when both files say
    // true.
    bool shareSsh = true;
  } cases[] = {
      {"defaults", "{}", "", {}, "ssh", false, "master"},
      {"global",
       R"({"repository":{"protocol":"http"},"persistent":{"yes":true}})",
       "",
       {},
       "http",
       true,
       "master"},
      {"local beats global",
       R"({"repository":{"protocol":"http"},"persistent":{"yes":true}})",
       R"({"repository":{"protocol":"ssh"},"persistent":{"yes":false}})",
       {},
       "ssh",
       false,
       "master"},
      {"local without key keeps global",
       R"({"persistent":{"yes":true},"manifest":{"ref":"dev"}})",
       R"({"manifest":{"filename":"m.json"}})",
       {},
       "ssh",
       true,
       "dev"},
      {"flag beats local",
       R"({"repository":{"protocol":"http"}})",
       R"({"repository":{"protocol":"http"}})",
       {"--protocol", "ssh"},
       "ssh",
       false,
       "master"},
      {"flag default never overrides",
       R"({"repository":{"protocol":"http"}})",
       "",
       {},
       "http",
       false,
       "master"},
      {"yes flag", R"({"persistent":{"yes":false}})", "", {"-y"}, "ssh", true, "master"},
      {"sharing off locally",
       R"({"repository":{"share_ssh":true}})",
       R"({"repository":{"share_ssh":false}})",
       {},
       "ssh",
       false,
       "master",
       false},
      {"sharing flag beats the files",
       R"({"repository":{"share_ssh":true}})",
       R"({"repository":{"share_ssh":true}})",
       {"--no-share-ssh"},
       "ssh",
       false,
       "master",
       false},
      {"protocol alone keeps sharing on",
       R"({"repository":{"protocol":"http"}})",
       "",
       {},
       "http",
       false,
       "master",
       true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::writeText(dir.sub("g.json"), c.global);
    config::ConfigLoaderServiceOpts opts;
    opts.GlobalConfigFilePath = dir.sub("g.json");
    // An empty local text means no local file at all, which differs from a file holding "{}": the
    // path option then keeps its initial value.
    if (!c.local.empty()) {
      test::writeText(dir.sub("l.json"), c.local);
      opts.LocalConfigFilePath = dir.sub("l.json");
    }
    // Has to outlive the Load() call below, since opts.Flags points into its command tree.
    ParsedFlags flags(c.flags);
    opts.Flags = flags.leaf;
    auto config = config::ConfigLoaderService(opts).Load();
    // Fatal because the result is dereferenced next; it ends the whole test, so later cases are
    // not tried.
    ASSERT_TRUE(config) << c.name << ": " << config.error().message;
    EXPECT_EQ(config->Protocol(), c.protocol) << c.name;
    EXPECT_EQ(config->Yes(), c.yes) << c.name;
    EXPECT_EQ(config->ManifestRef(), c.ref) << c.name;
    EXPECT_EQ(config->ShareSsh(), c.shareSsh) << c.name;
  }
}

// The file holds only instances, so the rest of the text comes from other layers: the manifest
// names and the protocol are defaults, and verbose comes from -v. The yes flag was not given and
// leaves no key, while an environment without values still appears as {}.
TEST(ConfigLoader, MergedFormShowsDefaultsAndFlags) {
  test::TempDir dir;
  test::writeText(
      dir.sub("g.json"),
      R"({"instances":[{"url":"http://gv","companies":[{"shortname":"acme","users":[{"shortname":"joe"}]}]}]})");
  ParsedFlags flags({"-v"});
  // The options are filled by position: global path, local path, flags. The empty local path again
  // stands for no local file.
  auto config = config::ConfigLoaderService({dir.sub("g.json"), "", flags.leaf}).Load();
  ASSERT_TRUE(config);
  EXPECT_EQ(util::dumpJson(config::encodeConfig(*config)),
            "{\n"
            "  \"instances\": [\n"
            "    {\n"
            "      \"companies\": [\n"
            "        {\n"
            "          \"users\": [\n"
            "            {\n"
            "              \"shortname\": \"joe\"\n"
            "            }\n"
            "          ],\n"
            "          \"shortname\": \"acme\"\n"
            "        }\n"
            "      ],\n"
            "      \"url\": \"http://gv\"\n"
            "    }\n"
            "  ],\n"
            "  \"manifest\": {\n"
            "    \"filename\": \"manifest.json\",\n"
            "    \"ref\": \"master\"\n"
            "  },\n"
            "  \"environment\": {},\n"
            "  \"persistent\": {\n"
            "    \"verbose\": true\n"
            "  },\n"
            "  \"repository\": {\n"
            "    \"protocol\": \"ssh\"\n"
            "  }\n"
            "}");
}

// Separates three failures: text that is not JSON, JSON of the wrong type, and a file that does
// not exist. The same broken file goes through both loaders to show that the message names the
// layer as well as the path.
TEST(ConfigLoader, ErrorsNameTheFileAndLeaveNothingHalfLoaded) {
  test::TempDir dir;
  test::writeText(dir.sub("bad.json"), "{\"instances\": [}");
  test::writeText(dir.sub("typed.json"), R"({"instances":"nope"})");
  test::writeText(dir.sub("nested.json"), R"({"persistent":{"yes":"true"}})");

  auto invalid = config::GlobalConfigLoaderService(dir.sub("bad.json")).Load();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message,
            "Invalid global configuration file content (" + dir.sub("bad.json") + ")\n");
  auto invalidLocal = config::LocalConfigLoaderService(dir.sub("bad.json")).Load();
  ASSERT_FALSE(invalidLocal);
  EXPECT_EQ(invalidLocal.error().message,
            "Invalid local configuration file content (" + dir.sub("bad.json") + ")\n");
  // Both files are valid JSON and fail on types alone: a string where a list belongs, and, one
  // level down, the string "true" where a boolean belongs. Neither is converted.
  EXPECT_FALSE(config::GlobalConfigLoaderService(dir.sub("typed.json")).Load());
  EXPECT_FALSE(config::GlobalConfigLoaderService(dir.sub("nested.json")).Load());
  auto missing = config::GlobalConfigLoaderService(dir.sub("none.json")).Load();
  ASSERT_FALSE(missing);
  // A missing file has its own error kind, so a caller can tell it from a file with bad content.
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  EXPECT_FALSE(config::ConfigLoaderService({dir.sub("g.json"), dir.sub("none.json")}).Load());
}

// persistent.jobs: the local file's wins over the global one's, an absent
// key leaves the earlier value, and it is written back as a number.
TEST(ConfigLoader, PersistentJobsFollowTheFilePrecedence) {
  test::TempDir dir;
  test::writeText(dir.sub("g.json"), R"({"persistent":{"jobs":4}})");
  // Zero is a value like any other here: the local 0 has to beat the global 4, so the merge must
  // test for presence and not for a non-zero number. The capital J also checks that keys match
  // without case.
  test::writeText(dir.sub("l.json"), R"({"persistent":{"Jobs":0}})");
  test::writeText(dir.sub("none.json"), R"({"persistent":{"yes":true}})");
  test::writeText(dir.sub("typed.json"), R"({"persistent":{"jobs":"4"}})");
  const struct {
    const char* local;
    std::optional<long long> want;
  } cases[] = {{"l.json", 0}, {"none.json", 4}, {"", 4}};
  for (const auto& c : cases) {
    // The first character is tested so that "" gives an empty path, meaning no local file, where
    // dir.sub("") would give some path to load.
    auto config =
        config::ConfigLoaderService({dir.sub("g.json"), *c.local ? dir.sub(c.local) : "", nullptr})
            .Load();
    ASSERT_TRUE(config) << c.local;
    ASSERT_TRUE(config->Persistent);
    EXPECT_EQ(config->Persistent->Jobs, c.want) << c.local;
  }
  auto global = config::GlobalConfigLoaderService(dir.sub("g.json")).Load();
  ASSERT_TRUE(global);
  // The search text has no quotes around the 4, so a number written as a string would not be
  // found.
  EXPECT_NE(util::dumpJson(config::encodeConfig(*global)).find("\"jobs\": 4"), std::string::npos);
  EXPECT_FALSE(config::GlobalConfigLoaderService(dir.sub("typed.json")).Load());
}

TEST(ConfigLoader, KeysMatchWithoutCase) {
  test::TempDir dir;
  test::writeText(dir.sub("l.json"), R"({"Manifest":{"FileName":"other.json","REF":"dev"}})");
  auto local = config::LocalConfigLoaderService(dir.sub("l.json")).Load();
  ASSERT_TRUE(local);
  ASSERT_TRUE(local->Manifest);
  EXPECT_EQ(local->Manifest->FileName, "other.json");
  EXPECT_EQ(local->Manifest->Ref, "dev");
  // This loader reads one file without adding defaults, so a record the file lacks stays unset.
  EXPECT_FALSE(local->Persistent);
}

TEST(ConfigFiles, CreatorsWriteSortedKeysAndDropEmptyRecords) {
  test::TempDir dir;
  // None of these directories exist yet, so Create() also has to make the parents.
  std::string global = dir.sub("deep/.gorv/cli/config.json");
  ASSERT_TRUE(config::GlobalConfigCreatorService({"http://gv", "acme", "joe"}, global).Create());
  EXPECT_EQ(test::readText(global),
            "{\n"
            "  \"instances\": [\n"
            "    {\n"
            "      \"companies\": [\n"
            "        {\n"
            "          \"shortname\": \"acme\",\n"
            "          \"users\": [\n"
            "            {\n"
            "              \"shortname\": \"joe\"\n"
            "            }\n"
            "          ]\n"
            "        }\n"
            "      ],\n"
            "      \"url\": \"http://gv\"\n"
            "    }\n"
            "  ]\n"
            "}");

  std::string local = dir.sub("l/config.json");
  ASSERT_TRUE(config::LocalConfigCreatorService({"dev", "m.json"}, local).Create());
  EXPECT_EQ(test::readText(local),
            "{\n  \"manifest\": {\n    \"filename\": \"m.json\",\n    \"ref\": \"dev\"\n  }\n}");
  // Writes over the file made just above. Empty values are dropped, and then the manifest record
  // left without keys is dropped too, so nothing of the earlier content remains.
  ASSERT_TRUE(config::LocalConfigCreatorService({"", ""}, local).Create());
  EXPECT_EQ(test::readText(local), "{}");
}

TEST(ConfigFiles, CreatorAndLoginDetailsKeepWhatAnotherRunWrote) {
  test::TempDir dir;
  std::string path = dir.sub("cli/config.json");
  ASSERT_TRUE(config::GlobalConfigCreatorService({"http://gv", "acme", "joe"}, path).Create());
  // A second setup that finished later adds its instance instead of replacing the file.
  ASSERT_TRUE(config::GlobalConfigCreatorService({"http://other", "globex", "ann"}, path).Create());
  auto added = config::GlobalConfigLoginDetailsAdderService(
                   path, {{"instance", "http://gv"}, {"company", "globex"}, {"user", "ann"}})
                   .Add();
  ASSERT_TRUE(added);
  EXPECT_TRUE(*added);
  auto again = config::GlobalConfigLoginDetailsAdderService(
                   path, {{"instance", "http://gv"}, {"company", "globex"}, {"user", "ann"}})
                   .Add();
  ASSERT_TRUE(again);
  // The result has two levels: the call succeeds, and the value inside says whether anything was
  // added. Repeating known details is thus false and not an error.
  EXPECT_FALSE(*again);
  auto config = config::GlobalConfigLoaderService(path).Load();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->Instances.size(), 2u);
  EXPECT_NE(config->FindInstanceByUrl("http://other"), nullptr);
  const auto* gv = config->FindInstanceByUrl("http://gv");
  ASSERT_NE(gv, nullptr);
  EXPECT_EQ(gv->CompanyShortNames(), (std::vector<std::string>{"acme", "globex"}));
}

TEST(ConfigFiles, UpdaterWritesDeclarationOrder) {
  test::TempDir dir;
  std::string path = dir.sub("config.json");
  ASSERT_TRUE(config::GlobalConfigCreatorService({"http://gv", "acme", "joe"}, path).Create());
  auto config = config::GlobalConfigLoaderService(path).Load();
  ASSERT_TRUE(config);
  // An engaged record without values. The updater writes it as "persistent": {}, unlike the
  // creators, which drop empty records.
  config->Persistent.emplace();
  // A password is passed along with the details, and the exact text below shows that it does not
  // reach the file.
  EXPECT_TRUE(config->AddLoginDetails(
      {{"instance", "http://gv"}, {"company", "acme"}, {"user", "ann"}, {"password", "x"}}));
  // Rewrites the file the creator made, so the key order changes as well: "users" now comes before
  // "shortname".
  ASSERT_TRUE(config::GlobalConfigUpdaterService(path, *config).Update());
  EXPECT_EQ(test::readText(path),
            "{\n"
            "  \"instances\": [\n"
            "    {\n"
            "      \"companies\": [\n"
            "        {\n"
            "          \"users\": [\n"
            "            {\n"
            "              \"shortname\": \"joe\"\n"
            "            },\n"
            "            {\n"
            "              \"shortname\": \"ann\"\n"
            "            }\n"
            "          ],\n"
            "          \"shortname\": \"acme\"\n"
            "        }\n"
            "      ],\n"
            "      \"url\": \"http://gv\"\n"
            "    }\n"
            "  ],\n"
            "  \"persistent\": {}\n"
            "}");
}

// Adding u and then v under the same instance and company extends the existing entries, so one
// instance with two users results; the repeated u in between reports false.
TEST(ConfigModel, AddLoginDetailsAndLookups) {
  config::GlobalConfig config;
  EXPECT_TRUE(config.AddLoginDetails({{"instance", "a"}, {"company", "c"}, {"user", "u"}}));
  EXPECT_FALSE(config.AddLoginDetails({{"instance", "a"}, {"company", "c"}, {"user", "u"}}));
  EXPECT_TRUE(config.AddLoginDetails({{"instance", "a"}, {"company", "c"}, {"user", "v"}}));
  ASSERT_EQ(config.Instances.size(), 1u);
  EXPECT_EQ(config.Instances[0].Companies[0].UserShortNames(),
            (std::vector<std::string>{"u", "v"}));
  EXPECT_TRUE(config.AddLoginDetails({{"instance", "b"}, {"company", "c"}, {"user", "u"}}));
  // AddInstance does not go through the matching of AddLoginDetails, so the list becomes a, b, a.
  // The company "second" goes to the last entry, and finding only "c" below proves that the first
  // one was returned.
  config.AddInstance(config::NewInstance("a"));
  config.Instances.back().AddCompany(config::NewCompany("second"));
  // Two instances with one URL: lookups find the first.
  EXPECT_EQ(config.FindInstanceByUrl("a")->CompanyShortNames(), (std::vector<std::string>{"c"}));
}

// Redirects the process's standard output to a string for each test. The stream is shared by the
// whole test program, so the previous writer has to be restored or later tests would keep writing
// into this buffer.
class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be read before SetOutput replaces it, as TearDown has no other way to get it back.
    old = IOStreams::process().Out().Writer_();
    IOStreams::process().Out().SetOutput(out);
  }
  void TearDown() override { IOStreams::process().Out().SetOutput(old); }
  std::shared_ptr<StringWriter> out = std::make_shared<StringWriter>();
  std::shared_ptr<Writer> old;
};

// A file's printer gives the file as it is stored (raw), else the normalised
// form; a file that cannot be read is a failure.
template <class Loader, class Printer>
void expectPrinterTexts(const std::string& path, const std::string& stored,
                        const std::string& normalised) {
  test::writeText(path, stored);
  auto config = Loader(path).Load();
  // Leaves only this helper on failure; the calling test goes on with its next statement.
  ASSERT_TRUE(config);
  for (bool raw : {true, false}) {
    // The stored texts have odd spacing, and one has a capitalised key, so the raw and normalised
    // forms differ and a mix-up of the two would show.
    auto text = Printer(path, raw, *config).Text();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, raw ? stored : normalised);
  }
  // Nothing was written at this path. The loaded configuration is still passed in, so the failure
  // shows that raw text is read from the file and not rebuilt from memory.
  EXPECT_FALSE(Printer(path + ".gone", true, *config).Text());
}

TEST_F(PrinterTest, RawGivesTheFileBytesPrintingNothing) {
  test::TempDir dir;
  expectPrinterTexts<config::GlobalConfigLoaderService, config::GlobalConfigPrinterService>(
      dir.sub("config.json"), "{ \"Persistent\" : {\"yes\": true} }",
      "{\n  \"persistent\": {\n    \"yes\": true\n  }\n}");
  expectPrinterTexts<config::LocalConfigLoaderService, config::LocalConfigPrinterService>(
      dir.sub("local.json"), "{\"manifest\": {\"ref\": \"main\"},   \"persistent\": {\"jobs\": 2}}",
      "{\n  \"manifest\": {\n    \"ref\": \"main\"\n  },\n  \"persistent\": {\n    \"jobs\": 2\n  "
      "}\n}");
  // Checked after both printers have run: Text() hands its string back and leaves the printing to
  // the caller.
  EXPECT_EQ(out->text, "");
}

}  // namespace
}  // namespace gorv
