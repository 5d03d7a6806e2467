#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/process.hpp"
#include "util/ansi.hpp"
#include "util/file_lock.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/port.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv {
namespace {

TEST(CleanPath, ResolvesElements) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"a//b", "a/b"},
      {"/a/./b/", "/a/b"},
      {"/a/../../b", "/b"},
      {"a/../..", ".."},
      {"./a/b/..", "a"},
      {"/home/u/.gorv//cli", "/home/u/.gorv/cli"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::cleanPath(c.in), c.want) << c.in;
  }
  EXPECT_EQ(util::joinPath("/g", ".gorv/cli", "config.json"), "/g/.gorv/cli/config.json");
  EXPECT_EQ(util::dirName("/a/b"), "/a");
  EXPECT_EQ(util::dirName("/a"), "/");
  EXPECT_EQ(util::dirName("/"), "/");
}

TEST(Printable, ReplacesControlCharactersAndBrokenUtf8) {
  const std::string R = "\uFFFD";
  struct Case {
    std::string in;
    util::Printable keep;
    std::string want;
  } cases[] = {
      {"plain ✓ é 漢 🙂", {}, "plain ✓ é 漢 🙂"},
      {"title\x1b]0;pwned\x07", {}, "title" + R + "]0;pwned" + R},
      {"\x1b[2Jcleared", {}, R + "[2Jcleared"},
      {"csi\xc2\x9b"
       "2J",
       {},
       "csi" + R + "2J"},  // C1 as UTF-8
      {"c1\xc2\x85next", {}, "c1" + R + "next"},
      {"raw\x9b"
       "2J",
       {},
       "raw" + R + "2J"},                               // a lone byte
      {"\xc0\xaf\xed\xa0\x80", {}, R + R + R + R + R},  // overlong, surrogate
      {"\xe2\x82", {}, R + R},                          // cut short
      {"del\x7f", {}, "del" + R},
      {std::string("a\rb\nc\td\0", 8), {}, "a" + R + "b" + R + "c" + R + "d" + R},
      {"a\rb\nc\td", {.lineEnds = true, .tabs = true}, "a" + R + "b\nc\td"},
      {"\x1b[0;1;38;5;37mname\x1b[0m", {.colours = true}, "\x1b[0;1;38;5;37mname\x1b[0m"},
      {"\x1b[0;1;38;5;37mname\x1b[0m", {}, R + "[0;1;38;5;37mname" + R + "[0m"},
      {"\x1b[2J\x1b]0;t\x07\x1b[1A", {.colours = true}, R + "[2J" + R + "]0;t" + R + R + "[1A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::printable(c.in, c.keep), c.want) << testing::PrintToString(c.in);
  }
}

TEST(JsonWriter, IndentsWithoutTrailingLineEnd) {
  util::OrderedJson doc;
  doc["zeta"] = "1";
  doc["alpha"] = util::OrderedJson::object();
  doc["list"] = util::OrderedJson::array();
  EXPECT_EQ(util::dumpJson(doc), "{\n  \"zeta\": \"1\",\n  \"alpha\": {},\n  \"list\": []\n}");

  util::Json sorted;
  sorted["b"] = 1;
  sorted["B"] = 2;
  sorted["a"] = 3;
  EXPECT_EQ(util::dumpJson(sorted), "{\n  \"B\": 2,\n  \"a\": 3,\n  \"b\": 1\n}");
}

TEST(JsonWriter, HtmlSafeEscapesOnlyWhereAsked) {
  util::OrderedJson doc;
  doc["url"] = "a<b>&c";
  EXPECT_EQ(util::dumpJson(doc, util::Escape::HtmlSafe),
            "{\n  \"url\": \"a\\u003cb\\u003e\\u0026c\"\n}");
  EXPECT_EQ(util::dumpJson(doc), "{\n  \"url\": \"a<b>&c\"\n}");
}

TEST(JsonReader, MatchesKeysWithoutCaseAndReportsWrongTypes) {
  auto doc = util::parseJson(R"({"FileName": "m.json", "ref": 3, "flag": true})");
  ASSERT_TRUE(doc);
  util::JsonReader reader(*doc, "Manifest");
  std::string fileName, ref = "keep";
  bool flag = false;
  reader.text("filename", fileName);
  reader.flag("flag", flag);
  EXPECT_TRUE(reader.ok());
  reader.text("ref", ref);
  EXPECT_EQ(fileName, "m.json");
  EXPECT_TRUE(flag);
  EXPECT_EQ(ref, "keep");
  ASSERT_FALSE(reader.result());
  EXPECT_EQ(reader.result().error().message, "cannot decode number into Manifest.ref of type text");
}

TEST(JsonReader, ParseErrorsAreValues) {
  EXPECT_FALSE(util::parseJson("{\"a\": 1,}"));
  EXPECT_FALSE(util::parseJson(""));
}

TEST(JsonReader, NestingIsLimited) {
  auto nested = [](int depth, std::string_view inner) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
      text += i % 2 == 0 ? "[" : "{\"a\":";
    }
    text += inner;
    for (int i = depth - 1; i >= 0; --i) {
      text += i % 2 == 0 ? "]" : "}";
    }
    return text;
  };
  EXPECT_TRUE(util::parseJson(nested(512, "1")));
  EXPECT_TRUE(util::parseOrderedJson(nested(512, "1")));
  // Brackets inside texts, escaped quotes included, are no nesting.
  EXPECT_TRUE(util::parseJson(nested(500, "\"\\\"" + std::string(100, '[') + "\"")));

  auto deep = util::parseJson(nested(513, "1"));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "document nested deeper than 512 levels");
  EXPECT_FALSE(util::parseOrderedJson(nested(100000, "1")));
}

TEST(AtomicWrite, ReplacesWholeFileWithMode) {
  test::TempDir dir;
  std::string path = dir.sub("store.json");
  ASSERT_TRUE(util::writeFileAtomic(path, "first", util::kPrivateFileMode));
  ASSERT_TRUE(util::writeFileAtomic(path, "second", util::kPrivateFileMode));
  EXPECT_EQ(test::readText(path), "second");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  mode_t old = umask(022);
  std::string pub = dir.sub("config.json");
  ASSERT_TRUE(util::writeFileAtomic(pub, "{}", util::kPublicFileMode));
  umask(old);
  ASSERT_EQ(stat(pub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No temporary file is left beside the target.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2);
}

TEST(AtomicWrite, FailureLeavesOldContent) {
  test::TempDir dir;
  std::string path = dir.sub("config.json");
  test::writeText(path, "old");
  chmod(dir.path().c_str(), 0500);
  auto written = util::writeFileAtomic(path, "new", util::kPublicFileMode);
  chmod(dir.path().c_str(), 0700);
  if (geteuid() != 0) {
    EXPECT_FALSE(written);
  }
  if (!written) {
    EXPECT_EQ(test::readText(path), "old");
  }
  EXPECT_FALSE(util::writeFileAtomic(dir.sub("missing/dir/file"), "x", util::kPublicFileMode));
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(AtomicWrite, PublicModesFollowTheReplacedFileOrTheUmask) {
  test::TempDir dir;
  mode_t old = umask(002);
  std::string fresh = dir.sub("fresh.json");
  ASSERT_TRUE(util::writeFileAtomic(fresh, "{}", util::kPublicFileMode));
  EXPECT_EQ(modeOf(fresh), 0664u);

  // A public file the user narrowed keeps its mode; a private one is forced back.
  std::string narrowed = dir.sub("config.json");
  test::writeText(narrowed, "old");
  chmod(narrowed.c_str(), 0600);
  ASSERT_TRUE(util::writeFileAtomic(narrowed, "new", util::kPublicFileMode));
  EXPECT_EQ(modeOf(narrowed), 0600u);
  std::string secret = dir.sub("api_keys.json");
  test::writeText(secret, "old");
  chmod(secret.c_str(), 0644);
  ASSERT_TRUE(util::writeFileAtomic(secret, "new", util::kPrivateFileMode));
  EXPECT_EQ(modeOf(secret), 0600u);
  umask(old);
  EXPECT_EQ(test::readText(narrowed), "new");
}

TEST(AtomicWrite, WritesThroughSymbolicLinksBesideTheTarget) {
  test::TempDir dir;
  test::makeDirs(dir.sub("dotfiles"));
  test::makeDirs(dir.sub("home"));
  std::string target = dir.sub("dotfiles/config.json");
  test::writeText(target, "old");
  chmod(target.c_str(), 0640);
  // A relative link to a relative link, as dotfile managers make them.
  ASSERT_EQ(symlink("../dotfiles/config.json", dir.sub("home/hop").c_str()), 0);
  ASSERT_EQ(symlink("hop", dir.sub("home/config.json").c_str()), 0);
  ASSERT_TRUE(util::writeFileAtomic(dir.sub("home/config.json"), "new", util::kPublicFileMode));
  EXPECT_EQ(test::readText(target), "new");
  EXPECT_EQ(modeOf(target), 0640u);
  struct stat st;
  ASSERT_EQ(lstat(dir.sub("home/config.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A dangling link gets its target created.
  ASSERT_EQ(symlink("../dotfiles/scope.json", dir.sub("home/scope.json").c_str()), 0);
  ASSERT_TRUE(util::writeFileAtomic(dir.sub("home/scope.json"), "{}", util::kPublicFileMode));
  EXPECT_EQ(test::readText(dir.sub("dotfiles/scope.json")), "{}");
  ASSERT_EQ(symlink("loop", dir.sub("home/loop").c_str()), 0);
  EXPECT_FALSE(util::writeFileAtomic(dir.sub("home/loop"), "{}", util::kPublicFileMode));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.sub("home")),
                          std::filesystem::directory_iterator()),
            4);
}

TEST(AtomicWrite, RemovesTemporaryFilesAKilledWriterLeft) {
  test::TempDir dir;
  std::string path = dir.sub("scope.json");
  test::writeText(dir.sub(".scope.json.tmp-abc123"), "half");
  // Not of this writer's kind, or of another file: kept.
  test::writeText(dir.sub(".scope.json.tmp-abc1234"), "other");
  test::writeText(dir.sub(".config.json.tmp-abc123"), "other");
  // A living writer holds a lock on its temporary file: kept.
  std::string living = dir.sub(".scope.json.tmp-live00");
  test::writeText(living, "busy");
  int fd = open(living.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  ASSERT_TRUE(util::writeFileAtomic(path, "{}", util::kPublicFileMode));
  close(fd);
  EXPECT_FALSE(util::pathExists(dir.sub(".scope.json.tmp-abc123")));
  EXPECT_TRUE(util::pathExists(dir.sub(".scope.json.tmp-abc1234")));
  EXPECT_TRUE(util::pathExists(dir.sub(".config.json.tmp-abc123")));
  EXPECT_TRUE(util::pathExists(living));
  EXPECT_EQ(test::readText(path), "{}");
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  for (const char* good : {"", "acme", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                           "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(util::isValidUtf8(good)) << good;
  }
  for (const char* bad : {"\xff", "a\x80", "\xc0\xaf", "\xc3", "\xe0\x80\xaf", "\xed\xa0\x80",
                          "\xf4\x90\x80\x80", "\xf0\x9f\x98", "\xf5\x80\x80\x80"}) {
    EXPECT_FALSE(util::isValidUtf8(bad)) << bad;
  }
}

TEST(ControlCharacters, C0DelAndC1AreFoundPrintableTextIsNot) {
  for (std::string_view with :
       {std::string_view("..\0", 3), std::string_view("a\nb"), std::string_view("\t"),
        std::string_view("x\x1b[2J"), std::string_view("\x7f"), std::string_view("\xc2\x9b"),
        std::string_view("\xc2\x80")}) {
    EXPECT_TRUE(util::hasControlCharacter(with)) << with;
  }
  for (std::string_view without : {"", "apps/web", "caf\xc3\xa9", "\xc2\xa0", "\xe2\x9c\x93"}) {
    EXPECT_FALSE(util::hasControlCharacter(without)) << without;
  }
}

TEST(PathState, AFileWhereAFolderIsExpectedIsNoMissingPath) {
  test::TempDir dir;
  test::writeText(dir.sub(".gorv"), "");
  EXPECT_EQ(util::pathState(dir.sub(".gorv/cli/config.json")), util::PathState::Unknown);
  EXPECT_EQ(util::pathState(dir.sub("absent/cli")), util::PathState::Missing);
  EXPECT_EQ(util::pathState(dir.sub(".gorv")), util::PathState::Exists);
}

TEST(FileLock, ExcludesASecondHolderUntilReleased) {
  test::TempDir dir;
  std::string path = dir.sub("admin_config.json");
  auto first = util::FileLock::tryAcquire(path);
  ASSERT_TRUE(first) << first.error().message;
  auto second = util::FileLock::tryAcquire(path);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find(path), std::string::npos);
  first->release();
  EXPECT_TRUE(util::FileLock::tryAcquire(path));
  EXPECT_TRUE(util::pathExists(dir.sub(".admin_config.json.lock")));
  EXPECT_FALSE(util::FileLock::acquire(dir.sub("missing/config.json")));
}

TEST(RemoveAnsi, StripsColourCursorAndOscSequences) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\x1b[0;1;38;5;160m✘\x1b[0m Failed", "✘ Failed"},
      {"plain", "plain"},
      {"\x1b]0;title\x07"
       "after",
       "after"},
      {"a\x1b[2Kb\x1b[1Ac", "abc"},
      {"\xc2\x9b"
       "31mred",
       "red"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::removeAnsi(c.in), c.want);
  }
}

TEST(MaskUrlCredentials, HidesPasswordsAndTokens) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://joe:s3cret@host/x.git", "https://joe:***@host/x.git"},
      {"clone http://TOKEN@host/r failed", "clone http://***@host/r failed"},
      {"ssh://git@host:22/r.git", "ssh://git@host:22/r.git"},
      {"git@host:r.git and https://host/r", "git@host:r.git and https://host/r"},
      {"'https://a:b@h' 'ssh://u:p@h2/x'", "'https://a:***@h' 'ssh://u:***@h2/x'"},
      {"no url here", "no url here"},
      {"\x1b[0;1;38;5;37mhttp://tok@h/r\x1b[0m", "\x1b[0;1;38;5;37mhttp://***@h/r\x1b[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::maskUrlCredentials(c.in), c.want) << c.in;
  }
}

// A secret is masked as it is and as a command quotes it (once, or again
// inside a quoted command), longer secrets first.
TEST(MaskSecrets, RawAndQuotedFormsLongestFirst) {
  const std::string quote = "it's-pw";
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  };
  const Case cases[] = {
      {"pw=abc; again abc", {"abc", ""}, "pw=##; again ##"},
      {"x='abc' y", {"abc"}, "x='##' y"},
      {"p=" + util::shellQuote(quote) + " raw " + quote, {quote}, "p='##' raw ##"},
      {"x=" + util::shellQuote("pre" + quote), {quote}, "x='pre##'"},
      {"bash -c " + util::shellQuote("p=" + util::shellQuote(quote)),
       {quote},
       R"(bash -c 'p='\''##'\''')"},
      {"a=abc b=abcdef", {"abc", "abcdef"}, "a=## b=##"},
      {"a=abc b=abcdef", {"abcdef", "abc"}, "a=## b=##"},
      {"nothing", {}, "nothing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::maskSecrets(c.text, c.secrets, "##"), c.want) << c.text;
  }
  EXPECT_EQ(util::maskSecrets("a b", {"b"}), "a " + std::string(util::kSecretMask));
}

// Why something failed, on one line: the given secrets, URL credentials and
// secret-looking members masked, lines trimmed and joined, colours kept and
// every other control character or broken byte replaced.
TEST(FailureReasonLine, OneMaskedPrintableLine) {
  const std::string colour = "\x1b[1;37m";
  const std::string reset = "\x1b[0m";
  const std::vector<std::string> adminSecrets = {"adm-pw", "ssh-pw", "ssh-pw-long"};
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string line;
  };
  const Case cases[] = {
      {"Code review !5 is open and cannot be reopened.",
       {},
       "Code review !5 is open and cannot be reopened."},
      {"dial tcp h:22: connection refused", {}, "dial tcp h:22: connection refused"},
      {"Key 0123abcd is not valid", {"0123abcd"}, "Key *** is not valid"},
      {"login ssh-pw-long refused for adm-pw", adminSecrets, "login *** refused for ***"},
      {"password=hunter2 rejected", {}, "password=*** rejected"},
      {"{\"api_key\": \"s3cr3t\"} refused", {}, "{\"api_key\": \"***\"} refused"},
      {"token: t0k\nnext", {}, "token: ***; next"},
      {"ssh_key=k3y, db.password: pw", {}, "ssh_key=***, db.password: ***"},
      {"open /keys/id.key: No such file", {}, "open /keys/id.key: No such file"},
      {"Clone https://joe:pw@host/x failed", {}, "Clone https://joe:***@host/x failed"},
      {"E: disk full\n\n  W: retry  \n", {}, "E: disk full; W: retry"},
      {"  \n ", {}, ""},
      {"", {}, ""},
      {"bad\x1b[31m red\x07 bell\nnext", {}, "bad\x1b[31m red\uFFFD bell; next"},
      {"bell\a\x1b[2J", {}, "bell\uFFFD\uFFFD[2J"},
      // Our own colours stay; a title or cursor command does not.
      {colour + "Elasticsearch" + reset + " does not",
       {},
       colour + "Elasticsearch" + reset + " does not"},
      {"\x1b]0;title\a\x1b[1A", {}, "\uFFFD]0;title\uFFFD\uFFFD[1A"},
      {"C1 \xc2\x9b"
       "31m and \xff byte",
       {},
       "C1 \uFFFD31m and \uFFFD byte"},
      {"Grüße", {}, "Grüße"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::failureReasonLine(c.text, c.secrets), c.line) << c.text;
  }
}

// The forms in which programs print a secret: JSON-escaped, percent-encoded,
// base64 whole and inside a longer encoded text, and line by line.
TEST(MaskSecrets, EncodedFormsAndLines) {
  const std::string secret = "pw'\"\\$&/ secret";
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {R"({"password":"pw'\"\\$&/ secret"})", R"({"password":"##"})"},
      {R"({"password":"pw'\"\\$&\/ secret"})", R"({"password":"##"})"},
      {"p=pw%27%22%5C%24%26%2F%20secret&x=1", "p=##&x=1"},
      {"p=pw%27%22%5c%24%26%2f%20secret&x=1", "p=##&x=1"},
      {"p=pw%27%22%5C%24%26%2F+secret", "p=##"},
      {"Basic cHcnIlwkJi8gc2VjcmV0", "Basic ##"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::maskSecrets(c.text, {secret}, "##"), c.want) << c.text;
  }
  // Inside a longer base64 text ("user:" + secret + "!tail", with the secret
  // at each of the three offsets of a group) every character that encodes a
  // bit of the secret is masked.
  const std::pair<std::string, std::string> embedded[] = {
      {"dXNlcjpwdyciXCQmLyBzZWNyZXQhdGFpbA==", "dXNlcj##hdGFpbA=="},
      {"dXNlcjp4cHcnIlwkJi8gc2VjcmV0IXRhaWw=", "dXNlcjp4##IXRhaWw="},
      {"dXNlcjp4eXB3JyJcJCYvIHNlY3JldCF0YWls", "dXNlcjp4e##F0YWls"},
  };
  for (const auto& [text, want] : embedded) {
    EXPECT_EQ(util::maskSecrets(text, {secret}, "##"), want) << text;
  }
  EXPECT_EQ(util::maskSecrets("a: line-one\nb: line-two", {"line-one\r\nline-two"}, "##"),
            "a: ##\nb: ##");
}

// Ports as typed or stored: digits only, 1 to 65535.
TEST(IsPort, DigitsFromOneTo65535) {
  for (const char* good : {"22", "1", "65535", "2022", "0022"}) {
    EXPECT_TRUE(util::isPort(good)) << good;
  }
  for (const char* bad :
       {"", "0", "abc", "22abc", "65536", "65558", "-22", " 22", "2 2", "+22", "123456"}) {
    EXPECT_FALSE(util::isPort(bad)) << bad;
  }
}

TEST(MaskJsonMembers, MasksAtAnyDepth) {
  auto doc =
      util::parseJson(R"({"account_key":"A","x":{"key":"K","keep":"v"},"l":[{"key":"K2"}]})");
  ASSERT_TRUE(doc);
  util::maskJsonMembers(*doc, {"account_key", "key"});
  std::string text = doc->dump();
  EXPECT_EQ(text.find("\"A\""), std::string::npos);
  EXPECT_EQ(text.find("K"), std::string::npos);
  EXPECT_NE(text.find("\"keep\":\"v\""), std::string::npos);
}

}  // namespace
}  // namespace gorv
