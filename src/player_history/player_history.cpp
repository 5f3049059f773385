/*
 * Keeps a server's play sessions as one JSON line each in a file of its folder. Recording passes
 * the old lines through a filter that drops the unreadable and expired ones, then adds the new
 * session; reading collects the lines that parse and sorts them. Both use the same line parser, so
 * they agree on what counts as a session.
 */
#include "player_history/player_history.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "lib/history_file.h"
#include "lib/log.h"
#include "lib/text.h"
#include "settings/server_config.h"

namespace kw {

namespace {

std::filesystem::path history_path(const std::string& folder) {
  return std::filesystem::path(folder) / kPlayerHistoryFileName;
}

std::optional<PlayerSession> read_session(std::string_view line) {
  auto s = json::from_text<PlayerSession>(line);
  if (!s.ok()) return std::nullopt;
  return std::move(*s);
}

}  // namespace

Status record_player_session(std::string folder, std::string name, std::uint64_t join_ts, std::uint64_t leave_ts) {
  if (auto p = player_name_problem(name, max_player_name_length(load_server_config(folder).game_type)))
    return err(std::move(*p));
  // The subtraction is unsigned: without the test, a `leave_ts` of 1000 would wrap to a huge
  // cutoff and drop the stored sessions. With it the cutoff is 0, and 2592005000 gives 5000.
  const std::uint64_t cutoff = leave_ts >= kPlayerHistoryWindowMs ? leave_ts - kPlayerHistoryWindowMs : 0;
  Status written = rewrite_history_file(
      history_path(folder),
      [cutoff](std::string_view line) -> std::optional<std::string> {
        auto s = read_session(line);
        if (!s || s->leave_ts < cutoff) return std::nullopt;
        return json::to_compact(*s);
      },
      json::to_compact(PlayerSession{name, join_ts, leave_ts}));
  // The page records sessions without waiting and learns nothing of a failure: the log says why.
  if (!written) log_line("kettleway: play session of " + name + " not recorded in " + folder + ": " + written.error());
  return ok();
}

std::vector<PlayerSession> get_player_history(std::string folder) {
  std::vector<PlayerSession> out;
  const HistoryRead read = for_each_history_line(history_path(folder), [&](std::string_view line) {
    if (auto s = read_session(line)) out.push_back(std::move(*s));
  });
  // Sessions collected before a failure are dropped, not shown as the whole history.
  if (read == HistoryRead::Failed) return {};
  std::stable_sort(out.begin(), out.end(),
                   [](const PlayerSession& a, const PlayerSession& b) { return a.leave_ts < b.leave_ts; });
  return out;
}

}  // namespace kw
