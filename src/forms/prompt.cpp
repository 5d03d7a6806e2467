/*
 * Shows one question on a raw terminal and edits its answer key by key. runPrompt() enters raw
 * mode, pauses a step timer and starts Prompt::run(), which loops: draw the view, read a key, let
 * the text or selection handler change the state, and validate once a handler yields a value.
 * Screen erases its previous frame before each new one, so it must know on which row it left the
 * cursor; endPosition() therefore follows the terminal's own wrapping. Other output between two
 * draws would upset that count.
 */
#include "forms/prompt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "forms/keys.hpp"
#include "shell/step_timer.hpp"
#include "util/ansi.hpp"
#include "util/strings.hpp"

namespace gorv::forms {

namespace {

// UTF-8 bytes after the first have the form 10xxxxxx; cursor steps and deletions use this to keep
// characters whole.
bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Removes the last character (not byte) of a UTF-8 text.
void popCharacter(std::string& text) {
  // For "aé" (61 c3 a9) the loop drops a9 and the step after it the lead byte c3, which leaves
  // "a".
  while (!text.empty() && isContinuation(text.back())) {
    text.pop_back();
  }
  if (!text.empty()) {
    text.pop_back();
  }
}

// Counted from zero, relative to the first cell of the frame and not of the screen.
struct Position {
  int row = 0;
  int col = 0;
};

// Where the cursor ends after writing `text` from the top left corner. A full
// row leaves the cursor on it until the next character arrives.
Position endPosition(std::string_view text, int width) {
  // Colour sequences take up no cell and must not count.
  std::string plain = util::removeAnsi(text);
  Position at;
  for (char c : plain) {
    if (c == '\n') {
      ++at.row;
      at.col = 0;
      continue;
    }
    // A character counts as one cell, at its lead byte.
    if (isContinuation(c)) {
      continue;
    }
    // With width 4, "abcd" ends at row 0, column 4, and "abcde" at row 1, column 1. A width of 0
    // turns wrapping off.
    if (width > 0 && at.col == width) {
      ++at.row;
      at.col = 0;
    }
    ++at.col;
  }
  return at;
}

// One line of typed text with a cursor at a character boundary.
class LineEditor {
 public:
  const std::string& text() const { return text_; }
  // Counted from the end because the typed text closes the frame; Screen::draw() steps the cursor
  // back by this much.
  size_t bytesAfterCursor() const { return text_.size() - pos_; }
  bool empty() const { return text_.empty(); }

  void insert(const std::string& s) {
    text_.insert(pos_, s);
    pos_ += s.size();
  }
  void backspace() {
    if (pos_ == 0) {
      return;
    }
    // Goes back to the lead byte: after a two-byte "é" at the start, pos_ is 2, start moves from 1
    // to 0 and both bytes go.
    size_t start = pos_ - 1;
    while (start > 0 && isContinuation(text_[start])) {
      --start;
    }
    text_.erase(start, pos_ - start);
    pos_ = start;
  }
  void del() {
    if (pos_ == text_.size()) {
      return;
    }
    size_t end = pos_ + 1;
    while (end < text_.size() && isContinuation(text_[end])) {
      ++end;
    }
    text_.erase(pos_, end - pos_);
  }
  void left() {
    while (pos_ > 0) {
      --pos_;
      if (!isContinuation(text_[pos_])) {
        break;
      }
    }
  }
  void right() {
    // A single byte step could stop inside a character, where the next insert would split it.
    while (pos_ < text_.size()) {
      ++pos_;
      if (pos_ == text_.size() || !isContinuation(text_[pos_])) {
        break;
      }
    }
  }
  void home() { pos_ = 0; }
  void end() { pos_ = text_.size(); }
  void clear() {
    text_.clear();
    pos_ = 0;
  }

 private:
  std::string text_;
  // A byte offset from 0 to text_.size(), at the start of a character or the end. insert() keeps
  // it so because readKey() delivers whole characters.
  size_t pos_ = 0;
};

class Prompt {
 public:
  // The terminal and the question are held by reference and must outlive the prompt.
  Prompt(Terminal& terminal, const Question& question, const AskOptions& options)
      : terminal_(terminal),
        question_(question),
        icons_(options.icons),
        keepFilter_(options.keepFilter),
        screen_(terminal) {
    view_.kind = question.kind();
    view_.message = question.message();
    view_.help = question.help();
    view_.defaultText = question.defaultText();
    view_.defaultYes = question.defaultYes();
    view_.options = question.options();
    // The question's own page size goes before the caller's. The floor of 1 below keeps PageUp and
    // PageDown moving.
    view_.pageSize = question.pageSize() > 0 ? question.pageSize() : options.pageSize;
    if (view_.pageSize <= 0) {
      view_.pageSize = 1;
    }
    const auto& opts = view_.options;
    if (view_.kind == Kind::Select && !question.defaultText().empty()) {
      // A default that is not among the options leaves the focus where the view starts.
      auto found = std::find(opts.begin(), opts.end(), question.defaultText());
      if (found != opts.end()) {
        view_.focused = static_cast<int>(found - opts.begin());
      }
    }
    if (view_.kind == Kind::MultiSelect) {
      for (size_t i = 0; i < opts.size(); ++i) {
        // Compared by text, so two options with the same text are both checked.
        if (util::contains(question.defaultOptions(), opts[i])) {
          view_.checked.insert(static_cast<int>(i));
        }
      }
    }
  }

  Result<Prompted> run() {
    for (;;) {
      draw();
      auto key = readKey(terminal_);
      if (!key) {
        return tl::unexpected(key.error());
      }
      if (key->kind == KeyKind::Interrupt) {
        // The shell's next prompt must not land on the question's line.
        screen_.endLine();
        // The RawMode guard calls leaveRaw() once more afterwards, so that call must bear
        // repeating.
        terminal_.leaveRaw();
        return fail(interruptedError());
      }
      std::optional<Value> picked;
      switch (view_.kind) {
        case Kind::Select:
        case Kind::MultiSelect:
          picked = onSelectionKey(*key);
          break;
        default:
          picked = onTextKey(*key);
          break;
      }
      // The key only changed the state; the next round draws it.
      if (!picked) {
        continue;
      }
      // The validator sees the pick before its transform. After a rejection typed text starts
      // again empty, as submitText() cleared it, while a selection keeps its focus and checks.
      if (auto valid = question_.validate(*picked); !valid) {
        view_.error = valid.error().message;
        continue;
      }
      Value answer = question_.transform(*picked);
      // Set before the last draw, so that frame shows the answer and leaves the cursor at its end.
      view_.answered = true;
      view_.answer = answerDisplay(answer);
      draw();
      // Both values go back: Field::Ask() needs the untransformed pick to recognise its custom
      // entry.
      return Prompted{std::move(*picked), std::move(answer)};
    }
  }

 private:
  void draw() {
    bool editing = !view_.answered && view_.kind != Kind::Password && view_.kind != Kind::Select &&
                   view_.kind != Kind::MultiSelect;
    // The typed password is never put into the view, so no frame can show it.
    if (view_.kind != Kind::Password) {
      view_.typed = line_.text();
    }
    screen_.draw(render(view_, icons_, terminal_.colours()), editing ? line_.bytesAfterCursor() : 0);
  }

  bool helpKey(const Key& key) const {
    // Once help is shown, the same character is ordinary input.
    return key.kind == KeyKind::Char && key.text == kHelpKey && !view_.help.empty() &&
           !view_.helpShown;
  }

  std::optional<Value> onTextKey(const Key& key) {
    bool password = view_.kind == Kind::Password;
    switch (key.kind) {
      case KeyKind::Char:
        // Only on an empty line, so that the help character can still be typed within an answer.
        if (helpKey(key) && line_.empty()) {
          view_.helpShown = true;
        } else {
          line_.insert(key.text);
        }
        return std::nullopt;
      case KeyKind::Backspace:
        line_.backspace();
        return std::nullopt;
      case KeyKind::ClearLine:
        line_.clear();
        return std::nullopt;
      case KeyKind::Delete:
      case KeyKind::Left:
      case KeyKind::Right:
      case KeyKind::Home:
      case KeyKind::End:
        // The hidden text of a password is only ever edited at its end.
        if (!password) {
          moveOrDelete(key.kind);
        }
        return std::nullopt;
      case KeyKind::Enter:
        return submitText();
      default:
        return std::nullopt;
    }
  }

  void moveOrDelete(KeyKind kind) {
    switch (kind) {
      case KeyKind::Delete:
        line_.del();
        break;
      case KeyKind::Left:
        line_.left();
        break;
      case KeyKind::Right:
        line_.right();
        break;
      case KeyKind::Home:
        line_.home();
        break;
      case KeyKind::End:
        line_.end();
        break;
      default:
        break;
    }
  }

  // Gives a value to validate, or nothing when the prompt goes on. The line is cleared in every
  // case, since a further round starts with a fresh one.
  std::optional<Value> submitText() {
    std::string text = line_.text();
    switch (view_.kind) {
      case Kind::Confirm: {
        std::string word = util::toLower(util::trim(text));
        line_.clear();
        if (word.empty()) {
          return Value(view_.defaultYes);
        }
        if (word == "y" || word == "yes") {
          return Value(true);
        }
        if (word == "n" || word == "no") {
          return Value(false);
        }
        view_.error = "Please answer yes or no.";
        return std::nullopt;
      }
      case Kind::Multiline: {
        line_.clear();
        // Two empty lines in a row end the text: the first is stored, the second finds it. A
        // single one can thus separate paragraphs, and an untouched prompt needs Enter twice to
        // take the default.
        if (text.empty() && !view_.lines.empty() && view_.lines.back().empty()) {
          return Value(finishMultiline());
        }
        view_.lines.push_back(text);
        return std::nullopt;
      }
      default:
        line_.clear();
        // The default passes through the validator like typed text.
        if (text.empty()) {
          return Value(view_.defaultText);
        }
        return Value(text);
    }
  }

  // The typed lines without the empty lines that end them (or open them).
  std::string finishMultiline() {
    auto& lines = view_.lines;
    auto first = std::find_if(lines.begin(), lines.end(), [](auto& l) { return !l.empty(); });
    auto last = std::find_if(lines.rbegin(), lines.rend(), [](auto& l) { return !l.empty(); });
    std::vector<std::string> kept;
    // Typed as blank, a, blank, b, blank, the lines from a to b are kept with the blank between
    // them. last.base() lies one past the last filled line, so the range exists only if there is a
    // filled line at all.
    if (first != lines.end()) {
      kept.assign(first, last.base());
    }
    // A rejected text is typed again from the start.
    lines.clear();
    if (kept.empty()) {
      return view_.defaultText;
    }
    return util::join(kept, "\n");
  }

  std::optional<Value> onSelectionKey(const Key& key) {
    bool multi = view_.kind == Kind::MultiSelect;
    // Holds positions in the full option list. `focused` counts within this shorter list,
    // `checked` holds full positions: if {1, 4} are visible, focus 1 means option 4, and checks
    // survive a change of filter.
    auto visible = filterOptions(view_.options, view_.filter);
    int count = static_cast<int>(visible.size());
    switch (key.kind) {
      case KeyKind::Up:
        if (count > 0) {
          // Adding count keeps the sum from going negative: from 0 of 3, (0 + 3 - 1) % 3 is 2, the
          // last entry.
          view_.focused = (view_.focused + count - 1) % count;
        }
        return std::nullopt;
      case KeyKind::Down:
        if (count > 0) {
          view_.focused = (view_.focused + 1) % count;
        }
        return std::nullopt;
      case KeyKind::PageUp:
        view_.focused = std::max(0, view_.focused - view_.pageSize);
        return std::nullopt;
      case KeyKind::PageDown:
        // Stops at the last entry instead of wrapping. The outer max covers an empty view, where
        // count - 1 is -1.
        view_.focused = std::max(0, std::min(count - 1, view_.focused + view_.pageSize));
        return std::nullopt;
      case KeyKind::Home:
        view_.focused = 0;
        return std::nullopt;
      case KeyKind::End:
        view_.focused = std::max(0, count - 1);
        return std::nullopt;
      case KeyKind::Backspace:
        popCharacter(view_.filter);
        // The visible entries change with the filter, so the old focus would mean another entry or
        // none.
        view_.focused = 0;
        return std::nullopt;
      case KeyKind::ClearLine:
        view_.filter.clear();
        view_.focused = 0;
        return std::nullopt;
      case KeyKind::Right:
      case KeyKind::Left:
        // Check or uncheck every entry in view at once.
        if (multi) {
          // Entries the filter hides keep their state.
          for (int option : visible) {
            if (key.kind == KeyKind::Right) {
              view_.checked.insert(option);
            } else {
              view_.checked.erase(option);
            }
          }
        }
        return std::nullopt;
      case KeyKind::Char:
        // A space therefore cannot be part of a multi-select's filter, only of a single
        // selection's.
        if (multi && key.text == " ") {
          toggle(visible);
        } else if (helpKey(key)) {
          view_.helpShown = true;
        } else {
          view_.filter += key.text;
          view_.focused = 0;
        }
        return std::nullopt;
      case KeyKind::Enter:
        if (multi) {
          std::vector<OptionAnswer> chosen;
          // Checked entries count even while the filter hides them; with none checked the list is
          // empty.
          for (int option : view_.checked) {
            chosen.push_back({view_.options[static_cast<size_t>(option)], option});
          }
          return Value(std::move(chosen));
        }
        // No entry matches the filter, so Enter picks nothing and the prompt goes on.
        if (count == 0) {
          return std::nullopt;
        }
        {
          // Translates the place in view to the place in the full list, the index Field::Ask()
          // looks up in its choices.
          int option = visible[static_cast<size_t>(std::clamp(view_.focused, 0, count - 1))];
          return Value(OptionAnswer{view_.options[static_cast<size_t>(option)], option});
        }
      default:
        return std::nullopt;
    }
  }

  void toggle(const std::vector<int>& visible) {
    if (visible.empty()) {
      return;
    }
    int option =
        visible[static_cast<size_t>(std::clamp(view_.focused, 0, int(visible.size()) - 1))];
    if (view_.checked.count(option) != 0) {
      view_.checked.erase(option);
    } else {
      view_.checked.insert(option);
    }
    if (!keepFilter_ && !view_.filter.empty()) {
      // Without the filter the focus stays on the entry just toggled.
      view_.filter.clear();
      // A full-list position fits here because the view holds all options again.
      view_.focused = option;
    }
  }

  std::string answerDisplay(const Value& answer) const {
    switch (view_.kind) {
      case Kind::Password:
      case Kind::MultiSelect:
        // The answered frame gets no text for a password, not even its length.
        return "";
      case Kind::Confirm:
        if (const bool* yes = std::get_if<bool>(&answer)) {
          return *yes ? "Yes" : "No";
        }
        // A transform may have changed the kind of the value, so it need not be a bool any more.
        return describe(answer);
      case Kind::Select:
        if (const auto* option = std::get_if<OptionAnswer>(&answer)) {
          return option->text;
        }
        return describe(answer);
      default:
        return describe(answer);
    }
  }

  Terminal& terminal_;
  const Question& question_;
  IconSet icons_;
  bool keepFilter_;
  Screen screen_;
  View view_;
  LineEditor line_;
};

// Leaves raw mode on every way out of a prompt.
class RawMode {
 public:
  explicit RawMode(Terminal& terminal) : terminal_(terminal) {}
  ~RawMode() { terminal_.leaveRaw(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  Terminal& terminal_;
};

}  // namespace

AskOption WithIcons(IconSet icons) {
  return [icons = std::move(icons)](AskOptions& options) { options.icons = icons; };
}

AskOption WithPageSize(int size) {
  return [size](AskOptions& options) { options.pageSize = size; };
}

AskOption WithKeepFilter(bool keep) {
  return [keep](AskOptions& options) { options.keepFilter = keep; };
}

// A later option overrides an earlier one: page sizes 5 and then 10 resolve to 10.
AskOptions resolveAskOptions(const std::vector<AskOption>& options) {
  AskOptions resolved;
  for (const auto& option : options) {
    option(resolved);
  }
  return resolved;
}

Result<Prompted> runPrompt(Terminal& terminal, const Question& question,
                           const AskOptions& options) {
  // Checked first, so without a terminal nothing is drawn and no mode is changed.
  if (!terminal.isTerminal()) {
    return fail(kNoTerminal);
  }
  if (auto raw = terminal.enterRaw(); !raw) {
    return tl::unexpected(raw.error());
  }
  // Created only once raw mode is on. Locals go in reverse order, so raw mode ends after the
  // prompt and the timer's pause are gone.
  RawMode restore(terminal);
  // A line running under the output of the same screen (a step's time) must
  // not be drawn over the question.
  std::optional<StepTimerPause> pause;
  // Null when the terminal shares no streams; nothing is paused then.
  if (IOStreams* screen = terminal.sharedStreams()) {
    pause.emplace(*screen);
  }
  Prompt prompt(terminal, question, options);
  return prompt.run();
}

Result<Value> askOne(const Question& question, const std::vector<AskOption>& options) {
  // Only the given options apply here, not a field's defaults, and the pick before the transform
  // is dropped.
  auto prompted = runPrompt(terminal(), question, resolveAskOptions(options));
  if (!prompted) {
    return tl::unexpected(prompted.error());
  }
  return std::move(prompted->answer);
}

void Screen::endLine() {
  if (!drawn_) {
    return;
  }
  // With the cursor within the typed text, a newline would land in the middle of a wrapped frame,
  // so the frame is redrawn with the cursor at its end.
  if (cursorInside_) {
    // Passes a copy, as draw() assigns to lastFrame_ from the view it is given.
    draw(std::string(lastFrame_));
  }
  if (lastFrame_.empty() || lastFrame_.back() != '\n') {
    terminal_.write("\n");
  }
}

void Screen::draw(std::string_view frame, size_t cursorBack) {
  std::string out;
  if (drawn_) {
    // Returns to the frame's first cell and erases from there down. Terminals take a count of 0 as
    // 1, so moves by zero are left out here and below.
    out += "\r";
    if (cursorRow_ > 0) {
      out += fmt::format("\x1b[{}A", cursorRow_);
    }
    out += "\x1b[J";
  }
  out += frame;
  int width = terminal_.width();
  Position end = endPosition(frame, width);
  cursorRow_ = end.row;
  if (cursorBack > 0 && cursorBack <= frame.size()) {
    // Measures the part before the cursor: for "? Name: bob" and 2 bytes back that is "? Name: b",
    // column 9.
    Position at = endPosition(frame.substr(0, frame.size() - cursorBack), width);
    // Text follows the cursor here, so a full row has already wrapped: with width 4, "abcdef" and
    // 2 back, row 0, column 4 becomes row 1, column 0.
    if (width > 0 && at.col == width) {
      ++at.row;
      at.col = 0;
    }
    if (end.row > at.row) {
      out += fmt::format("\x1b[{}A", end.row - at.row);
    }
    out += "\r";
    if (at.col > 0) {
      out += fmt::format("\x1b[{}C", at.col);
    }
    // The next draw starts from this row, not from the frame's last one.
    cursorRow_ = at.row;
  }
  // Erasing, frame and cursor moves go out in one write, which avoids a visible gap between them.
  terminal_.write(out);
  drawn_ = true;
  lastFrame_ = frame;
  cursorInside_ = cursorBack > 0 && cursorBack <= frame.size();
}

}  // namespace gorv::forms
