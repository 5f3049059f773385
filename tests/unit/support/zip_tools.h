#pragma once
// Real ZIP files for the tests: hostile archives made with Python's zipfile (support/make_zip.py),
// and the system's unzip and zipinfo run over archives the program made.
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "files.h"

namespace kw::test {

struct Run {
  int status = -1;
  std::string output;  // standard output and error
};

// Runs a shell command line and collects what it prints.
inline Run run_command(const std::string& command) {
  Run r;
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int rc = ::pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

inline std::string quoted(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Writes `out` from a list of entries (see make_zip.py for their fields).
inline void make_zip(const std::filesystem::path& out, const nlohmann::json& entries) {
  const std::filesystem::path spec = out.string() + ".json";
  write_file(spec, entries.dump());
  const auto r =
      run_command("python3 " + quoted(std::filesystem::path(KW_SOURCE_DIR) / "tests/unit/support/make_zip.py") + " " +
                  quoted(out) + " " + quoted(spec));
  std::filesystem::remove(spec);
  if (r.status != 0) throw std::runtime_error("make_zip.py failed: " + r.output);
}

// `unzip -t` passes over the archive.
inline bool unzip_test_passes(const std::filesystem::path& zip, std::string* output = nullptr) {
  auto r = run_command("unzip -t " + quoted(zip));
  if (output) *output = r.output;
  return r.status == 0;
}

}  // namespace kw::test
