/*
 * Finds a form's fields by name and runs their questions in order. Asking stores each answer in
 * its own field, and text(), flag() and texts() read it from there by name afterwards. Skipped
 * names matter to Ask() alone: AskFor() and the reads ignore them.
 */
#include "forms/base.hpp"

#include <algorithm>

#include "shell/io_streams.hpp"
#include "shell/logger.hpp"

namespace gorv::forms {

forms::Field* BaseForm::Field(std::string_view name) {
  for (auto& field : fields) {
    if (field.Name == name) {
      // Points into `fields`, so it must not be kept while that vector grows.
      return &field;
    }
  }
  return nullptr;
}

const forms::Field* BaseForm::Field(std::string_view name) const {
  // The other overload only searches, and the pointer becomes const again on return.
  return const_cast<BaseForm*>(this)->Field(name);
}

bool BaseForm::skipped(std::string_view name) const {
  return std::find(skippedFields.begin(), skippedFields.end(), name) != skippedFields.end();
}

Result<void> BaseForm::Ask(IOStreams& io, const std::vector<AskOption>& options) {
  for (auto& field : fields) {
    if (skipped(field.Name)) {
      continue;
    }
    // Fields answered before the failure keep their answers; later ones are not asked.
    if (auto asked = field.Ask(io, options); !asked) {
      return asked;
    }
  }
  return {};
}

Result<void> BaseForm::AskFor(IOStreams& io, std::string_view name) {
  auto* field = Field(name);
  if (field == nullptr) {
    // Logged here because no Field::Ask() runs that could log it.
    auto error = Error{fmt::format("the form has no field \"{}\"", name)};
    logger::Error(error.message);
    return fail(error);
  }
  return field->Ask(io);
}

std::string BaseForm::text(std::string_view name) const {
  const auto* field = Field(name);
  return field != nullptr ? field->Answer.String() : "";
}

bool BaseForm::flag(std::string_view name) const {
  const auto* field = Field(name);
  return field != nullptr && field->Answer.Bool();
}

std::vector<std::string> BaseForm::texts(std::string_view name) const {
  const auto* field = Field(name);
  return field != nullptr ? field->Answer.Texts() : std::vector<std::string>{};
}

std::string currentOrDefaultValue(const std::string& current, const std::string& defaultValue) {
  return current.empty() ? defaultValue : current;
}

}  // namespace gorv::forms
