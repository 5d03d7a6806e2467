// Starts local programs (git) with a fixed argument list: no shell is involved,
// so request data can never change what runs.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace gorv::standin {

struct ProgramResult {
  int status = -1;     // exit status, or 128 + signal, or -1 when it could not start
  std::string output;  // standard output
  std::string errors;  // standard error
  bool ok() const { return status == 0; }
};

struct ProgramOptions {
  std::string cwd;                         // empty: the server's own directory
  std::map<std::string, std::string> env;  // added to (or replacing) the inherited environment
  std::vector<std::string> unset;          // names removed from the inherited environment
  std::string input;                       // standard input; empty: /dev/null
};

// Runs `argv[0]` (looked up on PATH) with the remaining parts as its arguments.
ProgramResult runProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});

}  // namespace gorv::standin
