#pragma once
// Crash reports: one report, sent to the vendor's crash-report service when the user asks for it
// (a server that stopped unexpectedly, or a failure of the page). Nothing is stored or retried.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// The most characters (Unicode scalar values) of `detail` that a report carries.
inline constexpr std::size_t kMaxReportDetailChars = 4000;
// The largest reply of the report service read; a larger one fails the report.
inline constexpr std::uint64_t kMaxCrashReportReplyBytes = 64 * 1024;

// `report_crash`: POSTs the report to "{crash_report endpoint}/api/report-crash" with the shared
// HTTP client. Success for a 2xx reply; otherwise the message the page shows.
Task<Status> report_crash(App& app, std::string kind, std::string summary, std::string detail,
                          std::optional<std::string> code);

// The detail as sent: unchanged up to 4000 characters, else its first 4000 followed by
// "\n... (truncated)". Never cuts inside a UTF-8 sequence.
std::string report_detail(std::string_view detail);

// The request body: a JSON object with its keys in alphabetical order; `detail` is limited by
// report_detail here.
std::string crash_report_body(std::string_view app_version, const std::optional<std::string>& code,
                              std::string_view detail, std::string_view kind, std::string_view os,
                              std::string_view summary, std::uint64_t timestamp);

}  // namespace kw
