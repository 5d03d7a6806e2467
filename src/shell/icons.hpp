// Status icons shared by the print functions and the prompts.
#pragma once

#include <string_view>

namespace gorv::icons {

inline constexpr std::string_view Error = "✘";
inline constexpr std::string_view Success = "✓";
inline constexpr std::string_view Warning = "!";
inline constexpr std::string_view Question = "?";
inline constexpr std::string_view Focus = ">";

}  // namespace gorv::icons
