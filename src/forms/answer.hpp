// The holder of one field's answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "forms/question.hpp"

namespace gorv::forms {

class Answer {
 public:
  // Empty until the field is answered or pre-set.
  forms::Value Value;

  void Set(forms::Value value) { Value = std::move(value); }
  void clear() { Value = std::monostate{}; }
  bool empty() const { return isZero(Value); }

  // The stored text, or "" when the answer is not a text.
  std::string String() const;
  // The stored yes/no, false when the answer is not one.
  bool Bool() const;
  // The chosen options of a multi-select, empty when the answer is not a list.
  std::vector<OptionAnswer> List() const;
  // The texts of the chosen options of a multi-select.
  std::vector<std::string> Texts() const;

  // How the prompt stores an answer: one chosen option as its text, anything
  // else as it is.
  void WriteAnswer(std::string_view name, forms::Value value);
};

}  // namespace gorv::forms
