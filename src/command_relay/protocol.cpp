/*
 * Maps the relay's replies to structs and builds the three bodies posted to the website, told
 * apart by their action field. The readers pass the text to the JSON reader under the field rules
 * declared here, which decide whether a missing key is an error or a default.
 */
#include "command_relay/protocol.h"

namespace kw {

KW_RECORD(PendingCommand, "PendingCommand",
          KW_REQUIRED(id),
          KW_REQUIRED(type),
          KW_OPTIONAL_DEFAULT_NONE(payload));
// ok is required because it decides whether a report counts as accepted; a missing commands key
// just means nothing is queued.
KW_RECORD(BatchResultItem, "BatchResultItem",
          KW_REQUIRED(server_id),
          KW_REQUIRED(ok),
          KW_DEFAULT(commands, std::vector<PendingCommand>{}),
          KW_OPTIONAL_DEFAULT_NONE(error));
KW_RECORD(BatchResponse, "BatchResponse", KW_DEFAULT(results, std::vector<BatchResultItem>{}));
KW_RECORD(ReportStatusResponse, "ReportStatusResponse", KW_DEFAULT(commands, std::vector<PendingCommand>{}));
KW_RECORD(WriteFilePayload, "WriteFilePayload",
          KW_REQUIRED(path),
          KW_REQUIRED(content));

json::Value batch_report_body(std::vector<json::Value> reports) {
  json::Value body = json::Value::object();
  body["action"] = "report-status-batch";
  body["reports"] = std::move(reports);
  return body;
}

json::Value single_report_body(json::Value report) {
  // Adds the action beside the report's own top-level keys, whereas the batch form nests its
  // reports in a list.
  report["action"] = "report-status";
  return report;
}

json::Value ack_body(std::int64_t command_id, std::string_view status, std::string_view result) {
  json::Value body = json::Value::object();
  body["action"] = "ack-command";
  body["command_id"] = command_id;
  body["result"] = std::string(result);
  body["status"] = std::string(status);
  return body;
}

Result<BatchResponse> read_batch_response(std::string_view body) { return json::from_text<BatchResponse>(body); }

Result<ReportStatusResponse> read_report_status_response(std::string_view body) {
  return json::from_text<ReportStatusResponse>(body);
}

Result<WriteFilePayload> read_write_file_payload(std::string_view payload) {
  return json::from_text<WriteFilePayload>(payload);
}

}  // namespace kw
