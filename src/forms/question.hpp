// Questions of the prompt toolkit: the six kinds, their answers, validators and
// transforms, with a small builder API:
//   forms::Input("Instance URL").Required()
//   forms::Select("Project ID").Transform(forms::transformOption(forms::SelectOptionsTransformer))
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace gorv::forms {

enum class Kind { Input, Password, Select, MultiSelect, Confirm, Multiline };

// One entry picked from an option list: its text and its position in the list.
struct OptionAnswer {
  std::string text;
  int index = 0;

  bool operator==(const OptionAnswer&) const = default;
};

void PrintTo(const OptionAnswer& option, std::ostream* os);

// What a question yields: nothing yet, a text, a yes/no, one chosen option, or
// the chosen options of a multi-select.
using Value =
    std::variant<std::monostate, std::string, bool, OptionAnswer, std::vector<OptionAnswer>>;

using Validator = std::function<Result<void>(const Value&)>;
using Transform = std::function<Value(const Value&)>;

// True for nothing, an empty text, false, an empty option and an empty list.
bool isZero(const Value& value);

// The text form of a value for messages and tests ("a", "true", "a (0), c (2)").
std::string describe(const Value& value);

// The toolkit's required-value validator: rejects an empty answer with "Value is required".
Result<void> validateRequired(const Value& value);
inline constexpr const char* kValueRequired = "Value is required";

class Question {
 public:
  Question() = default;
  Question(Kind kind, std::string message);

  Question& Name(std::string name);
  Question& Message(std::string message);
  Question& Help(std::string help);
  Question& Default(std::string text);
  // Without it a literal would pick the yes/no overload.
  Question& Default(const char* text) { return Default(std::string(text)); }
  Question& Default(bool yes);
  // Pre-checked options of a multi-select, by text.
  Question& Defaults(std::vector<std::string> texts);
  Question& Options(std::vector<std::string> options);
  Question& PageSize(int size);
  Question& Validate(Validator validator);
  Question& Required();
  Question& Transform(forms::Transform transform);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::string& message() const { return message_; }
  const std::string& help() const { return help_; }
  const std::string& defaultText() const { return defaultText_; }
  bool defaultYes() const { return defaultYes_; }
  const std::vector<std::string>& defaultOptions() const { return defaultOptions_; }
  const std::vector<std::string>& options() const { return options_; }
  std::vector<std::string>& mutableOptions() { return options_; }
  int pageSize() const { return pageSize_; }
  bool hasValidator() const { return !validators_.empty(); }
  bool hasTransform() const { return static_cast<bool>(transform_); }

  // Runs every validator in order; the first rejection wins.
  Result<void> validate(const Value& value) const;
  // The transform applied to an accepted answer (the value itself when there is none).
  Value transform(const Value& value) const;

 private:
  Kind kind_ = Kind::Input;
  std::string name_;
  std::string message_;
  std::string help_;
  std::string defaultText_;
  bool defaultYes_ = false;
  std::vector<std::string> defaultOptions_;
  std::vector<std::string> options_;
  int pageSize_ = 0;  // 0: the ask options decide
  std::vector<Validator> validators_;
  forms::Transform transform_;
};

Question Input(std::string message);
Question Password(std::string message);
Question Select(std::string message);
Question MultiSelect(std::string message);
Question Confirm(std::string message, bool defaultYes = false);
Question Multiline(std::string message);

// Maps "[none]" to "none" and "[custom]" to "custom"; the index is kept.
OptionAnswer SelectOptionsTransformer(const std::string& text, int index);

// Turns an option mapping into a question transform: a single, non-empty chosen
// option is mapped; any other answer is left as it is.
forms::Transform transformOption(std::function<OptionAnswer(const std::string&, int)> f);

// A select question whose "[none]" and "[custom]" answers are mapped as above.
Question SelectWithOptionsTransform(std::string message);

}  // namespace gorv::forms
