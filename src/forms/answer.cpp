/*
 * Typed reads of one stored variant value, plus the write a prompt uses. A read of another kind
 * than the one stored gives an empty value instead of failing, so forms can read an answer that
 * was never given.
 */
#include "forms/answer.hpp"

namespace gorv::forms {

std::string Answer::String() const {
  if (const auto* text = std::get_if<std::string>(&Value)) {
    return *text;
  }
  return "";
}

bool Answer::Bool() const {
  if (const bool* yes = std::get_if<bool>(&Value)) {
    return *yes;
  }
  return false;
}

std::vector<OptionAnswer> Answer::List() const {
  if (const auto* list = std::get_if<std::vector<OptionAnswer>>(&Value)) {
    return *list;
  }
  return {};
}

std::vector<std::string> Answer::Texts() const {
  std::vector<std::string> texts;
  for (const auto& option : List()) {
    texts.push_back(option.text);
  }
  return texts;
}

void Answer::WriteAnswer(std::string_view /*name*/, forms::Value value) {
  // The option's index is dropped here; only its text stays for String() to read.
  if (auto* option = std::get_if<OptionAnswer>(&value)) {
    Value = std::move(option->text);
    return;
  }
  Value = std::move(value);
}

}  // namespace gorv::forms
