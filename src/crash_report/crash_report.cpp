/*
 * Builds one crash report as JSON, posts it and turns the outcome into success or a message for
 * the page. report_crash drives it: crash_report_body fills a CrashReportBody, shortening the
 * detail through report_detail, and the record description below the struct lets it be written as
 * JSON. Once a reply has arrived, its status code alone decides the result.
 */
#include "crash_report/crash_report.h"

#include <chrono>

#include "lib/app.h"
#include "lib/download_limits.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "lib/utf8.h"
#include "records/json.h"
#include "server_process/process_stats.h"

namespace kw {

namespace {

// The members and the list below both stand in alphabetical order, the key order promised for the
// body.
struct CrashReportBody {
  std::string app_version;
  std::optional<std::string> code;
  std::string detail;
  std::string kind;
  std::string os;
  std::string summary;
  std::uint64_t timestamp = 0;
};
KW_RECORD(CrashReportBody, "CrashReportBody",
          KW_REQUIRED(app_version),
          KW_OPTIONAL(code),
          KW_REQUIRED(detail),
          KW_REQUIRED(kind),
          KW_REQUIRED(os),
          KW_REQUIRED(summary),
          KW_REQUIRED(timestamp));

// A clock set before 1970 gives 0; a plain cast of the negative count would wrap to a huge number.
std::uint64_t unix_now() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

}  // namespace

std::string report_detail(std::string_view detail) {
  // The text is UTF-8 (it came from JSON).
  const std::size_t kept = utf8_prefix_bytes(detail, kMaxReportDetailChars);
  // `kept` counts bytes, not characters: 4000 two-byte characters keep all 8000 bytes and stay
  // unchanged, while 4001 ASCII letters keep 4000 and gain the marker, which comes on top of the
  // limit.
  if (kept < detail.size()) return std::string(detail.substr(0, kept)) + "\n... (truncated)";
  return std::string(detail);
}

std::string crash_report_body(std::string_view app_version, const std::optional<std::string>& code,
                              std::string_view detail, std::string_view kind, std::string_view os,
                              std::string_view summary, std::uint64_t timestamp) {
  CrashReportBody body;
  body.app_version = std::string(app_version);
  body.code = code;
  body.detail = report_detail(detail);
  body.kind = std::string(kind);
  body.os = std::string(os);
  body.summary = std::string(summary);
  body.timestamp = timestamp;
  return json::to_compact(body);
}

Task<Status> report_crash(App& app, std::string kind, std::string summary, std::string detail,
                          std::optional<std::string> code) {
  HttpRequest req("POST", app.endpoints().get("crash_report") + "/api/report-crash");
  req.headers.set("Content-Type", "application/json");
  req.body = crash_report_body(KW_VERSION, code, detail, kind, get_platform(), summary, unix_now());
  // The service's answer is only acknowledged; a trickling one ends at the download pace.
  limit_download(app, req, kMaxCrashReportReplyBytes);
  Result<HttpResponse> reply = co_await shared_http_client().send(std::move(req));
  // This is the case without a usable reply; the statuses below are those the service did send.
  if (!reply.ok()) co_return err(couldnt_reach("the report server", reply.error()));
  const int status = reply->status;
  if (status >= 200 && status <= 299) co_return ok();
  // 429 is HTTP's "Too Many Requests", which the user can cure by waiting, so it gets its own
  // text.
  if (status == 429) co_return err("Too many reports sent recently. Please try again later.");
  co_return err("Report failed (" + http_status_text(status) + ")");
}

}  // namespace kw
