// Asks one form field built from the command line and prints what it holds:
//   form_driver <kind> <message> [option ...] [flags]
// kinds: input, password, select, multiselect, confirm, multiline
// flags: --custom (adds an input custom question), --transform (the select
// options transform), --required, --default TEXT (confirm: yes or no),
// --help TEXT, --page-size N, --check TEXT (pre-checked, repeatable), --twice.
// Prints "answer: <value>" and exits 0, or "failed: <error>" and exits 1.
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "forms/form.hpp"
#include "shell/io_streams.hpp"

namespace {

using namespace gorv;

int usage() {
  std::fputs("usage: form_driver <kind> <message> [option ...] [flags]\n", stderr);
  return 2;
}

int drive(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    return usage();
  }
  static const std::map<std::string, forms::Kind> kinds = {
      {"input", forms::Kind::Input},     {"password", forms::Kind::Password},
      {"select", forms::Kind::Select},   {"multiselect", forms::Kind::MultiSelect},
      {"confirm", forms::Kind::Confirm}, {"multiline", forms::Kind::Multiline},
  };
  auto kind = kinds.find(args[0]);
  if (kind == kinds.end()) {
    return usage();
  }
  forms::Question question(kind->second, args[1]);
  std::vector<std::string> options;
  std::vector<std::string> checked;
  bool custom = false;
  bool twice = false;
  std::string defaultText;
  bool hasDefault = false;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool hasValue = i + 1 < args.size();
    if (arg == "--custom") {
      custom = true;
    } else if (arg == "--twice") {
      twice = true;
    } else if (arg == "--transform") {
      question.Transform(forms::transformOption(forms::SelectOptionsTransformer));
    } else if (arg == "--required") {
      question.Required();
    } else if (arg == "--default" && hasValue) {
      defaultText = args[++i];
      hasDefault = true;
    } else if (arg == "--help" && hasValue) {
      question.Help(args[++i]);
    } else if (arg == "--page-size" && hasValue) {
      question.PageSize(std::stoi(args[++i]));
    } else if (arg == "--check" && hasValue) {
      checked.push_back(args[++i]);
    } else if (arg.rfind("--", 0) == 0) {
      return usage();
    } else {
      options.push_back(arg);
    }
  }
  std::optional<forms::Question> customQuestion;
  if (custom) {
    customQuestion = forms::Input(args[1]).Required();
  }
  forms::BaseForm form({forms::NewField("value", question, customQuestion)});
  auto* field = form.Field("value");
  if (kind->second == forms::Kind::Confirm) {
    field->Question.Default(defaultText == "yes");
  } else if (kind->second == forms::Kind::Select) {
    field->SetSelectOptions(options);
    if (hasDefault) {
      field->SetSelectDefault(defaultText);
    }
  } else if (kind->second == forms::Kind::MultiSelect) {
    field->SetMultiSelectOptions(options);
    field->SetMultiSelectDefault(checked);
  } else if (hasDefault) {
    field->SetInputDefault(defaultText);
  }
  auto io = IOStreams::System();
  for (int round = 0; round < (twice ? 2 : 1); ++round) {
    if (auto asked = form.Ask(*io); !asked) {
      // Ctrl-C: the question ended its line; the status says the rest.
      if (asked.error().is(ErrorKind::Interrupted)) {
        return 130;
      }
      fmt::print("failed: {}\n", asked.error().message);
      return 1;
    }
  }
  std::string shown = forms::describe(field->Answer.Value);
  std::string oneLine;
  for (char c : shown) {
    oneLine += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  fmt::print("answer: {}\n", oneLine);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return drive(std::vector<std::string>(argv + 1, argv + argc));
}
