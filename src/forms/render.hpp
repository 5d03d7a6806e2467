// The displays of every kind of question, as pure functions of the question's
// state, so the look is testable without a terminal.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "forms/question.hpp"

namespace gorv::forms {

struct IconSet {
  std::string question;
  std::string help;
  std::string error;
  std::string marked;
  std::string unmarked;
  std::string focus;
};

// The program's icons, coloured unless GORV_CLI_NO_COLORS is "1".
IconSet programIcons();
// The toolkit's own icons, for prompts asked outside the forms.
IconSet toolkitIcons();

inline constexpr const char* kHelpKey = "?";

// Everything a display depends on.
struct View {
  Kind kind = Kind::Input;
  std::string message;
  std::string help;
  bool helpShown = false;
  std::string defaultText;  // input and multiline
  bool defaultYes = false;  // confirm
  // Selections.
  std::vector<std::string> options;
  std::string filter;
  int focused = 0;  // position in the filtered list
  int pageSize = 10;
  std::set<int> checked;  // option positions (multi-select)
  // Typed text: the current line, and the finished lines of a multiline answer.
  std::string typed;
  std::vector<std::string> lines;
  // A rejected answer, shown above the question.
  std::string error;
  bool answered = false;
  std::string answer;  // what the answered display shows
};

// Positions of the options that match the filter (case-insensitive substring).
std::vector<int> filterOptions(const std::vector<std::string>& options, const std::string& filter);

// First entry of the page that shows `focused` among `count` entries.
int pageStart(int count, int pageSize, int focused);

// The whole display: error line, help line, question and, before answering, the
// typed text or the option page; without colour sequences when `colours` is
// off (the terminal shows none).
std::string render(const View& view, const IconSet& icons, bool colours = true);

// The error display.
std::string renderError(const std::string& text, const IconSet& icons);

}  // namespace gorv::forms
