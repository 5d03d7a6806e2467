// Ending the process from the command layer: commands print their one line and
// throw ExitRequest; main unwinds and exits with the status.
#pragma once

namespace gorv {

struct ExitRequest {
  int status;
};

[[noreturn]] inline void exitWith(int status) {
  throw ExitRequest{status};
}

}  // namespace gorv
