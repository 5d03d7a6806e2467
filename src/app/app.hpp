#pragma once

namespace gorv {

// Builds the command tree around one Context and runs the command line;
// returns the process exit status.
int runMain(int argc, char** argv);

}  // namespace gorv
