#pragma once
// Console lines that would reach a server as more than one command, with the refusal each gets.
#include <string>
#include <vector>

namespace kw::test {

struct BrokenConsoleLine {
  std::string line, error;
};

inline std::vector<BrokenConsoleLine> broken_console_lines() {
  const std::string line_break = "Console commands can't contain line breaks.";
  return {
      {"say a\rop Mallory", line_break},
      {"say a\nop Mallory", line_break},
      {"say a\r\nop Mallory", line_break},
      {"say a\n", line_break},
      {std::string("say a\0op Mallory", 16), "The text can't contain a NUL character."},
  };
}

}  // namespace kw::test
