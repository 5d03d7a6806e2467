/*
 * Runs the form_driver program on a pseudo-terminal and checks what its questions draw, which keys
 * they take and how the program ends. Most tests follow one path: start a Form, wait for the
 * prompt, send keys, wait for the redrawn question and the driver's "answer:" line, then check the
 * exit status. Waiting for the prompt before typing keeps the keys from arriving ahead of the
 * question. Tests that look at the terminal afterwards run the driver under a shell, and those
 * without a terminal start it as a plain process.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

#include "support/process.hpp"
#include "support/pty.hpp"

namespace gorv::test {
namespace {

// GORV_TOOLS_DIR has to be defined by the build as the directory that holds the driver.
std::string formDriver() {
  return std::string(GORV_TOOLS_DIR) + "/form_driver";
}

// Without colours the expected texts can be written without escape sequences. The colour test
// passes an empty map instead.
const std::map<std::string, std::string> kPlain = {{"GORV_CLI_NO_COLORS", "1"}};

// The pseudo-terminal turns every line end into "\r\n".
const std::string kCrLf = "\r\n";

// One driver process on its own pseudo-terminal, with checks that show the whole screen when a
// text does not appear.
class Form {
 public:
  explicit Form(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = kPlain)
      : session_(formDriver(), args, "", env) {}

  void expect(const std::string& text) {
    // ASSERT_TRUE returns from this helper only, so the calling test carries on after a missing
    // text and its later steps may fail too. PrintToString makes escape sequences and line ends
    // readable in the message.
    ASSERT_TRUE(session_.expect(text)) << "missing: " << testing::PrintToString(text)
                                       << "\nscreen: " << testing::PrintToString(output());
  }
  void send(const std::string& keys) { session_.send(keys); }
  int wait() { return session_.wait(); }
  const std::string& output() const { return session_.output(); }

 private:
  PtySession session_;
};

TEST(FormsE2E, InputWithDefault) {
  Form form({"input", "Instance URL", "--default", "https://a.example"});
  form.expect("? Instance URL (https://a.example) ");
  form.send("https://b.example");
  form.send(PtySession::Enter);
  // Once answered, the question is drawn again without the default in brackets.
  form.expect("? Instance URL https://b.example" + kCrLf);
  form.expect("answer: https://b.example");
  EXPECT_EQ(form.wait(), 0);

  // Enter on its own takes the default.
  Form empty({"input", "Instance URL", "--default", "https://a.example"});
  empty.expect("(https://a.example) ");
  empty.send(PtySession::Enter);
  empty.expect("answer: https://a.example");
  EXPECT_EQ(empty.wait(), 0);
}

TEST(FormsE2E, PasswordIsNotEchoed) {
  Form form({"password", "Password", "--help", "The account password"});
  form.expect("? Password [? for help] ");
  // As the first key, "?" opens the help text instead of becoming part of the password, and the
  // prompt comes back without its hint.
  form.send("?");
  form.expect("? The account password" + kCrLf + "? Password ");
  form.send("s3cret");
  form.send(PtySession::Enter);
  form.expect("answer: s3cret");
  EXPECT_EQ(form.wait(), 0);
  // The driver prints the password itself after "answer:", so only the screen before that is
  // searched. If "answer:" never came, find() gives npos and the whole output is searched.
  std::string screen = form.output().substr(0, form.output().find("answer:"));
  EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;
}

TEST(FormsE2E, ConfirmDefaults) {
  // Extra arguments, the hint shown, the keys before Enter and the driver's answer. With no keys,
  // Enter takes the default: false without --default, true with "yes". In the last case "y"
  // overrides the default No.
  struct Case {
    std::vector<std::string> extra;
    std::string shown;
    std::string keys;
    std::string answer;
  } cases[] = {
      {{}, "(y/N) ", "", "false"},
      {{"--default", "yes"}, "(Y/n) ", "", "true"},
      {{}, "(y/N) ", "y", "true"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"confirm", "Do you want to continue?"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Form form(args);
    form.expect("? Do you want to continue? " + c.shown);
    form.send(c.keys + PtySession::Enter);
    // The question shows Yes or No while the driver prints true or false, so "true" is looked for
    // as "Yes" on the screen.
    form.expect("? Do you want to continue? " + std::string(c.answer == "true" ? "Yes" : "No") +
                kCrLf);
    form.expect("answer: " + c.answer);
    EXPECT_EQ(form.wait(), 0);
  }
}

TEST(FormsE2E, MultilineEndsWithTwoEmptyLines) {
  Form form({"multiline", "Commit Message"});
  form.expect("? Commit Message [Enter 2 empty lines to finish]" + kCrLf);
  form.send("line one\r");
  form.send("line two\r");
  // The first empty line does not finish the text; it takes the second one, sent after the echo
  // has been seen.
  form.send("\r");
  form.expect("line two" + kCrLf + kCrLf);
  form.send("\r");
  // The final drawing and the answer both leave out the closing empty lines.
  form.expect("? Commit Message " + kCrLf + "line one" + kCrLf + "line two" + kCrLf);
  // The driver prints the line break as a backslash and an n, so the answer stays on one line.
  form.expect("answer: line one\\nline two");
  EXPECT_EQ(form.wait(), 0);
}

// The arguments for a select question with item-01 to item-15. The two-digit padding matters to
// the filter test, where "1" has to match item-01 but not item-02.
std::vector<std::string> items() {
  std::vector<std::string> args = {"select", "Step"};
  for (int i = 1; i <= 15; ++i) {
    args.push_back(fmt::format("item-{:02}", i));
  }
  return args;
}

TEST(FormsE2E, SelectPagesPastTenEntries) {
  Form form(items());
  form.expect("? Step" + kCrLf + "  Use arrows to move, type to filter, enter to confirm." + kCrLf +
              "> item-01" + kCrLf);
  form.expect("  item-10" + kCrLf);
  // Checked before any key is sent, since scrolling would bring item-11 onto the screen.
  EXPECT_EQ(form.output().find("item-11"), std::string::npos) << "ten entries a page";
  // Twelve steps down from item-01 reach item-13, so the page has to scroll past its ten entries.
  for (int i = 0; i < 12; ++i) {
    form.send(PtySession::Down);
  }
  form.expect("> item-13" + kCrLf);
  form.expect("  item-15" + kCrLf);
  form.send(PtySession::Enter);
  form.expect("? Step item-13" + kCrLf);
  form.expect("answer: item-13");
  EXPECT_EQ(form.wait(), 0);
}

TEST(FormsE2E, SelectFiltersAsYouType) {
  Form form(items());
  form.expect("> item-01");
  form.send("1");
  form.send("4");
  form.expect("  Filter:14" + kCrLf + "> item-14" + kCrLf);
  // The byte a terminal sends for Backspace. It takes the 4 off the filter "14", leaving "1".
  form.send("\x7f");
  form.expect("  Filter:1" + kCrLf);
  // Widening the filter puts the cursor on the first match, item-01, so one step down reaches
  // item-10.
  form.send(PtySession::Down);
  form.send(PtySession::Enter);
  form.expect("answer: item-10");  // "1" matches item-01 and item-10 to item-15
  EXPECT_EQ(form.wait(), 0);
}

TEST(FormsE2E, MultiSelectWithPreCheckedDefaults) {
  Form form({"multiselect", "Repository IDs", "api", "web", "docs", "--check", "web"});
  form.expect("? Repository IDs (total: 3 items)" + kCrLf +
              "  Use arrows to move, type to filter, space to select, enter to confirm." + kCrLf +
              "> [ ]  api" + kCrLf + "  [✓]  web" + kCrLf + "  [ ]  docs" + kCrLf);
  form.send("d");
  form.expect("  Filter:d" + kCrLf + "> [ ]  docs" + kCrLf);
  form.send(" ");
  form.expect("  Filter:d" + kCrLf + "> [✓]  docs" + kCrLf);  // the filter stays
  form.send(PtySession::Enter);
  form.expect("? Repository IDs" + kCrLf);
  // The numbers are positions in the full list, counted from zero. web stays chosen although the
  // filter hid it, and docs keeps position 2 although it was the only entry shown.
  form.expect("answer: web (1), docs (2)");
  EXPECT_EQ(form.wait(), 0);
}

TEST(FormsE2E, CustomOptionLeadsToTheCustomQuestion) {
  Form form({"select", "Project ID", "web", "api", "--custom", "--transform"});
  // The custom entry stands above the options, but the cursor starts on the first real one, so a
  // single step up reaches it.
  form.expect("  [custom]" + kCrLf + "> web" + kCrLf + "  api" + kCrLf);
  form.send(PtySession::Up);
  form.send(PtySession::Enter);
  form.expect("? Project ID custom" + kCrLf);
  // Choosing the custom entry asks a second question under the same title, this time for free
  // text.
  form.expect("? Project ID ");
  form.send("mine");
  form.send(PtySession::Enter);
  form.expect("answer: mine");
  EXPECT_EQ(form.wait(), 0);
}

TEST(FormsE2E, SingleOptionIsTakenWithoutAsking) {
  // A plain process without a terminal, where a question would fail as in NoTerminalFailsAtOnce.
  // Getting an answer shows that nothing was asked.
  auto r = runProcess(formDriver(), {"select", "Project ID", "[back]"}, {.env = kPlain});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "answer: [back]\n");
}

TEST(FormsE2E, RequiredAsksAgain) {
  Form form({"input", "Name", "--required"});
  form.expect("? Name ");
  form.send(PtySession::Enter);
  // An empty answer prints the message and then the prompt again, in the same run.
  form.expect("✘ Value is required" + kCrLf + "? Name ");
  form.send("bob");
  form.send(PtySession::Enter);
  form.expect("answer: bob");
  EXPECT_EQ(form.wait(), 0);
}

TEST(FormsE2E, ColoursFollowTheProgramLook) {
  // The empty environment leaves GORV_CLI_NO_COLORS out, so the escape sequences appear.
  Form form({"input", "Name", "--default", "x"}, {});
  // Each coloured piece ends with its own reset, so no colour runs into the next one. The code 1
  // is bold, 37 white and 36, used for the answer below, cyan.
  form.expect("\x1b[0;1;38;5;37m?\x1b[0m \x1b[1;99mName\x1b[0m \x1b[37m(x) \x1b[0m");
  form.send("y\r");
  form.expect("\x1b[1;99mName\x1b[0m \x1b[36my\x1b[0m" + kCrLf);
  EXPECT_EQ(form.wait(), 0);
}

TEST(FormsE2E, CtrlCEndsWith130) {
  for (const char* kind : {"input", "select", "multiselect", "confirm"}) {
    // "a" and "b" serve as the options of the two select kinds; the other kinds get the same
    // arguments.
    Form form({kind, "Question", "a", "b"});
    form.expect("? Question");
    form.send(PtySession::CtrlC);
    // 130 is 128 plus 2, the number of SIGINT, as shells report an interrupted program.
    EXPECT_EQ(form.wait(), 130) << kind;
    EXPECT_EQ(form.output().find("answer:"), std::string::npos);
    EXPECT_EQ(form.output().find("failed:"), std::string::npos);
  }
}

TEST(FormsE2E, CtrlCEndsTheLine) {
  // The shell prints its status right after the driver ends, which shows where the driver left the
  // cursor.
  PtySession shell("/bin/sh", {"-c", formDriver() + " input Question; echo status=$?"}, "", kPlain);
  ASSERT_TRUE(shell.expect("? Question "));
  shell.send("typed\x03");
  ASSERT_TRUE(shell.expect("status=130")) << shell.output();
  // The line break between the typed text and the status has to come from the driver, as echo adds
  // none before its text.
  EXPECT_NE(shell.output().find("? Question typed" + kCrLf + "status=130"), std::string::npos)
      << testing::PrintToString(shell.output());
  // The shell ends with the status of echo, its last command, and not with the driver's 130.
  EXPECT_EQ(shell.wait(), 0);
}

// Answers pasted in one go are kept for the questions that follow.
TEST(FormsE2E, TypedAheadAnswersReachTheNextQuestions) {
  Form form({"input", "Question", "--twice"});
  form.expect("? Question ");
  // Both answers arrive in one write, so what follows the first Enter must not be dropped when the
  // first question closes.
  form.send("first\rsecond\r");
  form.expect("? Question first" + kCrLf);
  form.expect("? Question second" + kCrLf);
  form.expect("answer: second");
  EXPECT_EQ(form.wait(), 0);

  Form select({"select", "Pick", "a", "b", "c", "--twice"});
  select.expect("> a");
  // The first question gets one step down and takes b. The second starts again at a, and two steps
  // down take c, the answer printed.
  select.send(std::string(PtySession::Down) + "\r" + PtySession::Down + PtySession::Down + "\r");
  select.expect("answer: c");
  EXPECT_EQ(select.wait(), 0);
}

TEST(FormsE2E, TerminalIsRestoredAfterAnswerAndInterrupt) {
  for (const std::string keys : {"x\r", "x\x03"}) {
    // stty runs in the same shell on the same terminal, so it reports the modes the driver left
    // behind.
    PtySession shell("/bin/sh", {"-c", formDriver() + " input Question; echo status=$?; stty -a"},
                     "", kPlain);
    ASSERT_TRUE(shell.expect("? Question "));
    shell.send(keys);
    ASSERT_TRUE(shell.expect(keys == "x\r" ? "status=0" : "status=130")) << shell.output();
    EXPECT_EQ(shell.wait(), 0);
    // A terminal left raw lists "-isig -icanon -iexten -echo" and "-icrnl -ixon".
    std::string modes = shell.output().substr(shell.output().find("status="));
    // A switched-off mode has a dash before its name, so "isig -icanon" does not match. The search
    // starts at "status=" and so covers only what was printed after the driver ended.
    EXPECT_NE(modes.find("isig icanon iexten echo "), std::string::npos) << modes;
    EXPECT_NE(modes.find(" icrnl ixon "), std::string::npos) << modes;
  }
}

TEST(FormsE2E, NoTerminalFailsAtOnce) {
  auto started = std::chrono::steady_clock::now();
  for (const char* kind : {"input", "select", "password"}) {
    auto r = runProcess(formDriver(), {kind, "Question", "a", "b"},
                        {.env = kPlain, .timeoutSeconds = 10});
    EXPECT_EQ(r.status, 1) << kind;
    EXPECT_EQ(r.out, "failed: no terminal to read from\n") << kind;
  }
  // Piped text must not be taken as an answer either.
  auto piped = runProcess(formDriver(), {"input", "Question"}, {.env = kPlain, .input = "typed\n"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "failed: no terminal to read from\n");
  // The limit covers all four runs and is below the ten-second timeout of a single one, so one run
  // that hangs until its timeout is enough to fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace gorv::test
