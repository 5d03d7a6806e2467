// Terminal colour sequences (256-colour palette). A style is part of the text
// it wraps, whatever the streams: streams without colours (IOStreams::
// ColourEnabled, off with GORV_CLI_NO_COLORS=1 or NO_COLOR) drop the sequences
// as they write, and so does the prompt terminal.
#pragma once

#include <string>
#include <string_view>

namespace gorv::color {

inline constexpr std::string_view Gorv = "37";
inline constexpr std::string_view Red = "160";
inline constexpr std::string_view Green = "34";
inline constexpr std::string_view Orange = "208";

// What the environment asks for: no colours with GORV_CLI_NO_COLORS=1 or a
// non-empty NO_COLOR.
bool enabledByEnvironment();

std::string H(std::string_view text);   // program colour
std::string HB(std::string_view text);  // program colour, bold: names, paths, values
std::string R(std::string_view text);
std::string RB(std::string_view text);
std::string G(std::string_view text);
std::string GB(std::string_view text);
std::string O(std::string_view text);
std::string OB(std::string_view text);
std::string B(std::string_view text);  // default colour, bold

// Wraps text in an arbitrary SGR sequence ("0;36" for cyan).
std::string sgr(std::string_view codes, std::string_view text);

}  // namespace gorv::color
