// The ordered fields of a form and the names to pass over when asking. Every
// concrete form derives from BaseForm and adds accessors for its answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "forms/field.hpp"
#include "util/result.hpp"

namespace gorv::forms {

class BaseForm {
 public:
  BaseForm() = default;
  explicit BaseForm(std::vector<forms::Field> fields) : fields(std::move(fields)) {}

  std::vector<forms::Field>& Fields() { return fields; }
  const std::vector<forms::Field>& Fields() const { return fields; }

  // The first field with exactly this name, or nullptr.
  forms::Field* Field(std::string_view name);
  const forms::Field* Field(std::string_view name) const;

  // Ask passes these fields over; they keep any answer set beforehand.
  template <class... Names>
  void Skip(const Names&... names) {
    (skippedFields.emplace_back(names), ...);
  }
  bool skipped(std::string_view name) const;

  // Asks every field that is not skipped, in order; stops at the first failure.
  // A field's rejected answer is reported on `io` (see Field::Ask).
  Result<void> Ask(IOStreams& io, const std::vector<AskOption>& options = {});
  // Asks the named field, skipped or not.
  Result<void> AskFor(IOStreams& io, std::string_view name);

  // Answers by field name: "", false or an empty list when the field is absent
  // or holds another kind of answer.
  std::string text(std::string_view name) const;
  bool flag(std::string_view name) const;
  std::vector<std::string> texts(std::string_view name) const;

 protected:
  std::vector<forms::Field> fields;
  std::vector<std::string> skippedFields;
};

// `current` unless it is empty, else `defaultValue`.
std::string currentOrDefaultValue(const std::string& current, const std::string& defaultValue);

}  // namespace gorv::forms
