/*
 * Builds the complete text of a question's display from a View, keeping no state between calls. A
 * View is first copied with its texts made printable, then one renderer per kind lays it out,
 * adding icons and styles, and with colours off the colour sequences are taken out of the finished
 * text. Both selection renderers narrow the options with filterOptions and cut out a page with
 * pageStart, so a row number, a filtered position and an option position are three different
 * things here.
 */
#include "forms/render.hpp"

#include <algorithm>

#include "shell/color.hpp"
#include "shell/icons.hpp"
#include "util/ansi.hpp"
#include "util/strings.hpp"

namespace gorv::forms {

namespace {

std::string cyan(std::string_view text) {
  return color::sgr("36", text);
}
std::string white(std::string_view text) {
  return color::sgr("37", text);
}
std::string bright(std::string_view text) {
  return color::sgr("1;99", text);
}

std::string helpHint() {
  std::string hint = "[";
  hint += kHelpKey;
  hint += " for help]";
  return cyan(hint) + " ";
}

// Once help is shown, head prints its text and the hint for the key disappears.
bool helpPending(const View& view) {
  return !view.help.empty() && !view.helpShown;
}

// The help line when help is being shown, then the question icon and the message.
std::string head(const View& view, const IconSet& icons) {
  std::string out;
  if (view.helpShown && !view.help.empty()) {
    out += icons.help + " " + view.help + "\n";
  }
  out += icons.question + " " + bright(view.message);
  return out;
}

// Before answering, the typed text comes last with no line break after it, so the end of the frame
// is where typing goes on. The answered form ends its line instead.
std::string renderInput(const View& view, const IconSet& icons) {
  std::string out = head(view, icons) + " ";
  if (view.answered) {
    return out + cyan(view.answer) + "\n";
  }
  if (helpPending(view)) {
    out += helpHint();
  }
  // The capital letter marks the answer that defaultYes stands for.
  if (view.kind == Kind::Confirm) {
    out += white(view.defaultYes ? "(Y/n) " : "(y/N) ");
  } else if (!view.defaultText.empty()) {
    out += white("(" + view.defaultText + ") ");
  }
  return out + view.typed;
}

// Neither the typed text nor the answer is put in the output, so not even the length of a password
// shows.
std::string renderPassword(const View& view, const IconSet& icons) {
  std::string out = head(view, icons) + " ";
  if (view.answered) {
    return out + "\n";
  }
  if (helpPending(view)) {
    out += helpHint();
  }
  return out;
}

std::string renderMultiline(const View& view, const IconSet& icons) {
  std::string out = head(view, icons) + " ";
  if (view.answered) {
    out += "\n" + cyan(view.answer);
    // The break after the question is already there, so an empty answer adds no second one and
    // both forms end at the start of a line.
    if (!view.answer.empty()) {
      out += "\n";
    }
    return out;
  }
  if (!view.defaultText.empty()) {
    out += white("(" + view.defaultText + ") ");
  }
  out += cyan("[Enter 2 empty lines to finish]") + "\n";
  for (const auto& line : view.lines) {
    out += line + "\n";
  }
  return out + view.typed;
}

std::string filterLine(const View& view, std::string_view hint) {
  std::string out = "  ";
  if (!view.filter.empty()) {
    out += "Filter:" + cyan(view.filter);
  } else {
    out += hint;
  }
  return out;
}

// Does not use head: help stands below the hint whatever helpShown says, and gives way with the
// hint once a filter is typed.
std::string renderSelect(const View& view, const IconSet& icons) {
  std::string out = icons.question + " " + bright(view.message);
  if (view.answered) {
    return out + " " + cyan(view.answer) + "\n";
  }
  std::string hint = "Use arrows to move, type to filter, enter to confirm.";
  if (!view.help.empty()) {
    hint += "\n  " + view.help;
  }
  out += "\n" + filterLine(view, hint) + "\n";
  auto visible = filterOptions(view.options, view.filter);
  int count = static_cast<int>(visible.size());
  int start = pageStart(count, view.pageSize, view.focused);
  // Uses the same minimum of one row as pageStart, so a page size of 0 still shows the focused
  // entry.
  int end = std::min(count, start + std::max(1, view.pageSize));
  for (int i = start; i < end; ++i) {
    // focused counts within the filtered list, and visible turns that position into one in
    // options.
    out += (i == view.focused ? icons.focus + " " : std::string("  ")) +
           view.options[static_cast<size_t>(visible[static_cast<size_t>(i)])] + "\n";
  }
  return out;
}

std::string renderMultiSelect(const View& view, const IconSet& icons) {
  std::string out = head(view, icons);
  if (view.answered) {
    return out + "\n";
  }
  // Counts all options, not just those that pass the filter.
  out += " (total: " + cyan(std::to_string(view.options.size())) + " items)\n";
  std::string hint = "Use arrows to move, type to filter, space to select, enter to confirm.";
  if (helpPending(view)) {
    hint += ", ";
    hint += kHelpKey;
    hint += " for more help";
  }
  out += filterLine(view, hint) + "\n";
  auto visible = filterOptions(view.options, view.filter);
  int count = static_cast<int>(visible.size());
  int start = pageStart(count, view.pageSize, view.focused);
  int end = std::min(count, start + std::max(1, view.pageSize));
  for (int i = start; i < end; ++i) {
    // Check marks are looked up by option position, so they stay with their entries as the filter
    // changes. With apple, pear, plum and the filter "pl", visible is {0, 2} and the second row
    // looks up 2.
    int option = visible[static_cast<size_t>(i)];
    out += (i == view.focused ? icons.focus : std::string(" ")) + " " +
           (view.checked.count(option) != 0 ? icons.marked : icons.unmarked) + "  " +
           view.options[static_cast<size_t>(option)] + "\n";
  }
  return out;
}

}  // namespace

IconSet programIcons() {
  // The values are positional and must follow the field order of IconSet: question, help, error,
  // marked, unmarked, focus.
  return IconSet{
      color::HB(icons::Question),
      color::H(icons::Question),
      color::RB(icons::Error),
      "[" + color::GB(icons::Success) + "]",
      "[ ]",
      color::HB(icons::Focus),
  };
}

IconSet toolkitIcons() {
  return IconSet{
      color::sgr("1;32", "?"),
      color::sgr("36", "?"),
      color::sgr("1;31", "X"),
      color::sgr("1;32", "[x]"),
      "[ ]",
      color::sgr("1;36", ">"),
  };
}

std::vector<int> filterOptions(const std::vector<std::string>& options, const std::string& filter) {
  std::vector<int> visible;
  std::string needle = util::toLower(filter);
  for (size_t i = 0; i < options.size(); ++i) {
    if (needle.empty() || util::toLower(options[i]).find(needle) != std::string::npos) {
      visible.push_back(static_cast<int>(i));
    }
  }
  return visible;
}

int pageStart(int count, int pageSize, int focused) {
  pageSize = std::max(1, pageSize);
  // Also covers an empty list, and guarantees that the upper bound of the clamp below is above 0,
  // as std::clamp needs bounds in order.
  if (count <= pageSize) {
    return 0;
  }
  // The focused entry sits in the middle of the page, except near either end.
  int start = focused - pageSize / 2;
  // With 20 entries and a page of 7, focus 10 starts at 7, focus 1 gives -2 and is raised to 0,
  // and focus 19 gives 16 and is lowered to 13, so the last page stays full.
  return std::clamp(start, 0, count - pageSize);
}

std::string renderError(const std::string& text, const IconSet& icons) {
  return icons.error + " " + text + "\n";
}

namespace {

// Options, defaults and answers may come from a server or a manifest: none of
// their control characters reaches the terminal. Colour sequences stay while
// colours are on, as on every other output (option texts carry coloured
// states), and go while they are off; they cannot move the cursor, clear or
// retitle the terminal. A message is the
// program's own text and keeps its line breaks; whoever puts outside text into
// one makes that part printable.
View printableView(const View& view, bool colours) {
  View safe = view;
  auto oneLine = [colours](const std::string& text) {
    return util::printableOn(text, {}, colours);
  };
  safe.message = util::printableOn(view.message, {.lineEnds = true}, colours);
  safe.help = oneLine(view.help);
  safe.defaultText =
      util::printableOn(view.defaultText, {.lineEnds = view.kind == Kind::Multiline}, colours);
  // Each entry is rewritten in place, so the positions in checked still point at the same options.
  for (auto& option : safe.options) {
    option = oneLine(option);
  }
  safe.filter = oneLine(view.filter);
  safe.typed = oneLine(view.typed);
  for (auto& line : safe.lines) {
    line = oneLine(line);
  }
  safe.error = oneLine(view.error);
  safe.answer = util::printableOn(view.answer, {.lineEnds = view.kind == Kind::Multiline}, colours);
  return safe;
}

std::string renderView(const View& view, const IconSet& icons) {
  std::string out;
  // An error left from an earlier attempt is dropped once the question is answered.
  if (!view.answered && !view.error.empty()) {
    out += renderError(view.error, icons);
  }
  switch (view.kind) {
    case Kind::Input:
    case Kind::Confirm:
      return out + renderInput(view, icons);
    case Kind::Password:
      return out + renderPassword(view, icons);
    case Kind::Multiline:
      return out + renderMultiline(view, icons);
    case Kind::Select:
      return out + renderSelect(view, icons);
    case Kind::MultiSelect:
      return out + renderMultiSelect(view, icons);
  }
  return out;
}

}  // namespace

std::string render(const View& original, const IconSet& icons, bool colours) {
  // Cleaning has to come before layout, because the frame's own line breaks and styles must not
  // pass through it. Icons come from the caller uncleaned, and their colours go with the rest when
  // colours are off.
  std::string out = renderView(printableView(original, colours), icons);
  // The display's own styles are added after printableView.
  return colours ? out : util::removeColours(out);
}

}  // namespace gorv::forms
