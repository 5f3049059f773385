#include "crash_report/crash_report.h"

#include <chrono>

#include "lib/app.h"
#include "lib/http_client.h"
#include "records/json.h"
#include "server_process/process_stats.h"

namespace kw {

namespace {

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

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

}  // namespace

std::string report_detail(std::string_view detail) {
  // Count characters by their lead bytes; the text is UTF-8 (it came from JSON).
  std::size_t chars = 0;
  for (std::size_t i = 0; i < detail.size(); ++i) {
    if ((static_cast<unsigned char>(detail[i]) & 0xC0) == 0x80) continue;
    if (chars == kMaxReportDetailChars) return std::string(detail.substr(0, i)) + "\n... (truncated)";
    ++chars;
  }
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

std::string status_with_reason(int status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

Task<Status> report_crash(App& app, std::string kind, std::string summary, std::string detail,
                          std::optional<std::string> code) {
  HttpRequest req("POST", app.endpoints().get("crash_report") + "/api/report-crash");
  req.headers.set("Content-Type", "application/json");
  req.body = crash_report_body(KW_VERSION, code, detail, kind, get_platform(), summary, unix_now());
  Result<HttpResponse> reply = co_await shared_http_client().send(std::move(req));
  if (!reply.ok()) co_return err("Couldn't reach the report server: " + reply.error());
  const int status = reply->status;
  if (status >= 200 && status <= 299) co_return ok();
  if (status == 429) co_return err("Too many reports sent recently. Please try again later.");
  co_return err("Report failed (" + status_with_reason(status) + ")");
}

}  // namespace kw
