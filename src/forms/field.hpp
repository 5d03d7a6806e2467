// One question of a form, its optional "custom" question and its answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "forms/answer.hpp"
#include "forms/prompt.hpp"
#include "forms/question.hpp"
#include "shell/io_streams.hpp"
#include "util/result.hpp"

namespace gorv::forms {

// The program's look, appended to every ask of a field: icons, page size 10,
// keep-filter on.
std::vector<AskOption> DefaultAskOptions();

class Field {
 public:
  std::string Name;
  forms::Question Question;
  // Asked when a selection offers no option or the user picks "[custom]".
  std::optional<forms::Question> CustomQuestion;
  forms::Answer Answer;

  void SetAnswer(forms::Value value) { Answer.Set(std::move(value)); }
  void SetInputDefault(std::string text) { Question.Default(std::move(text)); }
  void SetMultilineDefault(std::string text) { Question.Default(std::move(text)); }
  void SetSelectDefault(std::string text) { Question.Default(std::move(text)); }
  // Appends the options; the first of them becomes the default. An empty list
  // leaves the default as it was.
  void SetSelectOptions(const std::vector<std::string>& options);
  // Replaces the options; the first becomes the default (unless the list is empty).
  void ResetSelectOptions(const std::vector<std::string>& options);
  void SetMultiSelectOptions(const std::vector<std::string>& options);
  void SetMultiSelectDefault(std::vector<std::string> texts) {
    Question.Defaults(std::move(texts));
  }

  // Asks the field with the caller's options followed by DefaultAskOptions;
  // an answer the validator rejects after its transform is reported on `io`.
  // Ctrl-C fails with an Interrupted error, passed up as it is; other failures
  // are logged and returned.
  Result<void> Ask(IOStreams& io, const std::vector<AskOption>& options = {});

 private:
  Result<Prompted> askQuestion(const std::vector<AskOption>& options);
  Result<void> askCustomQuestion(const std::vector<AskOption>& options);
  Result<void> validateStored(IOStreams& io);
};

// A field named `name` whose questions carry the same name.
Field NewField(std::string name, Question question,
               std::optional<Question> customQuestion = std::nullopt);

}  // namespace gorv::forms
