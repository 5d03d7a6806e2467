// The one status line under the output on a terminal: what the program is
// doing or waiting for, redrawn in place. It comes in two forms:
//
// - drawn in place (Draw/Erase), as a parallel run shows how far it is: one
//   row written after a carriage return and erased with spaces, so it needs
//   no control sequence; nothing else writes while it is shown;
// - held below the output (Hold/Release), as a running step shows its time:
//   every record written to standard output or error meanwhile takes the
//   line off first and draws it again after; it may wrap over rows and is
//   erased with control sequences.
//
// The line never reaches the log.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace gorv {

class IOStreams;
class Writer;

class StatusLine {
 public:
  explicit StatusLine(IOStreams& io) : io_(io) {}
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Drawn in place: `text` must fit in one row.
  void Draw(std::string_view text);
  void Erase();

  // Held below the output: `text` is asked for at each drawing.
  void Hold(std::function<std::string()> text);
  // Draws the line again (its text may have changed).
  void Redraw();
  // Takes the line off the screen for good and gives the writers back;
  // a line of output left unfinished is ended.
  void Release();
  // Takes a held line off the screen until Resume, for prompts that write
  // to the terminal themselves; false (and nothing to resume) when no line
  // is held.
  bool Pause();
  void Resume();

  // A record of standard output or error (`inner`), with the held line kept
  // below it.
  Result<void> WriteAround(Writer& inner, std::string_view bytes);

 private:
  // The text as these streams show it: without colours when they have none.
  std::string asShown(std::string_view text) const;
  // The bytes that take a held line off the screen, or "".
  std::string eraseLocked();
  // The bytes that draw a held line, when it may be drawn.
  std::string drawLocked();

  IOStreams& io_;
  std::mutex mu_;
  // Drawn in place: columns of the line on screen.
  size_t shown_ = 0;
  // Held below the output.
  std::function<std::string()> text_;
  bool held_ = false;
  bool drawn_ = false;
  size_t drawnRows_ = 0;
  bool atLineStart_ = true;
  int paused_ = 0;
  std::shared_ptr<Writer> out_;
  std::shared_ptr<Writer> err_;
};

}  // namespace gorv
