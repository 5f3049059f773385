#pragma once
// The play-session history of a server: "kettleway-player-history.jsonl" in its folder, one compact
// PlayerSession per line in the order recorded, each line ended by "\n". The page decides what a
// session is (from the server's log) and records it; a recording keeps the sessions that ended in
// the 30 days before the new one ended.
//
// Lines that do not read as sessions (damaged, not UTF-8) are skipped and left out of the next
// rewrite; the rest of the file is kept. Recordings from several threads never interleave, and a
// rewrite replaces the file by a rename, so readers see a whole file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/program_files.h"
#include "lib/result.h"
#include "records/json.h"

namespace kw {

// 30 days in milliseconds.
inline constexpr std::uint64_t kPlayerHistoryWindowMs = 2'592'000'000;

// One play session; the times are Unix milliseconds, as the page sends them.
struct PlayerSession {
  std::string name;
  std::uint64_t join_ts = 0;
  std::uint64_t leave_ts = 0;
  bool operator==(const PlayerSession&) const = default;
};
KW_RECORD(PlayerSession, "PlayerSession",
          KW_REQUIRED(name),
          KW_REQUIRED(join_ts),
          KW_REQUIRED(leave_ts));

// Command "record_player_session" (sync): rewrites the history with the readable sessions whose
// leave_ts is at least `leave_ts` minus 30 days (0 when smaller), then the new one. A name the
// server's game could not have (player_name_problem with its length) is refused with the rule's text
// and nothing is written; otherwise it never fails: a session that cannot be written is lost, the
// file left as it was and the reason logged.
Status record_player_session(std::string folder, std::string name, std::uint64_t join_ts, std::uint64_t leave_ts);

// Command "get_player_history" (sync): every readable session, stably sorted by leave_ts; empty for
// a missing or unreadable file. Never fails.
std::vector<PlayerSession> get_player_history(std::string folder);

}  // namespace kw
