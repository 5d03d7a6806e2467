/*
 * Checks the prompt layer from the bottom up: bytes decoded into keys, whole prompts run against a
 * scripted terminal, and the escape sequences a redraw writes. Answer tables go through answerOf,
 * which also checks that the script was used up and raw mode was left. Tests of the display build
 * the View they expect and search the output for its rendering, so they depend on the prompt and
 * render agreeing rather than on exact bytes. Where a display sits in the output matters: the
 * answered one has to come last.
 */
#include <gtest/gtest.h>

#include "forms/keys.hpp"
#include "forms/prompt.hpp"
#include "unit/terminal_sequences.hpp"

namespace gorv::forms {
namespace {

const std::string kLeft = "\x1b[D";
const std::string kRight = "\x1b[C";
const std::string kPageDown = "\x1b[6~";
const std::string kBackspace = "\x7f";

AskOptions programLook(bool keepFilter = true) {
  AskOptions options;
  options.icons = programIcons();
  options.pageSize = 10;
  options.keepFilter = keepFilter;
  return options;
}

Result<Prompted> ask(FakeTerminal& term, const Question& question,
                     const AskOptions& options = programLook()) {
  return runPrompt(term, question, options);
}

// Runs one question in a fresh terminal. Unread keys count as an error, so a prompt that ends too
// early is caught even if its answer happens to match. The checks do not abort, and a failed
// prompt yields an empty Value, so the calling table carries on with its next case.
Value answerOf(const Question& question, const std::string& keys,
               const AskOptions& options = programLook()) {
  FakeTerminal term(keys);
  auto prompted = ask(term, question, options);
  EXPECT_TRUE(prompted.has_value()) << (prompted ? "" : prompted.error().message);
  EXPECT_FALSE(term.raw());
  EXPECT_EQ(term.pending(), "") << "keys left unread";
  return prompted ? prompted->answer : Value{};
}

// Gives a braced list a definite vector type before it goes into Value, which can hold several
// kinds.
std::vector<OptionAnswer> chosen(std::initializer_list<OptionAnswer> list) {
  return list;
}

TEST(FormsKeys, DecodesSequencesAndText) {
  // Text is filled in for Char keys alone. A multi-byte character such as "é" is one key, and both
  // escape forms of the Up arrow decode alike. The modifier in "\x1b[1;5C" is ignored, leaving a
  // plain Right. An escape with nothing after it is Other.
  struct Case {
    std::string bytes;
    KeyKind kind;
    std::string text;
  } cases[] = {
      {"a", KeyKind::Char, "a"},
      {"é", KeyKind::Char, "é"},
      {"\r", KeyKind::Enter, ""},
      {"\n", KeyKind::Enter, ""},
      {"\x7f", KeyKind::Backspace, ""},
      {"\x03", KeyKind::Interrupt, ""},
      {kUp, KeyKind::Up, ""},
      {kDown, KeyKind::Down, ""},
      {"\x1bOA", KeyKind::Up, ""},
      {kPageDown, KeyKind::PageDown, ""},
      {"\x1b[5~", KeyKind::PageUp, ""},
      {"\x1b[3~", KeyKind::Delete, ""},
      {"\x1b[1;5C", KeyKind::Right, ""},
      {"\x1b", KeyKind::Other, ""},
      {"\x15", KeyKind::ClearLine, ""},
      {"\x07", KeyKind::Other, ""},
      {"\xc2\x9b", KeyKind::Other, ""},  // C1 control, not text
  };
  for (const auto& c : cases) {
    FakeTerminal term(c.bytes);
    auto key = readKey(term);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->kind, c.kind) << testing::PrintToString(c.bytes);
    EXPECT_EQ(key->text, c.text);
    EXPECT_EQ(term.pending(), "");
  }
  // The end of the input is a failure, which callers can tell from an unknown key of kind Other.
  FakeTerminal empty("");
  EXPECT_FALSE(readKey(empty).has_value());
}

// A byte that cannot continue the key being decoded starts the next key.
TEST(FormsKeys, ByteReadPastAKeyStartsTheNextOne) {
  // In "\x1b[\x03" the Ctrl-C cannot continue the sequence, so it must come out as its own key;
  // swallowing it would lose the interrupt. One literal is split before "b" because "b" is a hex
  // digit and would extend the \x82 escape.
  struct Case {
    std::string bytes;
    KeyKind second;
    std::string text;
  } cases[] = {
      {"\x1b\r", KeyKind::Enter, ""},  // lone escape, then Enter
      {"\x1bx", KeyKind::Char, "x"},   // escape, then a letter
      {"\xc3\r", KeyKind::Enter, ""},  // broken UTF-8, then Enter
      {"\xe2\x82"
       "b",
       KeyKind::Char, "b"},              // broken UTF-8, then a letter
      {"\x1b[1\r", KeyKind::Enter, ""},  // broken sequence, then Enter
      {"\x1b[\x03", KeyKind::Interrupt, ""},
  };
  for (const auto& c : cases) {
    FakeTerminal term(c.bytes);
    auto first = readKey(term);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->kind, KeyKind::Other) << testing::PrintToString(c.bytes);
    auto second = readKey(term);
    ASSERT_TRUE(second.has_value()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(second->kind, c.second) << testing::PrintToString(c.bytes);
    EXPECT_EQ(second->text, c.text);
    EXPECT_EQ(term.pending(), "");
  }
}

TEST(FormsPrompt, TextAnswers) {
  // For "cursor moves", two Lefts put the cursor after the "a" of "ace", where "li" makes "alice";
  // a password ignores Left, so "c" lands at the end. A multiline answer ends at two empty lines
  // in a row, and a single inner one is kept. "?" opens the help just when there is help and the
  // line is empty, so "?a?" leaves "a?".
  struct Case {
    const char* name;
    Question question;
    std::string keys;
    Value expected;
  } cases[] = {
      {"typed", Input("Name"), "alice\r", std::string("alice")},
      {"default on empty line", Input("Name").Default("bob"), "\r", std::string("bob")},
      {"typed beats default", Input("Name").Default("bob"), "eve\r", std::string("eve")},
      {"empty without default", Input("Name"), "\r", std::string("")},
      {"backspace", Input("Name"), "alx" + kBackspace + "ice\r", std::string("alice")},
      {"backspace removes a whole character", Input("Name"), "né" + kBackspace + "o\r",
       std::string("no")},
      {"cursor moves", Input("Name"), "ace" + kLeft + kLeft + "li\r", std::string("alice")},
      {"clear line", Input("Name"), "junk\x15ok\r", std::string("ok")},
      {"password", Password("Password"), "s3cret\r", std::string("s3cret")},
      {"password edits only at the end", Password("Password"), "ab" + kLeft + "c\r",
       std::string("abc")},
      {"confirm default no", Confirm("Sure?"), "\r", false},
      {"confirm default yes", Confirm("Sure?", true), "\r", true},
      {"confirm y", Confirm("Sure?"), "y\r", true},
      {"confirm YES", Confirm("Sure?"), "YES\r", true},
      {"confirm N", Confirm("Sure?", true), "N\r", false},
      {"confirm asks again", Confirm("Sure?"), "maybe\ryes\r", true},
      {"multiline", Multiline("Message"), "a\rb\r\r\r", std::string("a\nb")},
      {"multiline keeps inner empty line", Multiline("Message"), "a\r\rb\r\r\r",
       std::string("a\n\nb")},
      {"multiline drops opening empty lines", Multiline("Message"), "\ra\r\r\r", std::string("a")},
      {"multiline default", Multiline("Message").Default("d"), "\r\r", std::string("d")},
      {"help key on an empty line", Input("Name").Help("h"), "?a?\r", std::string("a?")},
      {"help key without help is text", Input("Name"), "?\r", std::string("?")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answerOf(c.question, c.keys), c.expected) << c.name;
  }
}

TEST(FormsPrompt, PasswordIsNeverShown) {
  FakeTerminal term("s3cret\r");
  auto prompted = ask(term, Password("Password"));
  ASSERT_TRUE(prompted.has_value());
  EXPECT_EQ(term.output().find("s3cret"), std::string::npos);
  EXPECT_EQ(term.output().find("*"), std::string::npos);
}

TEST(FormsPrompt, ConfirmShowsItsComplaintThenTheAnswer) {
  FakeTerminal term("maybe\ry\r");
  ASSERT_TRUE(ask(term, Confirm("Sure?")).has_value());
  View answered;
  answered.kind = Kind::Confirm;
  answered.message = "Sure?";
  answered.answered = true;
  answered.answer = "Yes";
  // The complaint may appear anywhere, but the output must end with the answered display, so it
  // cannot linger on screen.
  EXPECT_NE(term.output().find(renderError("Please answer yes or no.", programIcons())),
            std::string::npos);
  EXPECT_TRUE(term.output().ends_with(render(answered, programIcons())));
}

TEST(FormsPrompt, RequiredRejectsEmptyAnswersAndAsksAgain) {
  // The first Enter is refused as empty. The two spaces would count as an answer, so the
  // clear-line key removes them before the next Enter, which is refused as well; then "bob" is
  // accepted.
  FakeTerminal term("\r  \x15\rbob\r");
  auto prompted = ask(term, Input("Name").Required());
  ASSERT_TRUE(prompted.has_value());
  EXPECT_EQ(prompted->answer, Value(std::string("bob")));
  std::string shown = renderError("Value is required", programIcons());
  EXPECT_NE(term.output().find(shown), std::string::npos);
  // The final display is the answered one, without the complaint.
  View answered;
  answered.message = "Name";
  answered.answered = true;
  answered.answer = "bob";
  EXPECT_TRUE(term.output().ends_with(render(answered, programIcons())));

  // The first two Enters end an empty message, which is refused, and the prompt starts over for
  // "text". In the multi-select, Enter with nothing checked is refused, then Space checks "a".
  EXPECT_EQ(answerOf(Multiline("Body").Required(), "\r\rtext\r\r\r"), Value(std::string("text")));
  EXPECT_EQ(answerOf(MultiSelect("Pick").Options({"a", "b"}).Required(), "\r \r"),
            Value(chosen({{"a", 0}})));
}

TEST(FormsPrompt, HelpKeyShowsTheHelpLine) {
  FakeTerminal term("?x\r");
  ASSERT_TRUE(ask(term, Input("Name").Help("Your login")).has_value());
  View shown;
  shown.message = "Name";
  shown.help = "Your login";
  shown.helpShown = true;
  // This display is searched for anywhere in the output, because typing "x" and the final answer
  // are drawn after it.
  EXPECT_NE(term.output().find(render(shown, programIcons())), std::string::npos);
}

TEST(FormsPrompt, SelectAnswers) {
  const std::vector<std::string> abc = {"alpha", "beta", "gamma"};
  std::vector<std::string> many;
  for (int i = 1; i <= 15; ++i) {
    many.push_back("o" + std::to_string(i));
  }
  // An expected index refers to the full list even under a filter: "et" leaves just "beta", still
  // index 1. "a" matches all three names, so two Downs from "alpha" reach "gamma". With no match,
  // Enter does nothing until the filter is deleted. Down wraps around, but Page Down goes from 0
  // to 10 and then stops at 14, the last of fifteen.
  struct Case {
    const char* name;
    Question question;
    std::string keys;
    OptionAnswer expected;
  } cases[] = {
      {"first", Select("P").Options(abc), "\r", {"alpha", 0}},
      {"down", Select("P").Options(abc), kDown + "\r", {"beta", 1}},
      {"up wraps", Select("P").Options(abc), kUp + "\r", {"gamma", 2}},
      {"down wraps", Select("P").Options(abc), kDown + kDown + kDown + "\r", {"alpha", 0}},
      {"default focused", Select("P").Options(abc).Default("gamma"), "\r", {"gamma", 2}},
      {"unknown default", Select("P").Options(abc).Default("zeta"), "\r", {"alpha", 0}},
      {"filter", Select("P").Options(abc), "et\r", {"beta", 1}},
      {"filter then move", Select("P").Options(abc), "a" + kDown + kDown + "\r", {"gamma", 2}},
      {"filter backspace", Select("P").Options(abc), "gz" + kBackspace + "\r", {"gamma", 2}},
      {"no match ignores enter",
       Select("P").Options(abc),
       "zz\r" + kBackspace + kBackspace + "\r",
       {"alpha", 0}},
      {"space filters", Select("P").Options({"a b", "ab"}), "a \r", {"a b", 0}},
      {"page down past ten", Select("P").Options(many), kPageDown + "\r", {"o11", 10}},
      {"page down stops at the end",
       Select("P").Options(many),
       kPageDown + kPageDown + "\r",
       {"o15", 14}},
      {"help key with help",
       Select("P").Options({"a?", "b"}).Help("h"),
       "?" + kDown + "\r",
       {"b", 1}},
      {"help key without help filters", Select("P").Options({"a", "b?"}), "?\r", {"b?", 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answerOf(c.question, c.keys), Value(c.expected)) << c.name;
  }
}

TEST(FormsPrompt, SelectTransformsTheAcceptedOption) {
  FakeTerminal term(kDown + "\r");
  auto question =
      Select("P").Options({"a", "[none]"}).Transform(transformOption(SelectOptionsTransformer));
  auto prompted = ask(term, question);
  ASSERT_TRUE(prompted.has_value());
  // The picked option stays as it was in the list, while the answer, and with it the final
  // display, has the transformed text.
  EXPECT_EQ(prompted->picked, Value(OptionAnswer{"[none]", 1}));
  EXPECT_EQ(prompted->answer, Value(OptionAnswer{"none", 1}));
  View answered;
  answered.kind = Kind::Select;
  answered.message = "P";
  answered.answered = true;
  answered.answer = "none";
  EXPECT_TRUE(term.output().ends_with(render(answered, programIcons())));
}

TEST(FormsPrompt, SelectPagesThroughTheOptions) {
  std::vector<std::string> many;
  for (int i = 1; i <= 15; ++i) {
    many.push_back("o" + std::to_string(i));
  }
  std::string keys;
  for (int i = 0; i < 12; ++i) {
    keys += kDown;
  }
  FakeTerminal term(keys + "\r");
  auto prompted = ask(term, Select("P").Options(many));
  ASSERT_TRUE(prompted.has_value());
  EXPECT_EQ(prompted->answer, Value(OptionAnswer{"o13", 12}));
  // The first display shows ten entries; the last before enter has scrolled.
  std::string out = term.output();
  // A redraw erases the old display with this sequence, so the text before its first use is the
  // opening display.
  size_t firstRedraw = out.find("\x1b[J");
  std::string first = out.substr(0, firstRedraw);
  EXPECT_NE(first.find("  o10\n"), std::string::npos);
  EXPECT_EQ(first.find("o11"), std::string::npos);
  View last;
  last.kind = Kind::Select;
  last.message = "P";
  last.options = many;
  // Twelve Downs from index 0 end at 12, beyond the first page of ten, so this display has to have
  // scrolled.
  last.focused = 12;
  EXPECT_NE(out.find(render(last, programIcons())), std::string::npos);
}

TEST(FormsPrompt, MultiSelectAnswers) {
  // The names are chosen so that "b" leaves two entries in view and "bl" just "blueberry".
  const std::vector<std::string> fruit = {"apple", "banana", "blueberry", "cherry"};
  struct Case {
    const char* name;
    Question question;
    std::string keys;
    // Decides what "bl " + Down + " " does. Kept, the filter leaves one row, so Down wraps back to
    // "blueberry" and the second Space unchecks it. Cleared, the full list returns with
    // "blueberry" focused, Down moves to "cherry", and both end up checked.
    bool keepFilter;
    std::vector<OptionAnswer> expected;
  } cases[] = {
      {"nothing", MultiSelect("F").Options(fruit), "\r", true, {}},
      {"space toggles",
       MultiSelect("F").Options(fruit),
       " " + kDown + kDown + " \r",
       true,
       {{"apple", 0}, {"blueberry", 2}}},
      {"toggle twice", MultiSelect("F").Options(fruit), "  \r", true, {}},
      {"pre-checked",
       MultiSelect("F").Options(fruit).Defaults({"cherry", "banana", "kiwi"}),
       "\r",
       true,
       {{"banana", 1}, {"cherry", 3}}},
      {"uncheck a default",
       MultiSelect("F").Options(fruit).Defaults({"apple", "cherry"}),
       " \r",
       true,
       {{"cherry", 3}}},
      {"filter kept after toggle",
       MultiSelect("F").Options(fruit),
       "bl " + kDown + " \r",
       true,
       {}},
      {"filter cleared after toggle",
       MultiSelect("F").Options(fruit),
       "bl " + kDown + " \r",
       false,
       {{"blueberry", 2}, {"cherry", 3}}},
      {"right checks all in view",
       MultiSelect("F").Options(fruit),
       "b" + kRight + "\r",
       true,
       {{"banana", 1}, {"blueberry", 2}}},
      {"left unchecks all",
       MultiSelect("F").Options(fruit).Defaults(fruit),
       kLeft + "\r",
       true,
       {}},
  };
  // Answers come back in list order whatever the order of the defaults, and a default that is no
  // option, such as "kiwi", is dropped.
  for (const auto& c : cases) {
    EXPECT_EQ(answerOf(c.question, c.keys, programLook(c.keepFilter)), Value(c.expected)) << c.name;
  }
}

TEST(FormsPrompt, MultiSelectKeepsTheFilterOnScreen) {
  // The script stops right after the toggle, so the output ends with the display to be checked and
  // no answered one follows. Space toggles here, whereas in a single select it is filter text.
  FakeTerminal term("b ");
  auto prompted = ask(term, MultiSelect("F").Options({"apple", "banana", "blueberry"}));
  ASSERT_FALSE(prompted.has_value());  // the keys ran out
  View afterToggle;
  afterToggle.kind = Kind::MultiSelect;
  afterToggle.message = "F";
  afterToggle.options = {"apple", "banana", "blueberry"};
  afterToggle.filter = "b";
  // Checked entries are indexes into the full list: "banana" is 1, though it is the first row
  // under the filter.
  afterToggle.checked = {1};
  EXPECT_TRUE(term.output().ends_with(render(afterToggle, programIcons())));
}

TEST(FormsPrompt, InterruptRestoresTheTerminalAndFailsAsInterrupted) {
  for (auto question : {Input("N"), Password("P"), Select("S").Options({"a", "b"}),
                        MultiSelect("M").Options({"a"}), Confirm("C"), Multiline("L")}) {
    // The "zz" must stay unread: a prompt stops at Ctrl-C and leaves later input alone.
    FakeTerminal term("ab\x03zz");
    auto prompted = ask(term, question);
    ASSERT_FALSE(prompted.has_value()) << question.message();
    EXPECT_TRUE(prompted.error().is(ErrorKind::Interrupted)) << question.message();
    EXPECT_FALSE(term.raw()) << question.message();
    EXPECT_EQ(term.pending(), "zz");
    // The display is left with the cursor at the start of a fresh line.
    const std::string& shown = term.output();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), '\n') << question.message() << testing::PrintToString(shown);
    // The search starts two characters from the end, so it looks at the last pair alone: one line
    // end is wanted, not a blank line.
    EXPECT_EQ(shown.find("\n\n", shown.size() - 2), std::string::npos) << question.message();
  }
}

TEST(FormsPrompt, InterruptMovesPastAnEditedLine) {
  // The cursor stood inside the typed text: the line is drawn again with the
  // cursor at its end before the line end.
  FakeTerminal term("abc" + std::string("\x1b[D\x1b[D") + "\x03");
  auto prompted = ask(term, Input("N"));
  ASSERT_FALSE(prompted.has_value());
  EXPECT_TRUE(prompted.error().is(ErrorKind::Interrupted));
  const std::string& shown = term.output();
  // Guards the subtraction below, which would wrap around for a shorter output.
  ASSERT_GE(shown.size(), 4u);
  // No cursor movement may stand between the text and the line end, which shows that the cursor
  // was at the end of the redrawn line.
  EXPECT_EQ(shown.substr(shown.size() - 4), "abc\n") << testing::PrintToString(shown);
}

TEST(FormsPrompt, FailsWithoutATerminalOrInput) {
  FakeTerminal notATerminal("abc\r", /*terminal=*/false);
  auto prompted = ask(notATerminal, Input("Name"));
  ASSERT_FALSE(prompted.has_value());
  EXPECT_EQ(prompted.error().message, "no terminal to read from");
  EXPECT_EQ(notATerminal.rawEntries(), 0);
  EXPECT_EQ(notATerminal.output(), "");

  // Unlike the case above, this prompt does start: raw mode is entered once, and must be left
  // again although the read fails.
  FakeTerminal endsEarly("abc");
  auto cut = ask(endsEarly, Input("Name"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(endsEarly.rawEntries(), 1);
  EXPECT_FALSE(endsEarly.raw());
}

TEST(FormsScreen, RedrawsOverThePreviousDisplay) {
  struct Case {
    const char* name;
    // With 0, rows are counted from line breaks alone.
    int width;
    std::string first;
    // How many columns before the end of the text the cursor is left. "? Q abc" has 7 columns, so
    // 2 back is column 5. At width 4, "abcdefgh" fills two rows and 5 back is row 0, column 3,
    // which takes one row up; the next draw then starts from that row and moves up no further.
    size_t cursorBack;
    std::string expected;  // what the second draw of "x" writes after the first
  } cases[] = {
      {"three lines", 0, "a\nb\nc", 0, "a\nb\nc\r\x1b[2A\x1b[Jx"},
      {"ends with a line break", 0, "a\nb\n", 0, "a\nb\n\r\x1b[2A\x1b[Jx"},
      {"one line", 0, "abc", 0, "abc\r\x1b[Jx"},
      {"wrapped rows", 4, "abcdefghij", 0, "abcdefghij\r\x1b[2A\x1b[Jx"},
      {"exactly full row", 4, "abcd", 0, "abcd\r\x1b[Jx"},
      {"colours take no room", 4, "\x1b[36mabc\x1b[0m\nd", 0,
       "\x1b[36mabc\x1b[0m\nd\r\x1b[1A\x1b[Jx"},
      {"cursor inside the line", 0, "? Q abc", 2, "? Q abc\r\x1b[5C\r\x1b[Jx"},
      {"cursor on an earlier row", 4, "abcdefgh", 5, "abcdefgh\x1b[1A\r\x1b[3C\r\x1b[Jx"},
  };
  for (const auto& c : cases) {
    FakeTerminal term("", true, c.width);
    Screen screen(term);
    screen.draw(c.first, c.cursorBack);
    // The second draw must climb to the first row before erasing. Ten characters at width 4 take
    // three rows, so it moves up two; four characters fill one row exactly and need no move.
    // Colour sequences have no width.
    screen.draw("x");
    EXPECT_EQ(term.output(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace gorv::forms
