/*
 * Compares the exact text render() gives for a View, escape sequences included, with strings put
 * together from the colour helpers and icons here. Each test starts from view(), which sets the
 * kind and the message, and then changes the fields the display should depend on. The text
 * question table works on copies, while the select, multi-select and paging tests change one View
 * step by step, so their later checks carry the earlier settings and can't be reordered freely.
 * filterOptions() is also checked directly, as the list of option indexes that a filter leaves.
 */
#include <gtest/gtest.h>

#include "forms/render.hpp"
#include "unit/terminal_sequences.hpp"

namespace gorv::forms {
namespace {

// The sequences as a terminal receives them (colours are on in unit tests).
const std::string HELP = "\x1b[0;38;5;37m?\x1b[0m";
// The leading 0 clears whatever style was active, so the icon looks the same wherever it is drawn,
// and the closing reset keeps bold and colour 160 off the text that follows.
const std::string ERR = "\x1b[0;1;38;5;160m✘\x1b[0m";
// Only the tick is styled; the brackets stay plain, as in the unchecked "[ ]" of the multi-select
// entries.
const std::string MARK = "[\x1b[0;1;38;5;34m✓\x1b[0m]";
// Basic colour without the leading reset the icons have. The comparisons are byte for byte, so the
// two forms are not interchangeable even where a terminal would show them alike.
std::string cyan(const std::string& text) {
  return "\x1b[36m" + text + "\x1b[0m";
}
// Callers pass the space after a default inside the text, as in white("(bob) "), because render()
// puts it before the reset.
std::string white(const std::string& text) {
  return "\x1b[37m" + text + "\x1b[0m";
}

// The other fields keep View's own defaults, and cases rely on that: "confirm default no" is a
// bare view() and expects (y/N).
View view(Kind kind, const std::string& message) {
  View v;
  v.kind = kind;
  v.message = message;
  return v;
}

TEST(FormsRender, TextQuestionsBeforeAndAfterAnswering) {
  struct Case {
    const char* name;
    View view;
    std::string expected;
  };
  // Takes the View by value, so a change touches a copy and the shared `input` is the same for
  // each case. The `auto` parameter lets every row pass its own lambda within one table
  // expression.
  auto with = [](View v, auto change) {
    change(v);
    return v;
  };
  const View input = view(Kind::Input, "Name");
  // Ends in one space, so typed text, hints and answers follow it directly.
  const std::string head = Q + " " + msg("Name") + " ";
  Case cases[] = {
      {"input bare", input, head},
      {"input typed", with(input, [](View& v) { v.typed = "al"; }), head + "al"},
      {"input default and help hint",
       with(input,
            [](View& v) {
              // With both set, the help hint comes first and the default second. Help that is set
              // but not shown appears only as the hint.
              v.defaultText = "bob";
              v.help = "Your login";
            }),
       head + cyan("[? for help]") + " " + white("(bob) ")},
      {"input help shown",
       with(input,
            [](View& v) {
              // Shown help moves to a line of its own above the question, and the hint goes away.
              v.help = "Your login";
              v.helpShown = true;
              v.typed = "x";
            }),
       HELP + " Your login\n" + head + "x"},
      {"input answered",
       with(input,
            [](View& v) {
              // Default and help are still set here, to show that an answered question drops both
              // and keeps just the answer and a line break.
              v.answered = true;
              v.answer = "alice";
              v.defaultText = "bob";
              v.help = "h";
            }),
       head + cyan("alice") + "\n"},
      {"input rejected", with(input, [](View& v) { v.error = "Value is required"; }),
       ERR + " Value is required\n" + head},
      {"confirm default yes",
       with(view(Kind::Confirm, "Name"), [](View& v) { v.defaultYes = true; }),
       head + white("(Y/n) ")},
      {"confirm default no", view(Kind::Confirm, "Name"), head + white("(y/N) ")},
      {"confirm answered",
       with(view(Kind::Confirm, "Name"),
            [](View& v) {
              v.answered = true;
              v.answer = "No";
            }),
       head + cyan("No") + "\n"},
      {"password hides the typed text",
       with(view(Kind::Password, "Name"),
            [](View& v) {
              // Nothing stands in for the typed characters, not even their number: the expected
              // text ends after the hint and one space.
              v.typed = "s3cret";
              v.help = "h";
            }),
       head + cyan("[? for help]") + " "},
      {"password answered", with(view(Kind::Password, "Name"), [](View& v) { v.answered = true; }),
       head + "\n"},
      {"multiline typing",
       with(view(Kind::Multiline, "Name"),
            [](View& v) {
              // `lines` holds finished lines and `typed` the one being written. So {"first", ""}
              // and "th" become "first\n\nth": a break after each finished line, none after the
              // unfinished one.
              v.defaultText = "d";
              v.lines = {"first", ""};
              v.typed = "th";
            }),
       head + white("(d) ") + cyan("[Enter 2 empty lines to finish]") + "\nfirst\n\nth"},
      {"multiline answered",
       with(view(Kind::Multiline, "Name"),
            [](View& v) {
              // The answer starts below the question and is coloured as one piece, across its line
              // break. Without an answer, as in the next case, no empty second line is added.
              v.answered = true;
              v.answer = "a\nb";
            }),
       head + "\n" + cyan("a\nb") + "\n"},
      {"multiline answered empty",
       with(view(Kind::Multiline, "Name"), [](View& v) { v.answered = true; }), head + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(c.view, programIcons()), c.expected) << c.name;
  }
}

// Options and answers may come from a server or a manifest. A message is the
// program's own text: it keeps its line breaks and nothing else.
TEST(FormsRender, ControlCharactersInTextsAreReplaced) {
  // The literal is split because \x takes every hex digit that follows: "\x07b" would be one
  // character, 0x7b, and not a bell and a "b". The bytes c2 9b are UTF-8 for U+009B, a control
  // character that some terminals take like ESC [.
  const std::string hostile =
      "a\x1b]0;pwned\x07"
      "b\x1b[2Jc\xc2\x9b"
      "d\re\nf";
  // One replacement per character, not per byte, so c2 9b gives a single U+FFFD. The printable
  // rest of a sequence, such as "]0;pwned", stays as ordinary text.
  const std::string shown = "a\uFFFD]0;pwned\uFFFDb\uFFFD[2Jc\uFFFDd\uFFFDe\uFFFDf";
  // Differs from `shown` in the line feed alone; the carriage return is replaced here too.
  const std::string shownMessage = "a\uFFFD]0;pwned\uFFFDb\uFFFD[2Jc\uFFFDd\uFFFDe\nf";
  View v = view(Kind::Select, hostile);
  // An option has to stay on one line, since a line feed kept in it would look like a further
  // entry of the list.
  v.options = {hostile, "plain"};
  EXPECT_EQ(render(v, programIcons()),
            Q + " " + msg(shownMessage) +
                "\n  Use arrows to move, type to filter, enter to confirm.\n" + FOCUS + " " +
                shown + "\n  plain\n");
  v.answered = true;
  v.answer = hostile;
  EXPECT_EQ(render(v, programIcons()), Q + " " + msg(shownMessage) + " " + cyan(shown) + "\n");

  View input = view(Kind::Input, "Title");
  input.defaultText = hostile;
  EXPECT_EQ(render(input, programIcons()),
            Q + " " + msg("Title") + " " + white("(" + shown + ") "));
  // A multiline answer keeps its line ends, nothing else.
  View text = view(Kind::Multiline, "Description");
  text.answered = true;
  text.answer = hostile;
  EXPECT_EQ(render(text, programIcons()),
            Q + " " + msg("Description") + " \n" +
                cyan("a\uFFFD]0;pwned\uFFFDb\uFFFD[2Jc\uFFFDd\uFFFDe\nf") + "\n");
}

TEST(FormsRender, SelectDisplays) {
  View v = view(Kind::Select, "Project");
  v.options = {"alpha", "beta", "gamma"};
  const std::string head = Q + " " + msg("Project");
  EXPECT_EQ(render(v, programIcons()),
            head + "\n  Use arrows to move, type to filter, enter to confirm.\n" + FOCUS +
                " alpha\n  beta\n  gamma\n");

  // Positions count from 0, so 2 is gamma.
  v.focused = 2;
  v.help = "Pick the project";
  v.helpShown = true;  // a select has no help line above the question
  EXPECT_EQ(render(v, programIcons()),
            head +
                "\n  Use arrows to move, type to filter, enter to confirm.\n  Pick the project\n" +
                "  alpha\n  beta\n" + FOCUS + " gamma\n");

  // The filter line takes the place of the key line and also hides the help text, although
  // helpShown is still true.
  v.filter = "A";
  v.focused = 1;  // of the filtered entries alpha, beta, gamma: "beta"
  EXPECT_EQ(render(v, programIcons()),
            head + "\n  Filter:" + cyan("A") + "\n  alpha\n" + FOCUS + " beta\n  gamma\n");

  // No entry is left while focused is still 1, so render() has to cope with a focus past the end
  // of the list.
  v.filter = "zz";
  EXPECT_EQ(render(v, programIcons()), head + "\n  Filter:" + cyan("zz") + "\n");

  // The answer is printed as given and need not be one of the options; filter and list are gone.
  v.answered = true;
  v.answer = "custom";
  EXPECT_EQ(render(v, programIcons()), head + " " + cyan("custom") + "\n");
}

TEST(FormsRender, MultiSelectDisplays) {
  View v = view(Kind::MultiSelect, "Repositories");
  v.options = {"api", "web", "docs"};
  // Indexes into options: 0 and 2 tick api and docs, and web keeps an empty box. Focus and ticks
  // are independent of each other.
  v.checked = {0, 2};
  v.focused = 1;
  const std::string head = Q + " " + msg("Repositories");
  const std::string entries = "  " + MARK + "  api\n" + FOCUS + " [ ]  web\n  " + MARK + "  docs\n";
  EXPECT_EQ(render(v, programIcons()),
            head + " (total: " + cyan("3") +
                " items)\n  Use arrows to move, type to filter, space to select, enter to "
                "confirm.\n" +
                entries);

  // Help that is not shown adds a note to the end of the key line, not a hint beside the question
  // as for text input.
  v.help = "Space checks";
  EXPECT_EQ(render(v, programIcons()),
            head + " (total: " + cyan("3") +
                " items)\n  Use arrows to move, type to filter, space to select, enter to "
                "confirm., ? for more help\n" +
                entries);

  // Here help goes above the question, unlike in a select, and the note on the key line
  // disappears.
  v.helpShown = true;
  EXPECT_EQ(render(v, programIcons()),
            HELP + " Space checks\n" + head + " (total: " + cyan("3") +
                " items)\n  Use arrows to move, type to filter, space to select, enter to "
                "confirm.\n" +
                entries);

  v.filter = "o";
  v.focused = 0;  // docs is the only match; the total still counts every option
  EXPECT_EQ(render(v, programIcons()), HELP + " Space checks\n" + head + " (total: " + cyan("3") +
                                           " items)\n  Filter:" + cyan("o") + "\n" + FOCUS + " " +
                                           MARK + "  docs\n");

  // Total, filter and entries go, but the help line stays because helpShown is still set. No
  // answer follows, as v.answer was never filled.
  v.answered = true;
  EXPECT_EQ(render(v, programIcons()), HELP + " Space checks\n" + head + "\n");
}

TEST(FormsRender, PagesScrollWithTheFocus) {
  View v = view(Kind::Select, "Pick");
  for (int i = 1; i <= 15; ++i) {
    v.options.push_back("o" + std::to_string(i));
  }
  // Reads the visible entries back out of the rendered text, so the cases can name the first and
  // last one without spelling out whole pages.
  auto shown = [&](int focused, int pageSize) {
    v.focused = focused;
    v.pageSize = pageSize;
    std::string out = render(v, programIcons());
    std::vector<std::string> entries;
    // 9 is the length of "confirm.\n", which ends the key line; the entries start right after it.
    size_t start = out.find("confirm.\n") + 9;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      std::string line = out.substr(start, end - start);
      // Cutting after the last space removes the indent or the focus mark alike. It works because
      // names such as "o12" contain no space.
      entries.push_back(line.substr(line.rfind(' ') + 1));
      start = end + 1;
    }
    return entries;
  };
  // The rows agree with a page starting at focused - pageSize / 2, kept within the list. Focus 6
  // of page size 10 gives 6 - 5 = 1, so o2 comes first; focus 12 gives 7, held at 15 - 10 = 5, so
  // o6 does. A page larger than the list shows all of it.
  struct Case {
    int focused;
    int pageSize;
    std::string first;
    std::string last;
    size_t count;
  } cases[] = {
      {0, 10, "o1", "o10", 10},  {5, 10, "o1", "o10", 10},  {6, 10, "o2", "o11", 10},
      {12, 10, "o6", "o15", 10}, {14, 10, "o6", "o15", 10}, {14, 30, "o1", "o15", 15},
      {3, 7, "o1", "o7", 7},
  };
  for (const auto& c : cases) {
    auto entries = shown(c.focused, c.pageSize);
    // Stops the test on a wrong count, because front() and back() on an empty vector are
    // undefined.
    ASSERT_EQ(entries.size(), c.count) << c.focused;
    EXPECT_EQ(entries.front(), c.first) << c.focused;
    EXPECT_EQ(entries.back(), c.last) << c.focused;
  }
  v.focused = 12;
  v.pageSize = 10;
  EXPECT_NE(render(v, programIcons()).find(FOCUS + " o13\n"), std::string::npos);
}

TEST(FormsRender, FilterIgnoresCase) {
  // Results are indexes into this list in its own order, so a caller can get back from a filtered
  // position to the option. A match may lie anywhere in the text, as "MM" in gamma does, and an
  // empty filter keeps everything.
  std::vector<std::string> options = {"Alpha", "beta", "ALPHABET", "gamma"};
  EXPECT_EQ(filterOptions(options, ""), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(filterOptions(options, "alp"), (std::vector<int>{0, 2}));
  EXPECT_EQ(filterOptions(options, "MM"), (std::vector<int>{3}));
  EXPECT_TRUE(filterOptions(options, "x").empty());
}

TEST(FormsRender, ToolkitIconsDifferFromTheProgramsOwn) {
  View v = view(Kind::Input, "Password");
  std::string out = render(v, toolkitIcons());
  // The message keeps its styling under either icon set, so only the icon tells the two apart.
  EXPECT_EQ(out.find(Q), std::string::npos);
  EXPECT_NE(out.find(msg("Password")), std::string::npos);
}

}  // namespace
}  // namespace gorv::forms
