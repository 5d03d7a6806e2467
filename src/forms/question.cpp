/*
 * Holds the answers, the question builder and the hooks that run on an answer before it is handed
 * back. The setters write one field each and return the same question, so calls chain in whatever
 * order reads best. Validators add up while a transform is replaced, and both work on the Value
 * variant, which the free functions inspect by its active alternative. The factories at the end
 * fix the kind and leave the rest to the setters.
 */
#include "forms/question.hpp"

#include <fmt/format.h>

#include <ostream>
#include <utility>

namespace gorv::forms {

void PrintTo(const OptionAnswer& option, std::ostream* os) {
  *os << option.text << " (" << option.index << ")";
}

// The visitor needs a fitting overload for each alternative of Value, so a new alternative without
// one stops the build here and in describe.
bool isZero(const Value& value) {
  struct Visitor {
    bool operator()(std::monostate) const { return true; }
    bool operator()(const std::string& text) const { return text.empty(); }
    bool operator()(bool yes) const { return !yes; }
    bool operator()(const OptionAnswer& option) const {
      // Both parts must be at their defaults: {"a", 0}, the first entry of a list, is not zero.
      return option.text.empty() && option.index == 0;
    }
    bool operator()(const std::vector<OptionAnswer>& list) const { return list.empty(); }
  };
  return std::visit(Visitor{}, value);
}

std::string describe(const Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(bool yes) const { return yes ? "true" : "false"; }
    std::string operator()(const OptionAnswer& option) const {
      return fmt::format("{} ({})", option.text, option.index);
    }
    std::string operator()(const std::vector<OptionAnswer>& list) const {
      std::string out;
      for (const auto& option : list) {
        // A non-empty out means an entry came before. This holds even for an entry with empty
        // text, since that still writes " (0)".
        if (!out.empty()) {
          out += ", ";
        }
        out += fmt::format("{} ({})", option.text, option.index);
      }
      return out;
    }
  };
  return std::visit(Visitor{}, value);
}

Result<void> validateRequired(const Value& value) {
  // A yes/no answer is never empty, even when it is "no".
  if (std::holds_alternative<bool>(value)) {
    return {};
  }
  // An option is judged by its text alone, so {"", 2} is rejected here although isZero calls it
  // non-zero.
  if (const auto* option = std::get_if<OptionAnswer>(&value)) {
    if (option->text.empty()) {
      return fail(kValueRequired);
    }
    return {};
  }
  if (isZero(value)) {
    return fail(kValueRequired);
  }
  return {};
}

Question::Question(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

Question& Question::Message(std::string message) {
  message_ = std::move(message);
  return *this;
}

Question& Question::Name(std::string name) {
  name_ = std::move(name);
  return *this;
}

Question& Question::Help(std::string help) {
  help_ = std::move(help);
  return *this;
}

Question& Question::Default(std::string text) {
  defaultText_ = std::move(text);
  return *this;
}

Question& Question::Default(bool yes) {
  defaultYes_ = yes;
  return *this;
}

Question& Question::Defaults(std::vector<std::string> texts) {
  defaultOptions_ = std::move(texts);
  return *this;
}

Question& Question::Options(std::vector<std::string> options) {
  options_ = std::move(options);
  return *this;
}

Question& Question::PageSize(int size) {
  pageSize_ = size;
  return *this;
}

// Appends, so validators run in the order of the calls and Required() takes its place among them.
Question& Question::Validate(Validator validator) {
  validators_.push_back(std::move(validator));
  return *this;
}

Question& Question::Required() {
  return Validate(validateRequired);
}

Question& Question::Transform(forms::Transform transform) {
  transform_ = std::move(transform);
  return *this;
}

Result<void> Question::validate(const Value& value) const {
  for (const auto& validator : validators_) {
    if (auto ok = validator(value); !ok) {
      return ok;
    }
  }
  return {};
}

Value Question::transform(const Value& value) const {
  // Calling an empty std::function throws, so a question without a transform must return early.
  if (!transform_) {
    return value;
  }
  return transform_(value);
}

Question Input(std::string message) {
  return Question(Kind::Input, std::move(message));
}
Question Password(std::string message) {
  return Question(Kind::Password, std::move(message));
}
Question Select(std::string message) {
  return Question(Kind::Select, std::move(message));
}
Question MultiSelect(std::string message) {
  return Question(Kind::MultiSelect, std::move(message));
}
Question Confirm(std::string message, bool defaultYes) {
  // Default returns a reference to the temporary, so the result is copied out before the temporary
  // dies.
  return Question(Kind::Confirm, std::move(message)).Default(defaultYes);
}
Question Multiline(std::string message) {
  return Question(Kind::Multiline, std::move(message));
}

// The match is exact and case-sensitive: "[none]" at 0 gives {"none", 0}, while "[None]" passes
// through unchanged.
OptionAnswer SelectOptionsTransformer(const std::string& text, int index) {
  if (text == "[none]") {
    return {"none", index};
  }
  if (text == "[custom]") {
    return {"custom", index};
  }
  return {text, index};
}

forms::Transform transformOption(std::function<OptionAnswer(const std::string&, int)> f) {
  return [f = std::move(f)](const Value& value) -> Value {
    const auto* option = std::get_if<OptionAnswer>(&value);
    // The pointer is null for texts, yes/no answers and lists, so f only ever sees a single
    // option.
    if (option == nullptr || isZero(value)) {
      return value;
    }
    return f(option->text, option->index);
  };
}

Question SelectWithOptionsTransform(std::string message) {
  return Select(std::move(message)).Transform(transformOption(SelectOptionsTransformer));
}

}  // namespace gorv::forms
