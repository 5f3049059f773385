#pragma once
// Small text helpers that know nothing of Unicode beyond ASCII.
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The text with ASCII A-Z (or a-z) changed case; every other byte as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The text's lines without their line ends ("\n" or "\r\n"); a final line end adds no line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace kw
