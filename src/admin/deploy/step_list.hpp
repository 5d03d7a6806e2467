// Checks of a step list that a user names on the command line, made before
// anything connects, so that a typing error never runs a step of another
// component or the whole list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace gorv::admin::deploy {

// Success when `steps` names at least one step and every one is in the step
// list of the component type (exact, case-sensitive). Otherwise one finished
// line that names the offending identifiers (quoted and printable, an empty
// part as "") and points to the command that lists the type's steps.
Result<void> checkStepsForComponent(const std::vector<std::string>& steps, std::string_view type);

}  // namespace gorv::admin::deploy
