#pragma once
// The wire format of the relay to the vendor's website: status reports and command
// acknowledgements posted to /api/servers (bodies built as JSON objects, so their keys go out in
// byte order), and the replies that carry the website's commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "records/json.h"

namespace kw {

// One command queued by the website. `type` is matched exactly; `payload` depends on it.
struct PendingCommand {
  std::int64_t id = 0;
  std::string type;
  std::optional<std::string> payload;
  bool operator==(const PendingCommand&) const = default;
};

struct BatchResultItem {
  std::string server_id;
  bool ok = false;
  std::vector<PendingCommand> commands;
  std::optional<std::string> error;
};

struct BatchResponse {
  std::vector<BatchResultItem> results;
};

struct ReportStatusResponse {
  std::vector<PendingCommand> commands;
};

// The argument of a `write_file` command: a JSON document inside the payload text.
struct WriteFilePayload {
  std::string path;
  std::string content;
};

json::Value batch_report_body(std::vector<json::Value> reports);
json::Value single_report_body(json::Value report);
json::Value ack_body(std::int64_t command_id, std::string_view status, std::string_view result);

// Readers of reply bodies and payloads; the error names the cause ("missing field `ok`", …).
Result<BatchResponse> read_batch_response(std::string_view body);
Result<ReportStatusResponse> read_report_status_response(std::string_view body);
Result<WriteFilePayload> read_write_file_payload(std::string_view payload);

}  // namespace kw
