// Fuzz target: the log diagnostics over arbitrary bytes (log_diagnostics/diagnostics.h).
//
// The input is a log: split into lines at "\n" (one "\r" before it dropped, no line after a final
// "\n"), as the file reader splits a file. analyze_log_lines reads the lines; when the bytes are
// UTF-8 the file reader (literal finder, pieces read, context kept across them) reads the same
// bytes from a temporary file, once with a small read size taken from the input's length and once
// with one that takes most inputs whole, and must give the same findings. Checked as well:
//  - each finding's line is one of the lines and ends its context's first part; the context holds
//    at most two lines before it; codes are KETL codes;
//  - the file reader declines bytes that are not UTF-8;
//  - value_after_label finds only text between quotes that lies in the line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utf8.h"
#include "log_diagnostics/diagnostics.h"
#include "log_diagnostics/rules.h"
#include "unit/support/temp_dir.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "log_diagnostics: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

const std::filesystem::path& log_path() {
  static const kw::test::TempDir dir;
  static const std::filesystem::path path = dir.path() / "latest.log";
  return path;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string describe(const std::vector<kw::DiagnosticFinding>& findings) {
  std::string out;
  for (const auto& f : findings) {
    out += f.code + " [" + f.line + "] context " + std::to_string(f.context.size()) + ": " + f.explanation + "\n";
  }
  return out;
}

void check_findings(const std::vector<std::string>& lines, const std::vector<kw::DiagnosticFinding>& findings) {
  for (const auto& f : findings) {
    if (f.file != kw::kLatestLogLabel) fail("finding with another label", f.file);
    if (!f.code.starts_with("KETL-") || f.code.size() != 8) fail("finding without a code", f.code);
    bool found = false;
    for (std::size_t i = 0; i < f.context.size() && i < 3 && !found; ++i) found = f.context[i] == f.line;
    if (!found) fail("finding's line is not among its first context lines", f.line);
    if (std::find(lines.begin(), lines.end(), f.line) == lines.end()) fail("finding's line is not in the log", f.line);
    if (f.explanation.empty()) fail("finding without an explanation", f.code);
  }
}

void check_label(std::string_view line, std::string_view label) {
  auto v = kw::value_after_label(line, label);
  if (!v) return;
  const std::size_t at = line.find(label);
  if (at == std::string_view::npos) fail("a value found without its label", line);
  if (line.substr(at + label.size()).find("'" + *v + "'") == std::string_view::npos)
    fail("a value that is not quoted after its label", *v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = split_lines(bytes);
  const auto findings = kw::analyze_log_lines(kw::kLatestLogLabel, lines);
  check_findings(lines, findings);
  for (std::size_t i = 0; i < lines.size() && i < 64; ++i) {
    check_label(lines[i], "Mod ID:");
    check_label(lines[i], "Requested by:");
  }

  {
    std::ofstream out(log_path(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write the log file");
  }
  const bool utf8 = kw::is_valid_utf8(bytes);
  // A small read size that varies with the input, and one that takes most inputs whole. (The
  // usual 256 KiB would cost a large allocation per input and read these inputs whole as well.)
  const std::size_t small_read = 7 + size % 61;
  for (const std::size_t read_size : {small_read, std::size_t{4096}}) {
    const auto from_file = kw::diagnostics::analyze_log_file(log_path(), kw::kLatestLogLabel, read_size);
    if (!utf8) {
      if (from_file) fail("the file reader read bytes that are not UTF-8");
      continue;
    }
    if (!from_file) fail("the file reader declined a UTF-8 log");
    if (*from_file != findings)
      fail("file and line readers disagree", "lines:\n" + describe(findings) + "file:\n" + describe(*from_file));
  }
  return 0;
}
