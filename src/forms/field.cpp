/*
 * Asks one field's question and stores the answer, with shortcuts for selections. Ask() settles a
 * selection without a prompt when there is nothing to choose, and turns to the custom question
 * when the list is empty or "[custom]" is picked. askQuestion() and askCustomQuestion() run the
 * prompt and write into Answer; validateStored() then checks what a transform made of it.
 */
#include "forms/field.hpp"

#include "shell/color.hpp"
#include "shell/icons.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "util/strings.hpp"

namespace gorv::forms {

namespace {

constexpr const char* kCustomOption = "[custom]";
// A lone choice with this text is still prompted for, while another lone choice is taken unasked.
constexpr const char* kCreateOption = "[create]";

// A question the user stopped is no failure to record.
void logUnlessInterrupted(const Error& error) {
  if (!error.is(ErrorKind::Interrupted)) {
    logger::Error(error.message);
  }
}

std::vector<AskOption> withDefaults(const std::vector<AskOption>& options) {
  std::vector<AskOption> all = options;
  // Options are applied in order and the last one wins, so these override the caller's:
  // WithPageSize(5) still ends as 10.
  for (auto& option : DefaultAskOptions()) {
    all.push_back(std::move(option));
  }
  return all;
}

}  // namespace

std::vector<AskOption> DefaultAskOptions() {
  return {WithIcons(programIcons()), WithPageSize(10), WithKeepFilter(true)};
}

void Field::SetSelectOptions(const std::vector<std::string>& options) {
  auto& current = Question.mutableOptions();
  current.insert(current.end(), options.begin(), options.end());
  // Each call moves the default: adding {a}, then {b, c}, leaves a, b, c with b as default. A
  // SetSelectDefault() must therefore come after the options.
  if (!options.empty()) {
    Question.Default(options.front());
  }
}

void Field::ResetSelectOptions(const std::vector<std::string>& options) {
  Question.mutableOptions() = options;
  if (!options.empty()) {
    Question.Default(options.front());
  }
}

void Field::SetMultiSelectOptions(const std::vector<std::string>& options) {
  auto& current = Question.mutableOptions();
  current.insert(current.end(), options.begin(), options.end());
}

Result<void> Field::Ask(IOStreams& io, const std::vector<AskOption>& options) {
  auto all = withDefaults(options);
  if (Question.kind() == Kind::Select) {
    auto& choices = Question.mutableOptions();
    // One ordinary choice is stored as plain text with no prompt and no validation. With a custom
    // question the user must still be asked, since typing a value is a second choice.
    if (choices.size() == 1 && !CustomQuestion && choices.front() != kCreateOption) {
      Answer.Set(choices.front());
      return {};
    }
    if (choices.empty()) {
      if (CustomQuestion) {
        return askCustomQuestion(all);
      }
      auto error = Error{fmt::format("no options to choose from for \"{}\"", Question.message())};
      logger::Error(error.message);
      return fail(error);
    }
    if (CustomQuestion) {
      // Added once, so asking the field again does not repeat the entry. The default is kept as
      // text and not as a position, so it survives the shift: for a, b with default a, the focus
      // starts on entry 1.
      if (!util::contains(choices, kCustomOption)) {
        choices.insert(choices.begin(), kCustomOption);
      }
      auto prompted = askQuestion(all);
      if (!prompted) {
        return tl::unexpected(prompted.error());
      }
      // Told apart by position, so an ordinary option named "custom" stays an answer.
      const auto* picked = std::get_if<OptionAnswer>(&prompted->picked);
      // Looks at the pick before its transform, so a transform that rewrites the text cannot hide
      // the custom entry. The index counts in `choices`, which already holds that entry.
      if (picked != nullptr && picked->index >= 0 &&
          static_cast<size_t>(picked->index) < choices.size() &&
          choices[static_cast<size_t>(picked->index)] == kCustomOption) {
        // askQuestion() has stored the "[custom]" pick by now; without this it would remain the
        // answer if the custom question is interrupted.
        Answer.clear();
        return askCustomQuestion(all);
      }
      return {};
    }
  }
  if (auto prompted = askQuestion(all); !prompted) {
    return tl::unexpected(prompted.error());
  }
  return validateStored(io);
}

Result<Prompted> Field::askQuestion(const std::vector<AskOption>& options) {
  auto prompted = runPrompt(terminal(), Question, resolveAskOptions(options));
  if (!prompted) {
    logUnlessInterrupted(prompted.error());
    return prompted;
  }
  Answer.WriteAnswer(Name, prompted->answer);
  return prompted;
}

Result<void> Field::askCustomQuestion(const std::vector<AskOption>& options) {
  auto prompted = runPrompt(terminal(), *CustomQuestion, resolveAskOptions(options));
  if (!prompted) {
    logUnlessInterrupted(prompted.error());
    return tl::unexpected(prompted.error());
  }
  Answer.WriteAnswer(Name, prompted->answer);
  return {};
}

// A transform may turn an accepted answer into one the validator rejects.
Result<void> Field::validateStored(IOStreams& io) {
  if (isZero(Answer.Value) || !Question.hasValidator()) {
    return {};
  }
  // A rejected value stays in Answer while the failure goes up.
  auto valid = Question.validate(Answer.Value);
  if (!valid) {
    io.Printf("{} {}\n", color::RB(icons::Error), valid.error().message);
    logger::Error(valid.error().message);
  }
  return valid;
}

Field NewField(std::string name, Question question, std::optional<Question> customQuestion) {
  Field field;
  // Both questions take the name before it is moved into the field.
  question.Name(name);
  if (customQuestion) {
    customQuestion->Name(name);
  }
  field.Name = std::move(name);
  field.Question = std::move(question);
  field.CustomQuestion = std::move(customQuestion);
  return field;
}

}  // namespace gorv::forms
