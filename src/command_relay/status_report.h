#pragma once
// The status report of one server for the vendor's website: whether it runs, who is online, the log
// lines written since the last report, what it is, its load, tick rate and addresses. The relay
// loop and the immediate report share one public-address cache and one table of how far each
// server's log has been reported.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/json.h"

namespace kw {

class App;

struct PlayerListSummary {
  uint32_t online = 0;
  uint32_t max = 0;
  std::vector<std::string> names;
  bool operator==(const PlayerListSummary&) const = default;
};

// Reads the game's reply to "list": "There are 2 of a max of 20 players online: Alex, Steve".
PlayerListSummary parse_player_list(std::string_view reply);

// How far a server's log has been reported, and which file that was.
struct LogPosition {
  uint64_t offset = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The process-wide memory of the reports, kept on the App.
struct StatusReportState {
  std::mutex mu;
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> public_ip;
  std::map<std::string, LogPosition, std::less<>> log_positions;
  // The clock of the address cache; tests move it.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The whole lines written to the server's logs/latest.log since the last call for that folder.
// The position advances only to the last line end read; a log that was replaced (another file, or
// one shorter than the position) is read from its start.
std::vector<std::string> take_new_console_lines(App& app, const std::string& folder);

// Whether the server runs, and its report: a JSON object of fifteen keys (sorted on the wire).
// Never fails: a source that fails gives its key's fallback.
struct BuiltReport {
  bool running = false;
  json::Value report;
};
Task<BuiltReport> build_status_report(App& app, std::string folder, std::string server_id);

// The last path component of the folder (a trailing separator ignored); the whole text when it has
// none.
std::string server_name_of(std::string_view folder);

}  // namespace kw
