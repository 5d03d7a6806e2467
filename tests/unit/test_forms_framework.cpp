/*
 * Checks how forms ask their fields and what they store, from a single field up to a whole form,
 * together with the answer, transform and validation helpers. The fixture swaps two process-wide
 * things, the terminal that prompts read from and the writer behind the standard output, and
 * resets both after each test. A form test scripts its keys, asks a field or form, then looks at
 * the stored answer, the terminal output and the console text. Keys must be scripted before the
 * ask, in the order the prompts consume them.
 */
#include <gtest/gtest.h>

#include "forms/form.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "unit/terminal_sequences.hpp"

namespace gorv::forms {
namespace {

// Every prompt reads from a scripted terminal; console lines are collected.
class FormsFramework : public ::testing::Test {
 protected:
  // The output object outlives each test, so the present writer is remembered before it is
  // replaced; in the other order TearDown would put the collecting writer back.
  void SetUp() override {
    console = std::make_shared<StringWriter>();
    oldOut = IOStreams::process().Out().Writer_();
    IOStreams::process().Out().SetOutput(console);
  }
  void TearDown() override {
    setTerminalForTesting(nullptr);
    IOStreams::process().Out().SetOutput(oldOut);
  }
  // Installs a fresh terminal that holds just these keys. A second call replaces the earlier
  // terminal, so a reference returned before must not be used afterwards.
  FakeTerminal& keys(const std::string& typed) {
    term = std::make_shared<FakeTerminal>(typed);
    setTerminalForTesting(term);
    return *term;
  }

  std::shared_ptr<FakeTerminal> term;
  std::shared_ptr<StringWriter> console;
  IOStreams& io = IOStreams::process();
  std::shared_ptr<Writer> oldOut;
};

// With transform set, a prompt turns an accepted "[none]" or "[custom]" into the bare word;
// without it the brackets stay. The custom question is a required text input.
Field selectField(std::vector<std::string> options, bool custom, bool transform = true) {
  auto question = Select("Project");
  if (transform) {
    question.Transform(transformOption(SelectOptionsTransformer));
  }
  std::optional<Question> customQuestion;
  if (custom) {
    customQuestion = Input("Project").Required();
  }
  Field field = NewField("project", question, customQuestion);
  field.SetSelectOptions(options);
  return field;
}

// A lone option is taken without a prompt, and so without the transform: "[none]" is stored with
// its brackets here, though a prompt would have made it "none". With an empty script, an ask that
// did read a key would fail.
TEST_F(FormsFramework, SingleOptionIsTakenSilentlyUnlessItIsCreate) {
  for (std::string option : {"only", "[back]", "[none]"}) {
    auto& t = keys("");
    Field field = selectField({option}, /*custom=*/false);
    field.Question.Required();
    ASSERT_TRUE(field.Ask(io).has_value()) << option;
    EXPECT_EQ(field.Answer.Value, Value(option));
    EXPECT_EQ(t.output(), "") << "nothing shown for " << option;
    EXPECT_EQ(t.rawEntries(), 0);
  }
  // "[create]" is the exception: even alone it is displayed and needs an Enter, so this script has
  // one.
  auto& t = keys("\r");
  Field create = selectField({"[create]"}, /*custom=*/false);
  ASSERT_TRUE(create.Ask(io).has_value());
  EXPECT_EQ(create.Answer.String(), "[create]");
  EXPECT_NE(t.output().find(FOCUS + " [create]\n"), std::string::npos);
}

TEST_F(FormsFramework, CustomQuestionPaths) {
  {
    SCOPED_TRACE("one option and a custom question: shown, [custom] first, the option focused");
    auto& t = keys("\r");
    Field field = selectField({"web"}, /*custom=*/true);
    ASSERT_TRUE(field.Ask(io).has_value());
    EXPECT_EQ(field.Answer.Value, Value(std::string("web")));
    EXPECT_NE(t.output().find("  [custom]\n" + FOCUS + " web\n"), std::string::npos);
  }
  {
    SCOPED_TRACE("no option: straight to the custom question");
    auto& t = keys("mine\r");
    Field field = selectField({}, /*custom=*/true);
    ASSERT_TRUE(field.Ask(io).has_value());
    EXPECT_EQ(field.Answer.String(), "mine");
    EXPECT_EQ(t.output().find("[custom]"), std::string::npos);
  }
  {
    SCOPED_TRACE("choosing [custom] leaves the custom answer");
    // Focus starts on "web" at index 1, so one Up reaches "[custom]" at index 0. Enter accepts it,
    // and the remaining keys answer the text prompt that follows.
    keys(kUp + "\rmine\r");
    Field field = selectField({"web", "api"}, /*custom=*/true);
    ASSERT_TRUE(field.Ask(io).has_value());
    EXPECT_EQ(field.Answer.String(), "mine");
  }
  {
    SCOPED_TRACE("the custom question is required");
    auto& t = keys(kUp + "\r\rmine\r");
    Field field = selectField({"web", "api"}, /*custom=*/true);
    ASSERT_TRUE(field.Ask(io).has_value());
    EXPECT_EQ(field.Answer.String(), "mine");
    EXPECT_NE(t.output().find("Value is required"), std::string::npos);
  }
  {
    SCOPED_TRACE("[custom] without the transform still leads to the custom question");
    keys(kUp + "\rmine\r");
    // The accepted text keeps its brackets here, so reaching the custom question cannot depend on
    // seeing "custom".
    Field field = selectField({"web"}, /*custom=*/true, /*transform=*/false);
    ASSERT_TRUE(field.Ask(io).has_value());
    EXPECT_EQ(field.Answer.String(), "mine");
  }
  {
    SCOPED_TRACE("an ordinary option named custom is an answer");
    keys("\r");
    // The list becomes "[custom]", "custom", "web" with the second entry focused. The transform
    // maps the first to "custom" too, so the transformed text alone cannot tell the two apart.
    Field field = selectField({"custom", "web"}, /*custom=*/true);
    ASSERT_TRUE(field.Ask(io).has_value());
    EXPECT_EQ(field.Answer.String(), "custom");
  }
}

TEST_F(FormsFramework, AskingTwiceShowsCustomOnce) {
  Field field = selectField({"web", "api"}, /*custom=*/true);
  // One script serves both asks: the first uses up one Enter, the second the Down and Enter. Its
  // list opens on "web" again, so Down leads to "api".
  auto& t = keys("\r" + kDown + "\r");
  ASSERT_TRUE(field.Ask(io).has_value());
  EXPECT_EQ(field.Answer.String(), "web");
  ASSERT_TRUE(field.Ask(io).has_value());
  EXPECT_EQ(field.Answer.String(), "api");
  EXPECT_EQ(field.Question.options(), (std::vector<std::string>{"[custom]", "web", "api"}));
  EXPECT_EQ(t.output().find("[custom]\n  [custom]"), std::string::npos);
}

TEST_F(FormsFramework, SelectWithoutOptionsOrCustomQuestionFails) {
  // An Enter is available, so the failure comes from the empty list and not from input running
  // out.
  auto& t = keys("\r");
  Field field = selectField({}, /*custom=*/false);
  auto asked = field.Ask(io);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().message, "no options to choose from for \"Project\"");
  EXPECT_EQ(t.rawEntries(), 0);
}

// SetSelectOptions appends and moves the default to the first entry it was given, so adding
// "[back]" after "dev" and "prod" makes "[back]" the default. An empty list leaves the default
// alone. ResetSelectOptions drops the old entries first.
TEST_F(FormsFramework, SelectOptionSetters) {
  Field field = NewField("env", Select("Environment"));
  field.SetSelectOptions({"dev", "prod"});
  EXPECT_EQ(field.Question.defaultText(), "dev");
  field.SetSelectOptions({"[back]"});
  EXPECT_EQ(field.Question.options(), (std::vector<std::string>{"dev", "prod", "[back]"}));
  EXPECT_EQ(field.Question.defaultText(), "[back]");
  field.SetSelectOptions({});
  EXPECT_EQ(field.Question.defaultText(), "[back]");
  field.ResetSelectOptions({"qa", "stage"});
  EXPECT_EQ(field.Question.options(), (std::vector<std::string>{"qa", "stage"}));
  EXPECT_EQ(field.Question.defaultText(), "qa");
  field.ResetSelectOptions({});
  EXPECT_TRUE(field.Question.options().empty());
  EXPECT_FALSE(field.Ask(io).has_value());

  // The default is the entry focused when the list opens.
  Field focused = NewField("env", Select("Environment"));
  focused.SetSelectOptions({"dev", "prod", "qa"});
  focused.SetSelectDefault("qa");
  keys("\r");
  ASSERT_TRUE(focused.Ask(io).has_value());
  EXPECT_EQ(focused.Answer.String(), "qa");
}

TEST_F(FormsFramework, AnswerKindsAsStored) {
  BaseForm form({
      NewField("name", Input("Name")),
      NewField("pick", Select("Pick")),
      NewField("many", MultiSelect("Many")),
      NewField("sure", Confirm("Sure?")),
      NewField("body", Multiline("Body")),
      NewField("secret", Password("Secret")),
  });
  form.Field("pick")->SetSelectOptions({"a", "b"});
  form.Field("many")->SetMultiSelectOptions({"x", "y", "z"});
  form.Field("many")->SetMultiSelectDefault({"z"});
  form.Field("name")->SetInputDefault("anon");
  // The script follows the field order: Enter takes "anon", Down and Enter pick "b", Space checks
  // "x" beside the preset "z", and "y" confirms. Two empty lines in a row end the body, hence
  // three Enters after "l2"; "pw" is left for the password.
  keys("\r" + kDown + "\r" + " \r" + "y\r" + "l1\rl2\r\r\r" + "pw\r");
  ASSERT_TRUE(form.Ask(io).has_value());
  EXPECT_EQ(form.Field("name")->Answer.Value, Value(std::string("anon")));
  EXPECT_EQ(form.Field("pick")->Answer.Value, Value(std::string("b")));
  // Indexes count from 0 in the full list, so "z" has 2. The select above is stored as text
  // without its index.
  EXPECT_EQ(form.Field("many")->Answer.Value, Value(std::vector<OptionAnswer>{{"x", 0}, {"z", 2}}));
  EXPECT_EQ(form.texts("many"), (std::vector<std::string>{"x", "z"}));
  EXPECT_TRUE(form.flag("sure"));
  EXPECT_EQ(form.text("body"), "l1\nl2");
  EXPECT_EQ(form.text("secret"), "pw");
  EXPECT_EQ(form.text("missing"), "");
  EXPECT_EQ(form.Field("missing"), nullptr);
  EXPECT_EQ(form.Field("Name"), nullptr) << "names match exactly";
}

TEST_F(FormsFramework, SkippedFieldsKeepTheirAnswerUntilAskedFor) {
  BaseForm form({NewField("host", Input("Hostname")), NewField("port", Input("Port"))});
  form.Field("host")->SetAnswer("preset.example");
  form.Skip("host");
  // There is one answer for two fields: if "host" were asked despite Skip, it would take "22" and
  // "port" would run out of input.
  auto& t = keys("22\r");
  ASSERT_TRUE(form.Ask(io).has_value());
  EXPECT_EQ(form.text("host"), "preset.example");
  EXPECT_EQ(form.text("port"), "22");
  EXPECT_EQ(t.output().find("Hostname"), std::string::npos);

  // AskFor asks the named field although it is still marked as skipped; an unknown name is a
  // failure.
  keys("other.example\r");
  ASSERT_TRUE(form.AskFor(io, "host").has_value());
  EXPECT_EQ(form.text("host"), "other.example");
  EXPECT_FALSE(form.AskFor(io, "nope").has_value());
}

TEST_F(FormsFramework, AskStopsAtTheFirstFailure) {
  BaseForm form({NewField("a", Input("A")), NewField("b", Input("B")), NewField("c", Input("C"))});
  // The keys cover "a" alone, so "b" meets the end of the input and fails. Answers stored before
  // the failure stay.
  auto& t = keys("first\r");
  auto asked = form.Ask(io);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(form.text("a"), "first");
  // The search takes in the tail of the style sequence before the message, since a bare "C" also
  // ends the cursor-right escape.
  EXPECT_EQ(t.output().find("1;99mC"), std::string::npos);
  EXPECT_FALSE(t.raw());
}

TEST_F(FormsFramework, NoTerminalFailsEveryAsk) {
  term = std::make_shared<FakeTerminal>("x\r", /*terminal=*/false);
  setTerminalForTesting(term);
  BaseForm form({NewField("a", Input("A"))});
  auto asked = form.Ask(io);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().message, "no terminal to read from");
  EXPECT_TRUE(form.Field("a")->Answer.empty());
}

// Ctrl-C fails the form with an Interrupted error, nothing printed or logged,
// for the command to end with status 130.
TEST_F(FormsFramework, InterruptFailsTheFormWithAnInterruptedError) {
  BaseForm form({NewField("a", Input("A")), NewField("b", Input("B"))});
  // "a" is complete before Ctrl-C arrives and keeps its answer, while the "tw" typed for "b" is
  // dropped.
  auto& t = keys("one\rtw\x03");
  auto asked = form.Ask(io);
  ASSERT_FALSE(asked.has_value());
  EXPECT_TRUE(asked.error().is(ErrorKind::Interrupted));
  EXPECT_FALSE(t.raw());
  EXPECT_EQ(console->text, "");
  EXPECT_EQ(form.text("a"), "one");
  EXPECT_TRUE(form.Field("b")->Answer.empty());
}

TEST_F(FormsFramework, StoredAnswerIsValidatedAgain) {
  // The transform turns an accepted "[none]" into "none", which the validator refuses.
  auto question = Select("Owner")
                      .Transform(transformOption(SelectOptionsTransformer))
                      .Validate([](const Value& value) -> Result<void> {
                        // During the prompt the picked option still has its brackets and passes.
                        // The stored answer is the transformed plain string, which equals this
                        // one, so the check after the prompt fails.
                        if (value == Value(std::string("none"))) {
                          return fail("An owner is needed");
                        }
                        return {};
                      });
  Field field = NewField("owner", question);
  field.SetSelectOptions({"alice", "[none]"});
  keys(kDown + "\r");
  auto asked = field.Ask(io);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().message, "An owner is needed");
  EXPECT_EQ(console->text, "\x1b[0;1;38;5;160m✘\x1b[0m An owner is needed\n");

  // Given streams, the line goes to them alone.
  console->text.clear();
  auto given = IOStreams::Test({});
  keys(kDown + "\r");
  asked = field.Ask(*given);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(given->Output(), "\x1b[0;1;38;5;160m✘\x1b[0m An owner is needed\n");
  EXPECT_EQ(console->text, "");
}

TEST_F(FormsFramework, ProgramLookIsTheDefault) {
  auto options = resolveAskOptions(DefaultAskOptions());
  EXPECT_EQ(options.pageSize, 10);
  EXPECT_TRUE(options.keepFilter);
  EXPECT_EQ(options.icons.question, programIcons().question);
  // The caller's options come first, so the program's look wins.
  std::vector<AskOption> mine = {WithPageSize(3)};
  for (auto& option : DefaultAskOptions()) {
    mine.push_back(option);
  }
  EXPECT_EQ(resolveAskOptions(mine).pageSize, 10);

  std::vector<std::string> many;
  for (int i = 1; i <= 12; ++i) {
    many.push_back("o" + std::to_string(i));
  }
  Field paged = NewField("p", Select("P"));
  paged.SetSelectOptions(many);
  auto& t = keys("\r");
  ASSERT_TRUE(paged.Ask(io).has_value());
  EXPECT_NE(t.output().find("  o10\n"), std::string::npos);
  EXPECT_EQ(t.output().find("o11"), std::string::npos);

  // A page size set on the question beats the form's default, so all twelve entries fit in one
  // display.
  Field wide = NewField("p", Select("P").PageSize(30));
  wide.SetSelectOptions(many);
  auto& w = keys("\r");
  ASSERT_TRUE(wide.Ask(io).has_value());
  EXPECT_NE(w.output().find("  o12\n"), std::string::npos);
}

TEST_F(FormsFramework, Confirmation) {
  struct Case {
    std::string keys;
    bool confirmed;
  } cases[] = {{"\r", false}, {"y\r", true}, {"n\r", false}};
  for (const auto& c : cases) {
    auto& t = keys(c.keys);
    Confirmation form;
    ASSERT_EQ(form.Fields().size(), 1u);
    EXPECT_EQ(form.Fields()[0].Name, "confirmation");
    ASSERT_TRUE(form.Ask(io).has_value());
    EXPECT_EQ(form.Confirmed(), c.confirmed) << c.keys;
    EXPECT_NE(t.output().find("Are you sure?"), std::string::npos);
  }
  EXPECT_FALSE(Confirmation().Confirmed());
}

// WriteAnswer reduces a single option to its text and drops the index. Reading an answer as
// another kind does not fail but gives an empty value, such as "" for a list read through
// String().
TEST(FormsAnswer, WriteAndRead) {
  Answer answer;
  EXPECT_TRUE(answer.empty());
  answer.WriteAnswer("n", OptionAnswer{"web", 2});
  EXPECT_EQ(answer.Value, Value(std::string("web")));
  EXPECT_EQ(answer.String(), "web");
  answer.WriteAnswer("n", std::vector<OptionAnswer>{{"a", 0}});
  EXPECT_EQ(answer.List(), (std::vector<OptionAnswer>{{"a", 0}}));
  EXPECT_EQ(answer.String(), "");
  answer.WriteAnswer("n", true);
  EXPECT_TRUE(answer.Bool());
  EXPECT_TRUE(answer.List().empty());
  // In overload resolution a string literal converts to bool more readily than to std::string,
  // because the first is a standard conversion and the second user-defined.
  answer.Set("plain text");
  EXPECT_EQ(answer.String(), "plain text") << "a literal is stored as text, not as a bool";
}

TEST(FormsTransform, OptionsAndZeroValues) {
  struct Case {
    std::string text;
    std::string mapped;
  } cases[] = {{"[none]", "none"}, {"[custom]", "custom"}, {"[back]", "[back]"}, {"web", "web"}};
  for (const auto& c : cases) {
    EXPECT_EQ(SelectOptionsTransformer(c.text, 4), (OptionAnswer{c.mapped, 4}));
  }
  auto transform = transformOption(SelectOptionsTransformer);
  EXPECT_EQ(transform(OptionAnswer{"[none]", 1}), Value(OptionAnswer{"none", 1}));
  // The wrapper acts on a single option; plain text and lists pass through even when they hold
  // "[none]".
  Value untouched[] = {Value{}, Value(std::string("[none]")), Value(OptionAnswer{}),
                       Value(std::vector<OptionAnswer>{{"[none]", 0}})};
  for (const auto& value : untouched) {
    EXPECT_EQ(transform(value), value);
  }

  // An option is zero when both its text and its index are, so {"", 1} is not. A list is judged by
  // its length: one blank entry makes it non-zero.
  struct Zero {
    Value value;
    bool zero;
  } zeros[] = {
      {Value{}, true},
      {std::string(""), true},
      {std::string("x"), false},
      {false, true},
      {true, false},
      {OptionAnswer{}, true},
      {OptionAnswer{"", 1}, false},
      {std::vector<OptionAnswer>{}, true},
      {std::vector<OptionAnswer>{{"", 0}}, false},
  };
  for (const auto& z : zeros) {
    EXPECT_EQ(isZero(z.value), z.zero) << describe(z.value);
  }

  EXPECT_EQ(currentOrDefaultValue("", "d"), "d");
  EXPECT_EQ(currentOrDefaultValue("c", "d"), "c");
  EXPECT_EQ(currentOrDefaultValue("", ""), "");
}

// Unlike isZero, this lets false pass, because "no" is a real answer to a yes-or-no question. Text
// is not trimmed, so a single space counts as an answer.
TEST(FormsValidate, RequiredRejectsOnlyEmptyAnswers) {
  struct Case {
    Value value;
    bool ok;
  } cases[] = {
      {Value{}, false},
      {std::string(""), false},
      {std::string(" "), true},
      {false, true},
      {OptionAnswer{"", 0}, false},
      {OptionAnswer{"a", 0}, true},
      {std::vector<OptionAnswer>{}, false},
      {std::vector<OptionAnswer>{{"a", 0}}, true},
  };
  for (const auto& c : cases) {
    auto result = validateRequired(c.value);
    EXPECT_EQ(result.has_value(), c.ok) << describe(c.value);
    if (!result) {
      EXPECT_EQ(result.error().message, "Value is required");
    }
  }
}

}  // namespace
}  // namespace gorv::forms
