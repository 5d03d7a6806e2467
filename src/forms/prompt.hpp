// The prompt toolkit: asks one question on the terminal, redrawing its display
// after every key, and hands back the accepted answer.
//
// Ctrl-C at a question ends its line, restores the terminal and fails with an
// error of kind Interrupted; callers pass it up untouched (nothing printed or
// logged) to the command, which ends with status 130.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "forms/question.hpp"
#include "forms/render.hpp"
#include "forms/terminal.hpp"
#include "util/result.hpp"

namespace gorv::forms {

struct AskOptions {
  IconSet icons = toolkitIcons();
  int pageSize = 7;
  // Whether a multi-select keeps the typed filter after an entry is checked.
  bool keepFilter = false;
};

using AskOption = std::function<void(AskOptions&)>;

AskOption WithIcons(IconSet icons);
AskOption WithPageSize(int size);
AskOption WithKeepFilter(bool keep);

AskOptions resolveAskOptions(const std::vector<AskOption>& options);

inline constexpr const char* kNoTerminal = "no terminal to read from";

// The answer as the user picked it and as the question's transform left it.
struct Prompted {
  Value picked;
  Value answer;
};

// Asks on the given terminal. Fails at once when it is not a terminal.
Result<Prompted> runPrompt(Terminal& terminal, const Question& question, const AskOptions& options);

// Asks on the process-wide terminal (see setTerminalForTesting) and returns the
// transformed answer.
Result<Value> askOne(const Question& question, const std::vector<AskOption>& options = {});

// Keeps track of where the last display left the cursor, so the next one can
// be drawn over it.
class Screen {
 public:
  explicit Screen(Terminal& terminal) : terminal_(terminal) {}
  // Replaces the previous display by `frame` and leaves the cursor
  // `cursorBack` bytes before its end.
  void draw(std::string_view frame, size_t cursorBack = 0);
  // Leaves the cursor at the start of the line below the display.
  void endLine();

 private:
  Terminal& terminal_;
  bool drawn_ = false;
  std::string lastFrame_;
  bool cursorInside_ = false;  // the cursor was left inside the last frame
  int cursorRow_ = 0;          // rows from the top of the display to the cursor
};

}  // namespace gorv::forms
