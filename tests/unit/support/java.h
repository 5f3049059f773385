#pragma once
// The Java on PATH, which runs the fake game server in the tests (never a fixed system path).
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/process.h"

namespace kw::test {

// Its file with links followed; empty when PATH has none.
inline std::filesystem::path system_java() {
  const char* path = std::getenv("PATH");
  const auto found = find_program("java", path ? path : "");
  if (!found) return {};
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(*found, ec);
  return ec ? std::filesystem::path(*found) : real;
}

}  // namespace kw::test
