/*
 * Checks the scope, a stored list of repositories that limits what commands work on. The setter
 * and unsetter write the scope file, the loader reads it, the printer gives its text, and
 * ContextService applies it to the manifest's repositories. A missing file, a null list and an
 * empty scope all have defined meanings, and they are kept apart from broken content. Files live
 * in a temporary directory of each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "captured_output.hpp"
#include "context/context.hpp"
#include "context/context_service.hpp"
#include "manifest/manifest.hpp"
#include "manifest/scope.hpp"
#include "shell/logger.hpp"
#include "support/process.hpp"

namespace gorv {
namespace {

using manifest::Scope;
using test::readText;
using test::TempDir;
using test::writeText;

TEST(ScopeFile, SetAndUnsetWriteTheExactForms) {
  TempDir tmp;
  std::string path = tmp.sub("scope.json");
  ASSERT_TRUE(manifest::ScopeSetterService({path}, {{{"a", "1"}, {"b&c", "2"}, {"a", "1"}}}).Set());
  EXPECT_EQ(readText(path),
            "{\n  \"repositories\": [\n    {\n      \"short_name\": \"a\",\n      \"uuid\": \"1\"\n"
            "    },\n    {\n      \"short_name\": \"b\\u0026c\",\n      \"uuid\": \"2\"\n    },\n"
            "    {\n      \"short_name\": \"a\",\n      \"uuid\": \"1\"\n    }\n  ]\n}");
  auto loaded = manifest::ScopeLoaderService({path}).Load();
  ASSERT_TRUE(loaded);
  // Order and duplicates survive the way through the file, and the escaped & below comes back as a
  // plain one.
  EXPECT_EQ(loaded->GetRepositoryUuids(), (std::vector<std::string>{"1", "2", "1"}));
  EXPECT_EQ(loaded->Repositories[1].ShortName, "b&c");

  // Unsetting keeps the file and writes null for the list, which loads as an empty scope.
  ASSERT_TRUE(manifest::ScopeUnsetterService({path}).Unset());
  EXPECT_EQ(readText(path), "{\n  \"repositories\": null\n}");
  auto unset = manifest::ScopeLoaderService({path}).Load();
  ASSERT_TRUE(unset);
  EXPECT_TRUE(unset->Repositories.empty());
}

// No file simply means no scope was set, so it loads as empty. A file that exists but cannot be
// parsed is an error that names its path.
TEST(ScopeFile, LoaderAcceptsAMissingFileAndRejectsBadContent) {
  TempDir tmp;
  auto missing = manifest::ScopeLoaderService({tmp.sub("scope.json")}).Load();
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->Repositories.empty());

  writeText(tmp.sub("scope.json"), "{\"repositories\": [");
  auto invalid = manifest::ScopeLoaderService({tmp.sub("scope.json")}).Load();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message,
            "Invalid scope file content (" + tmp.sub("scope.json") + ")\n");

  // These parse as JSON but have a wrong type at some level: the list, a uuid, an entry, the whole
  // document. Each must fail, as reading it as an empty scope would widen the work to all
  // repositories.
  for (const char* mistyped : {"{\"repositories\": \"a\"}", "{\"repositories\": [{\"uuid\": 1}]}",
                               "{\"repositories\": [1]}", "\"a\""}) {
    writeText(tmp.sub("scope.json"), mistyped);
    EXPECT_FALSE(manifest::ScopeLoaderService({tmp.sub("scope.json")}).Load()) << mistyped;
  }
}

TEST(ScopeFile, PrinterFormsGiveTheirTextPrintingNothing) {
  TempDir tmp;
  std::string path = tmp.sub("scope.json");
  Scope scope;
  scope.Repositories = {{"a", "1"}, {"b", "2"}};
  // An empty want means there is nothing to print, which is a success and differs from a failed
  // result.
  struct Case {
    bool raw, longForm;
    // A reference, so the scopes have to outlive the cases built from them.
    const Scope& scope;
    std::optional<std::string> want;
  };
  Scope empty;
  // The file deliberately differs from the scope in memory, so the raw cases show that their text
  // comes from the file as it stands.
  writeText(path, "{\"repositories\":[]}");
  const Case cases[] = {
      {false, false, scope, "a,b"},
      {false, false, empty, std::nullopt},
      {false, true, scope, manifest::scopeText(scope)},
      {false, true, empty, "{\n  \"repositories\": null\n}"},
      {true, false, empty, "{\"repositories\":[]}"},
      {true, true, scope, "{\"repositories\":[]}"},  // raw wins
  };
  CapturedOutput out;
  for (const auto& c : cases) {
    auto text = manifest::ScopePrinterService({c.raw, c.longForm, path}, c.scope).Text();
    ASSERT_TRUE(text) << c.raw << c.longForm;
    EXPECT_EQ(*text, c.want) << c.raw << c.longForm;
  }
  // Raw output needs the file to exist, unlike the loader, which accepts a missing one.
  EXPECT_FALSE(manifest::ScopePrinterService({true, false, tmp.sub("none.json")}, scope).Text());
  EXPECT_EQ(out.text(), "");
}

// The flag parser has already cut the values at commas, even inside quotes. They are read as if
// joined again: the pieces "a and b" and c form the line "a,b",c, which gives a,b and c. A doubled
// quote stands for one, and spaces are kept. A lone empty value gives no identifiers, but an empty
// one after others stays.
TEST(ScopeFlag, IdentifiersAreReadAsCommaSeparatedValues) {
  struct Case {
    std::vector<std::string> pieces;  // as the flag parser split the values
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{}, {}},
      {{""}, {}},
      {{"a"}, {"a"}},
      {{"a", "b", "c"}, {"a", "b", "c"}},
      {{"\"a", "b\"", "c"}, {"a,b", "c"}},
      {{"\"say \"\"hi\"\"\""}, {"say \"hi\""}},
      {{"a", ""}, {"a", ""}},
      {{" a"}, {" a"}},
  };
  for (const auto& c : cases) {
    auto got = manifest::splitIdentifiers(c.pieces);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
  // Refused are a quote that is never closed, a quote inside an unquoted value, and text after a
  // closing quote.
  for (std::vector<std::string> bad :
       {std::vector<std::string>{"\"a"}, std::vector<std::string>{"a\"b"},
        std::vector<std::string>{"\"a\"b"}}) {
    EXPECT_FALSE(manifest::splitIdentifiers(bad)) << bad.front();
  }
}

// The scope narrows the manifest's repositories, keeping manifest order.
TEST(ScopeNarrowing, KeepsScopedRepositoriesInManifestOrder) {
  TempDir tmp;
  Context context;
  context.SetLocalDir(tmp.path());
  context.manifest = std::make_shared<manifest::Manifest>();
  context.manifest->Repositories = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  // Reads the context by reference, so each call gives the names of the current list.
  auto names = [&] {
    std::vector<std::string> out;
    for (auto* repository : context.repositories) {
      out.push_back(repository->ShortName);
    }
    return out;
  };
  struct Case {
    const char* scopeFile;  // nullptr: no file
    std::vector<std::string> want;
  };
  // Without a scope all repositories remain, but a scope whose uuids match nothing leaves none. In
  // the third case c is listed first and the entry for a has no name, yet the result is a, c: the
  // uuid selects and the manifest gives the order.
  const Case cases[] = {
      {nullptr, {"a", "b", "c"}},
      {"{\"repositories\": null}", {"a", "b", "c"}},
      {"{\"repositories\": [{\"short_name\": \"c\", \"uuid\": \"3\"}, {\"uuid\": \"1\"}]}",
       {"a", "c"}},
      {"{\"repositories\": [{\"short_name\": \"gone\", \"uuid\": \"9\"}]}", {}},
  };
  // One context serves all cases, so each LoadScope has to replace the list of the previous one
  // instead of adding to it.
  for (const auto& c : cases) {
    std::filesystem::remove_all(tmp.sub(".gorv"));
    if (c.scopeFile != nullptr) {
      writeText(context.ScopeFilePath(), c.scopeFile);
    }
    ASSERT_TRUE(ContextService(context).LoadScope());
    EXPECT_EQ(names(), c.want) << (c.scopeFile ? c.scopeFile : "no file");
  }
  // The list points into the manifest.
  writeText(context.ScopeFilePath(), "{\"repositories\": [{\"uuid\": \"2\"}]}");
  ASSERT_TRUE(ContextService(context).LoadScope());
  ASSERT_EQ(context.repositories.size(), 1u);
  // Compares addresses, not contents: the entries are pointers to the manifest's own repositories,
  // so the manifest must stay alive and its list unchanged while they are in use.
  EXPECT_EQ(context.repositories[0], &context.manifest->Repositories[1]);
}

}  // namespace
}  // namespace gorv
