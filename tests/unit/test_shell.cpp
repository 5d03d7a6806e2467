/*
 * Checks terminal colours, the logger and its rotating file, the print functions, shell quoting,
 * the executor with its fake, and the choice of an editor. The facade tests work on process-wide
 * state: their fixture points both output streams of the process at one in-memory writer, and
 * tests that need a log open a file in a temporary directory, print, close the log and then read
 * it. Executor tests start real programs and so need bash, printf and git. Tests of the fake
 * provoke failures on purpose and catch them with the gtest-spi macros.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "exec/executor.hpp"
#include "exec/parallel.hpp"
#include "shell/color.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "shell/print.hpp"
#include "support/fake_executor.hpp"
#include "support/process.hpp"

namespace gorv {
namespace {

// A sequence starts with 0, which resets whatever attributes were in force, then adds 1 for bold
// and 38;5;n for a palette colour. The closing reset ends the colour with the text.
TEST(Color, WrapsTextInPaletteSequences) {
  EXPECT_EQ(color::HB("x"), "\x1b[0;1;38;5;37mx\x1b[0m");
  EXPECT_EQ(color::H("x"), "\x1b[0;38;5;37mx\x1b[0m");
  EXPECT_EQ(color::RB("x"), "\x1b[0;1;38;5;160mx\x1b[0m");
  EXPECT_EQ(color::G("x"), "\x1b[0;38;5;34mx\x1b[0m");
  EXPECT_EQ(color::OB("x"), "\x1b[0;1;38;5;208mx\x1b[0m");
  // B is bold in the terminal's default foreground (39), so it carries no palette index.
  EXPECT_EQ(color::B("x"), "\x1b[0;1;39mx\x1b[0m");
  // Empty text gets no sequences at all, so nothing invisible is written.
  EXPECT_EQ(color::HB(""), "");
}

TEST(LoggerHeader, DateTimeAndPrefixBits) {
  auto sink = std::make_shared<StringWriter>();
  // 2026-05-14 09:30:00.000042 UTC
  long long micros = 1778751000LL * 1000000 + 42;
  // LUTC makes the expected text independent of the machine's time zone. Without Lmicroseconds the
  // 42 microseconds are dropped, not rounded.
  Logger dated(sink, "p: ", Logger::Ldate | Logger::Ltime | Logger::LUTC);
  EXPECT_EQ(dated.header(micros), "p: 2026/05/14 09:30:00 ");
  // Lmsgprefix moves the prefix from the front of the header to just before the message. The
  // fraction has six digits, so 42 becomes 000042.
  Logger micro(sink,
               "p: ", Logger::Ltime | Logger::Lmicroseconds | Logger::LUTC | Logger::Lmsgprefix);
  EXPECT_EQ(micro.header(micros), "09:30:00.000042 p: ");
  // No flags and no prefix give an empty header, which is why the next test can compare a whole
  // sink exactly.
  Logger bare(sink, "", 0);
  EXPECT_EQ(bare.header(micros), "");
}

TEST(Logger, OutputAddsNoLineEndAndMasksCredentials) {
  auto sink = std::make_shared<StringWriter>();
  Logger log(sink, "", 0);
  // Print writes its text as it stands, so "a" and "b" share a line. Println puts a space between
  // its parts and ends the line itself.
  log.Print("a");
  log.Print("b\n");
  log.Println({"x", "y"});
  // This logger was told of no secrets: the password is found by its place in the URL, and user,
  // host and path stay readable.
  log.Print("https://u:pw@h/r");
  EXPECT_EQ(sink->text, "ab\nx y\nhttps://u:***@h/r");
}

class FacadeTest : public ::testing::Test {
 protected:
  // The old writers have to be read before SetOutput replaces them, or TearDown would put the
  // test's own writer back.
  void SetUp() override {
    out = std::make_shared<StringWriter>();
    oldOut = IOStreams::process().Out().Writer_();
    oldErr = IOStreams::process().Err().Writer_();
    IOStreams::process().Out().SetOutput(out);
    IOStreams::process().Err().SetOutput(out);
  }
  void TearDown() override {
    // A failed ASSERT leaves a test before it closes its log; closing here as well keeps later
    // tests from writing to that file.
    logger::UnsetLogFile();
    IOStreams::process().Out().SetOutput(oldOut);
    IOStreams::process().Err().SetOutput(oldErr);
  }
  // Takes both streams, so the text keeps the order of printing but does not tell output from
  // errors.
  std::shared_ptr<StringWriter> out;
  std::shared_ptr<Writer> oldOut, oldErr;
  IOStreams& io = IOStreams::process();
};

TEST_F(FacadeTest, PrintFunctionsPrefixIcons) {
  // The plain forms end the line themselves, while the f forms print just what the format says and
  // need their own line feed.
  pError(io, "Failed to load a manifest.");
  pSuccessf(io, "{} done\n", color::HB("x"));
  pWarning(io, "careful");
  // A notice has no icon; two spaces fill the place of the icon and its blank, so its text lines
  // up with the others.
  pNoticef(io, "Version: {}\n", "1");
  EXPECT_EQ(out->text,
            "\x1b[0;1;38;5;160m✘\x1b[0m Failed to load a manifest.\n"
            "\x1b[0;1;38;5;34m✓\x1b[0m \x1b[0;1;38;5;37mx\x1b[0m done\n"
            "\x1b[0;1;38;5;208m!\x1b[0m careful\n"
            "  Version: 1\n");
}

// Names and titles from a server reach neither the terminal nor the log with
// their control characters; the program's own colours stay.
TEST_F(FacadeTest, OutsideTextLosesItsControlCharacters) {
  test::TempDir dir;
  std::string path = dir.sub("admin_config.log");
  logger::SetLogFile(path);
  // Five control characters: two ESC, a BEL, the two-byte U+009B and a carriage return. The
  // literal is split before "1m" because the compiler would read that 1 as one more digit of the
  // hex escape.
  const std::string hostile =
      "T\x1b]0;pwned\x07\x1b[2J\xc2\x9b"
      "1m\rX";
  // One replacement character stands for one control character, not for one byte: the pair C2 9B
  // gives a single mark. The printable rest of a sequence stays.
  const std::string shown = "T\uFFFD]0;pwned\uFFFD\uFFFD[2J\uFFFD1m\uFFFDX";
  pSuccessf(io, "Created {} with {}\n", color::HB("!7"), hostile);
  io.Println("title", hostile);
  logger::Error(hostile);
  logger::UnsetLogFile();
  std::string logged = test::readText(path);
  EXPECT_EQ(out->text.substr(0, out->text.find('\n') + 1),
            "\x1b[0;1;38;5;34m✓\x1b[0m Created \x1b[0;1;38;5;37m!7\x1b[0m with " + shown + "\n");
  EXPECT_NE(out->text.find("title " + shown + "\n"), std::string::npos) << out->text;
  // The search is for whole sequences, not for a bare ESC, since the terminal text rightly holds
  // ESC bytes in its colours.
  for (const std::string& text : {out->text, logged}) {
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(text.find("\x1b]"), std::string::npos);
    EXPECT_EQ(text.find("\x1b[2J"), std::string::npos);
  }
  // Unlike the terminal, the log loses the program's own colours too.
  EXPECT_EQ(logged.find('\x1b'), std::string::npos) << logged;
  EXPECT_NE(logged.find("INFO v Created !7 with T"), std::string::npos) << logged;
  EXPECT_NE(logged.find("ERROR T"), std::string::npos) << logged;
}

TEST_F(FacadeTest, LogFileGetsCleanRecordsAndQuietDiagnostics) {
  test::TempDir dir;
  std::string path = dir.sub("admin_config.log");
  logger::SetLogFile(path);
  pError(io, "Failed to load a manifest.");
  io.Println(color::GB("✓"), "kept");
  logger::Errorf("token https://u:secret@h/x {}\n", 3);
  logger::Debug("dbg");
  io.Printf("no end");
  io.Printf(" same line\n");
  logger::UnsetLogFile();
  // Printed once the log is closed, so it must not turn up in the file.
  io.Printf("after close\n");

  struct stat st;
  // ASSERT, because after a failed stat the mode below would be read from an unfilled struct.
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string log = test::readText(path);
  // Each record begins with "YYYY/MM/DD hh:mm:ss ".
  std::vector<std::string> lines;
  std::stringstream ss(log);
  for (std::string line; std::getline(ss, line);) {
    // The header takes 10 + 1 + 8 + 1 = 20 characters. Stopping at a shorter line keeps substr
    // from throwing.
    ASSERT_GT(line.size(), 20u) << line;
    lines.push_back(line.substr(20));
  }
  // Six calls wrote records but make five lines, as the first Printf ends no line.
  ASSERT_EQ(lines.size(), 5u) << log;
  EXPECT_EQ(lines[0], "INFO x Failed to load a manifest.");
  // The print functions log their icons as letters (x for an error, v for success); an icon passed
  // to Println stays as it is.
  EXPECT_EQ(lines[1], "INFO ✓ kept");
  EXPECT_EQ(lines[2], "ERROR token https://u:***@h/x 3");
  EXPECT_EQ(lines[3], "DEBUG dbg");
  // "INFO no end" has 11 characters; the twelfth is the first digit of the next record's date.
  EXPECT_EQ(lines[4].substr(0, 12), "INFO no end2");  // next record follows on the same line
  EXPECT_EQ(log.find("after close"), std::string::npos);
  // Without the verbose switch the terminal saw no diagnostics.
  EXPECT_EQ(out->text.find("token"), std::string::npos);
  EXPECT_EQ(out->text.find("dbg"), std::string::npos);
}

// The records of the log after their date-time headers, one per line.
std::vector<std::string> logRecords(const std::string& log) {
  std::vector<std::string> lines;
  std::stringstream ss(log);
  for (std::string line; std::getline(ss, line);) {
    // A line too short for a header is marked instead of skipped, so a broken record shows up in
    // the comparison.
    lines.push_back(line.size() > 20 ? line.substr(20) : "short: " + line);
  }
  return lines;
}

// Line breaks inside outside text (a host name, a command's output) cannot
// start a record of their own; a record's final line end stays.
TEST_F(FacadeTest, EveryLogRecordIsOneLine) {
  test::TempDir dir;
  std::string path = dir.sub("admin_config.log");
  logger::SetLogFile(path);
  const std::string forged = "h\n2026/01/01 00:00:00 INFO v Deployed.\n";
  // Both line breaks of the text lie inside the record and are written as a backslash and an n;
  // the format's own last line feed ends the record.
  logger::Errorf("Failed to run {}: x\n", forged);
  // Here the text's last line feed is escaped as well: Error ends the record itself and does not
  // take the argument's ending for its own.
  logger::Error(forged);
  logger::Debug("a\r\nb");
  io.Println("\nRecommendations:");
  pNoticef(io, "Two\nlines\n");
  logger::UnsetLogFile();
  EXPECT_EQ(logRecords(test::readText(path)),
            (std::vector<std::string>{
                "ERROR Failed to run h\\n2026/01/01 00:00:00 INFO v Deployed.\\n: x",
                "ERROR h\\n2026/01/01 00:00:00 INFO v Deployed.\\n",
                "DEBUG a\uFFFD\\nb",
                "INFO \\nRecommendations:",
                "INFO   Two\\nlines",
            }))
      << test::readText(path);
  // The terminal keeps its line breaks.
  EXPECT_NE(out->text.find("  Two\nlines\n"), std::string::npos) << out->text;
}

// A log of 10 MiB is moved to "<path>.1" (one old file kept, same mode) at
// opening and while records are written.
TEST_F(FacadeTest, LogFileIsRotated) {
  constexpr size_t kRotateSize = 10 * 1024 * 1024;
  test::TempDir dir;
  std::string path = dir.sub("admin_config.log");
  // One byte over the limit, filled with "o" so that this content can be told from the records
  // written later.
  test::writeText(path, std::string(kRotateSize, 'o') + "\n");
  logger::SetLogFile(path);
  EXPECT_EQ(std::filesystem::file_size(path + ".1"), kRotateSize + 1);
  const std::string body(64 * 1024, 'x');
  // 170 records of 64 KiB are 11141120 bytes, more than one limit of 10485760 and less than two,
  // so the file is moved exactly once while writing.
  constexpr int kRecords = 170;
  for (int i = 0; i < kRecords; ++i) {
    logger::Debug(fmt::format("record {}", i), body);
  }
  logger::UnsetLogFile();
  std::string previous = test::readText(path + ".1");
  std::string current = test::readText(path);
  EXPECT_EQ(previous.find("oooo"), std::string::npos) << "only one old file is kept";
  // The move comes before the record that would pass the limit, not after it.
  EXPECT_LE(previous.size(), kRotateSize);
  auto older = logRecords(previous);
  auto newer = logRecords(current);
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(newer.empty());
  EXPECT_EQ(older.size() + newer.size(), static_cast<size_t>(kRecords));
  EXPECT_EQ(older.front().substr(0, 15), "DEBUG record 0 ");
  // Numbering starts at 0, so the first new record carries the count of the old ones. With 159 old
  // records the prefix is 13 + 3 + 1 = 17 characters; its final blank keeps 15 from matching 159.
  EXPECT_EQ(newer.front().substr(0, 13 + std::to_string(older.size()).size() + 1),
            "DEBUG record " + std::to_string(older.size()) + " ");
  for (const std::string& file : {path, path + ".1"}) {
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  // Two moves have happened by now, so a second old file would exist if they piled up.
  EXPECT_FALSE(std::filesystem::exists(path + ".2"));
}

// Only what git and ssh print for a prompt they could not show counts; a
// path or branch name that merely holds "/dev/tty" does not.
TEST(RefusedPrompt, IsToldByWhatGitAndSshPrint) {
  const struct {
    const char* output;
    // The telling line may stand among others and end in either line end. Git's words with more
    // text before and after them on the line do not count, nor does a denied key alone.
    bool want;
  } cases[] = {
      {"fatal: could not read Username for 'https://h': terminal prompts disabled\n", true},
      {"fatal: could not read Password for 'https://u@h': terminal prompts disabled\r\n", true},
      {"read_passphrase: can't open /dev/tty: No such device or address\nPermission denied "
       "(publickey).\n",
       true},
      {"Warning: something\nHost key verification failed.\nfatal: Could not read\n", true},
      {"CONFLICT (content): Merge conflict in src/dev/tty.c\n", false},
      {"error: pathspec 'x/dev/tty' did not match any file(s) known to git\n", false},
      {"echo fatal: could not read Username: terminal prompts disabled later\n", false},
      {"git@h: Permission denied (publickey).\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec::showsRefusedPrompt(c.output), c.want) << c.output;
  }
}

TEST(EscapeCmd, QuotesEachPartUnlessThereIsOne) {
  // Nothing can be escaped within single quotes, so a quote is written by closing them, adding an
  // escaped quote and opening them again.
  EXPECT_EQ(exec::escapeCmd({"git", "commit", "-m", "it's done"}),
            "'git' 'commit' '-m' 'it'\\''s done'");
  // A single part is taken as a finished shell line and left unquoted, so operators such as the
  // semicolon keep their meaning.
  EXPECT_EQ(exec::escapeCmd({"echo a; echo b"}), "echo a; echo b");
  EXPECT_EQ(exec::escapeCmd({}), "");
}

TEST(Executor, PartsReachTheProgramLiterally) {
  exec::Executor executor;
  // printf repeats its format for each remaining argument, so a part that was split or expanded
  // would change the fields between the bars.
  auto captured = executor.RunCaptured({"printf", "%s|", "a b", "$HOME", "x;y", "'q'"});
  ASSERT_TRUE(captured.status);
  EXPECT_EQ(captured.output, "a b|$HOME|x;y|'q'|");

  auto line = executor.RunCaptured({"echo a; echo b"});
  EXPECT_EQ(line.output, "a\nb\n");
}

TEST(Executor, CapturesBothStreamsInWriteOrderAndFailures) {
  exec::Executor executor;
  // The streams alternate, so this order comes out only if both are captured together, not
  // gathered apart and joined.
  auto captured = executor.RunCaptured({"echo out; echo err >&2; echo out2; exit 3"});
  EXPECT_EQ(captured.output, "out\nerr\nout2\n");
  ASSERT_FALSE(captured.status);
  EXPECT_EQ(captured.status.error().message, "exit status 3");

  // Git fails here for want of a repository or of the ref; both messages hold "fatal", so just
  // that word is looked for.
  auto git = executor.RunCaptured({"git", "rev-parse", "--verify", "no-such-ref-here"}, "/");
  EXPECT_FALSE(git.status);
  EXPECT_NE(git.output.find("fatal"), std::string::npos);
}

TEST(Executor, ShellIsConfigurable) {
  exec::Executor executor;
  EXPECT_EQ(executor.Shell(), "bash");
  auto command = executor.Create({"true"});
  EXPECT_EQ(command.program(), "bash");
  EXPECT_EQ(command.args(), (std::vector<std::string>{"-c", "true"}));
  executor.SetShell("sh");
  EXPECT_EQ(executor.Create({"a", "b"}).program(), "sh");
  // A program that cannot be started is reported through the status, like one that fails.
  auto missing = exec::Command("/no/such/shell", {"-c", "true"}).RunCaptured();
  EXPECT_FALSE(missing.status);
}

// The fake answers the commands it expects and fails the test on any other,
// and on an expected one that never came; another executor, even while the
// fake lives, runs programs.
TEST(FakeExecutor, AnswersExpectedCommandsAndFailsOnOthers) {
  {
    test::FakeExecutor fake;
    fake.Expect({"git", "status"}, "clean\n");
    fake.Expect({"git", "push"}, "rejected\n", 1);
    // Push runs first although status was expected first: expectations are matched by command, not
    // by order.
    auto pushed = fake.executor().RunCaptured({"git", "push"}, "/");
    EXPECT_EQ(pushed.output, "rejected\n");
    ASSERT_FALSE(pushed.status);
    EXPECT_EQ(pushed.status.error().message, "exit status 1");
    auto status = fake.executor().RunCaptured({"git", "status"});
    EXPECT_TRUE(status.status);
    EXPECT_EQ(status.output, "clean\n");
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"'git' 'push'", "'git' 'status'"}));
  }
  // The lambda ends the fake's life inside the macro below, which also has to catch what is
  // reported at its destruction.
  auto unexpected = [] {
    test::FakeExecutor fake;
    EXPECT_FALSE(fake.executor().Create({"git", "fetch"}).Run());
  };
  EXPECT_NONFATAL_FAILURE(unexpected(), "unexpected command: 'git' 'fetch'");
  auto missing = [] {
    test::FakeExecutor fake;
    fake.Expect({"git", "pull"});
  };
  EXPECT_NONFATAL_FAILURE(missing(), "expected command never ran: 'git' 'pull'");
  // A program named to run for real runs when started itself, and is still
  // answered (here: unexpected) under the shell.
  auto realAndShell = [] {
    test::FakeExecutor fake;
    fake.RunForReal("echo");
    EXPECT_EQ(fake.executor().Program("echo", {"real"}).RunCaptured().output, "real\n");
    EXPECT_FALSE(fake.executor().RunCaptured({"echo", "shell"}).status);
  };
  EXPECT_NONFATAL_FAILURE(realAndShell(), "unexpected command: 'echo' 'shell'");
  // Alive while the plain executor runs, which shows that the fake acts through its own executor
  // and replaces nothing globally.
  test::FakeExecutor fake;
  exec::Executor executor;
  EXPECT_EQ(executor.RunCaptured({"echo", "real"}).output, "real\n");
}

// The editor comes from VISUAL, else EDITOR, an empty value counting as unset;
// it gets the path as one word.
TEST(OpenEditor, VisualThenEditorEmptyOnesPassedOver) {
  struct Case {
    const char* visual;  // nullptr: unset
    const char* editor;
    const char* runs;
  } cases[] = {
      {"vis", "ed", "vis"},
      {"", "ed", "ed"},
      {nullptr, "my ed", "my ed"},
  };
  // Copies the value, since a later setenv may invalidate getenv's pointer, and keeps unset apart
  // from empty.
  auto keep = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  auto restore = [](const char* name, const std::optional<std::string>& value) {
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  };
  auto visual = keep("VISUAL");
  auto editor = keep("EDITOR");
  for (const auto& c : cases) {
    c.visual != nullptr ? setenv("VISUAL", c.visual, 1) : unsetenv("VISUAL");
    setenv("EDITOR", c.editor, 1);
    // A fresh fake for each case reports an editor that never ran before the next case starts.
    test::FakeExecutor fake;
    fake.Expect({c.runs, "/tmp/a b.json"});
    EXPECT_TRUE(fake.executor().OpenEditor("/tmp/a b.json")) << c.runs;
  }
  // The loop uses EXPECT, so these lines are reached after a failed check too and later tests find
  // the old environment.
  restore("VISUAL", visual);
  restore("EDITOR", editor);
}

}  // namespace
}  // namespace gorv
