// Questions answered with any keys on a terminal of any width: every prompt
// ends (the scripted keys run out) without a crash, a chosen option is one of
// the offered ones, and a password never reaches the screen.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "forms/prompt.hpp"
#include "forms/question.hpp"
#include "forms/terminal.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace gorv;
using fuzz::require;

const std::vector<std::string> kOptions = {"app",  "web", "[none]", "api-gateway",
                                           "docs", "lib", "tools",  "a very long repository name"};

bool validOption(const forms::OptionAnswer& answer) {
  return answer.index >= 0 && answer.index < static_cast<int>(kOptions.size()) &&
         kOptions[answer.index] == answer.text;
}

forms::Question questionFor(uint8_t kind) {
  switch (kind % 6) {
    case 0:
      return forms::Input("Title").Default("fix");
    case 1:
      return forms::Password("Password");
    case 2:
      return forms::Select("Repository ID").Options(kOptions);
    case 3:
      return forms::MultiSelect("Repositories").Options(kOptions).Defaults({"web"});
    case 4:
      return forms::Confirm("Do you want to continue?");
    default:
      return forms::Multiline("Description");
  }
}

// A typed password that could be told apart on the screen.
bool distinctive(const std::string& password) {
  return password.size() >= 4 && fuzz::alnumText(password) &&
         std::string_view("Password").find(password) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  forms::Question question = questionFor(data[0]);
  forms::AskOptions options;
  options.pageSize = 1 + data[1] % 9;
  options.keepFilter = data[1] & 0x80;
  int columns = data[2] % 4 == 0 ? 0 : 1 + data[2] % 120;
  forms::FakeTerminal terminal(std::string(reinterpret_cast<const char*>(data) + 3, size - 3), true,
                               columns);

  Result<forms::Prompted> prompted = forms::runPrompt(terminal, question, options);
  // Answered, stopped with Ctrl-C or out of keys: the terminal is itself again.
  require(!terminal.raw(), "the prompt restores the terminal");
  if (!prompted) {
    return 0;
  }
  const forms::Value& picked = prompted->picked;
  if (question.kind() == forms::Kind::Select) {
    auto* option = std::get_if<forms::OptionAnswer>(&picked);
    require(option != nullptr && validOption(*option), "a select answers an offered option");
  }
  if (question.kind() == forms::Kind::MultiSelect) {
    auto* chosen = std::get_if<std::vector<forms::OptionAnswer>>(&picked);
    require(chosen != nullptr, "a multi-select answers a list");
    std::set<int> seen;
    for (const auto& option : *chosen) {
      require(validOption(option), "a multi-select answers offered options");
      require(seen.insert(option.index).second, "a multi-select answers each option once");
    }
  }
  if (question.kind() == forms::Kind::Password) {
    auto* password = std::get_if<std::string>(&picked);
    require(password != nullptr, "a password answers a text");
    if (distinctive(*password)) {
      require(terminal.output().find(*password) == std::string::npos,
              "a password never reaches the screen");
    }
  }
  return 0;
}
