#pragma once
// Log diagnostics: a fixed, local rule set that looks through a Minecraft server's recent output
// (logs/latest.log, the two newest crash reports, the captured console) for known failure signs
// and explains each one under a KETL code.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/replies.h"

namespace kw {

class ServerState;

// The `file` labels of the three kinds of source.
inline constexpr std::string_view kLatestLogLabel = "logs/latest.log";
inline constexpr std::string_view kCrashReportLabelPrefix = "crash-reports/";
inline constexpr std::string_view kConsoleLabel = "console output";

// The quoted value that follows `label` in `line`: the text between the first two single quotes
// after the label's first occurrence (and before its next one). None with fewer than two quotes.
std::optional<std::string> value_after_label(std::string_view line, std::string_view label);

// The rules over one source's lines, in line order; `label` becomes every finding's `file`.
std::vector<DiagnosticFinding> analyze_log_lines(std::string_view label, const std::vector<std::string>& lines);

// The same rules over a file, read in pieces so that a log of any size, however long its lines,
// costs well under a megabyte: of a line longer than kMaxLineBytes (lib/line_reader.h) only its
// first part is looked at and the rest is skipped, and a finding shows such a line followed by
// kCutLineNote. Lines end at "\n" with one "\r" before it dropped. None when the file cannot be
// opened or read, or is not valid UTF-8 anywhere in what is looked at.
std::optional<std::vector<DiagnosticFinding>> analyze_log_file(const std::filesystem::path& path,
                                                               std::string_view label);

// All three sources of a server folder, given the console lines copied beforehand: latest.log,
// the greater then the lesser of the last two "*.txt" crash reports by name, then the console.
std::vector<DiagnosticFinding> scan_server_folder(const std::string& folder,
                                                  const std::vector<std::string>& console_lines);

// The command: copies the folder's console capture first, then scans. Never fails.
std::vector<DiagnosticFinding> scan_server_logs(ServerState& state, std::string folder);

}  // namespace kw
