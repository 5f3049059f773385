/*
 * Gathers the state of one server into the JSON object sent to the website. build_status_report
 * first finds out whether the server runs, because only then are the player list, load, tick rate
 * and new log lines asked for; settings, port and addresses are read either way. StatusReportState
 * carries the public address and the log positions from one report to the next. Its mutex guards
 * just those accesses and is released during network and file work. Building a report moves the
 * log position, so a report that is thrown away takes its lines with it.
 */
#include "command_relay/status_report.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "lib/app.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "metrics_history/metrics_history.h"
#include "network/custom_domain.h"
#include "network/public_ip.h"
#include "rcon/rcon.h"
#include "rust_config/rust_config.h"
#include "server_process/process_stats.h"
#include "server_process/server_log.h"
#include "server_process/server_state.h"
#include "server_process/status.h"
#include "settings/detection.h"
#include "settings/server_config.h"

namespace kw {

namespace {

// The most of the log one report takes; a longer stretch comes with the following reports.
constexpr size_t kReportLogBytes = 1u << 20;

// The word after the first `marker`, up to the next `marker`, read as an unsigned 32-bit decimal.
uint32_t number_after(std::string_view text, std::string_view marker) {
  const size_t at = text.find(marker);
  if (at == std::string_view::npos) return 0;
  std::string_view piece = text.substr(at + marker.size());
  if (size_t next = piece.find(marker); next != std::string_view::npos) piece = piece.substr(0, next);
  piece = trim_unicode(piece);
  // The first word: up to the first white-space character (ASCII or Unicode).
  size_t end = 0;
  // trim_unicode moves the start of the view when `rest` begins with white space, so a changed
  // data pointer marks the end of the word.
  while (end < piece.size()) {
    std::string_view rest = piece.substr(end);
    std::string_view t = trim_unicode(rest);
    if (t.empty() || t.data() != rest.data()) break;
    ++end;
  }
  // For "There are 2 of a max of 20 players", the marker "max of " leaves "20 players" and gives
  // 20. A word that doesn't parse gives 0.
  return parse_u32_decimal(piece.substr(0, end)).value_or(0);
}

json::Value float_or_null(std::optional<float> v) {
  // JSON has no form for NaN or infinity, so they are reported as null, like a missing value.
  if (!v || !std::isfinite(*v)) return nullptr;
  return double(*v);
}

Task<std::optional<std::string>> public_address(App& app) {
  auto& s = app.part<StatusReportState>();
  {
    // The lock ends with this block, before the co_await: a mutex must be unlocked by the thread
    // that locked it, and a coroutine may resume on another.
    std::lock_guard lock(s.mu);
    if (s.public_ip && s.now() - s.public_ip->second < std::chrono::seconds(300)) co_return s.public_ip->first;
  }
  auto ip = co_await fetch_public_ip(app);
  // A failed fetch stores nothing and an expired address isn't used in its place, so the next
  // report tries again.
  if (!ip) co_return std::nullopt;
  std::lock_guard lock(s.mu);
  s.public_ip.emplace(*ip, s.now());
  co_return *ip;
}

}  // namespace

PlayerListSummary parse_player_list(std::string_view reply) {
  PlayerListSummary out;
  out.online = number_after(reply, "There are ");
  out.max = number_after(reply, "max of ");
  // The names start after the first colon followed by a space. They are read independently of the
  // counts, so `online` needn't equal the number of names.
  const size_t colon = reply.find(": ");
  if (colon == std::string_view::npos) return out;
  std::string_view rest = trim_unicode(reply.substr(colon + 2));
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view name = trim_unicode(rest.substr(0, comma));
    // Empty pieces are skipped: "Alex,, Steve" gives two names.
    if (!name.empty()) out.names.emplace_back(name);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return out;
}

std::string server_name_of(std::string_view folder) {
  std::string_view f = folder;
  while (f.size() > 1 && (f.back() == '/' || f.back() == '\\')) f.remove_suffix(1);
  // "/srv/mc/" has become "/srv/mc" here and gives "mc". A lone "/" is kept by the loop, has an
  // empty last part and is returned whole.
  const size_t slash = f.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? f : f.substr(slash + 1);
  return std::string(name.empty() ? folder : name);
}

std::vector<std::string> take_new_console_lines(App& app, const std::string& folder) {
  auto& s = app.part<StatusReportState>();
  auto root = ServerRoot::open(folder);
  if (!root) return {};
  struct stat st {};
  // Taken before the read: if the log is replaced in between, the old identity is stored, and the
  // next call sees a mismatch and starts the new file from its beginning.
  const bool exists = root->stat_at(kServerLogPath, st) == 0;
  LogPosition pos;
  {
    std::lock_guard lock(s.mu);
    if (auto it = s.log_positions.find(folder); it != s.log_positions.end()) pos = it->second;
  }
  // A log replaced by another file starts again from its first byte, even when it is longer.
  if (exists && (uint64_t(st.st_dev) != pos.device || uint64_t(st.st_ino) != pos.inode)) pos.offset = 0;
  auto chunk = read_log_page(*root, pos.offset, kReportLogBytes);
  // A failed read leaves the stored position as it was, so the next call tries from the same
  // place.
  if (!chunk) return {};
  std::lock_guard lock(s.mu);
  s.log_positions[folder] = {chunk->next_offset, exists ? uint64_t(st.st_dev) : 0, exists ? uint64_t(st.st_ino) : 0};
  return std::move(chunk->lines);
}

Task<BuiltReport> build_status_report(App& app, std::string folder, std::string server_id) {
  ServerState& state = app.state();
  auto running_check = co_await is_server_running_async(app, state, folder);
  // A check that fails counts as not running.
  const bool running = running_check && *running_check;

  PlayerListSummary players;
  // Kept outside the block below because the tick rate sample reuses the same port and password.
  std::optional<RconParams> rcon;
  if (running) {
    if (auto p = co_await load_rcon_params(app, folder)) {
      rcon = *p;
      if (auto reply = co_await run_rcon_command(rcon->port, rcon->password, "list"))
        players = parse_player_list(*reply);
    }
  }

  struct Local {
    ServerInfo info;
    ServerConfig config;
    std::optional<uint16_t> port;
    std::optional<std::string> domain;
  };
  Local local = co_await app.runtime().run_blocking([folder] {
    return Local{get_server_info(folder), load_server_config(folder), read_server_port(folder),
                 get_custom_domain(folder)};
  });

  json::Value cpu = nullptr, memory = nullptr, tps = nullptr;
  if (running) {
    if (auto stats = co_await get_server_stats(state, folder)) {
      cpu = float_or_null(stats->cpu_percent);
      memory = stats->memory_mb;
    }
    // The tick rate stays null for Rust servers, and when no RCON parameters could be loaded.
    if (local.config.game_type != GameType::Rust && rcon)
      tps = float_or_null(co_await sample_tps(rcon->port, rcon->password));
  }

  auto ip = co_await public_address(app);
  std::vector<std::string> lines;
  // A server that isn't running gives no lines and its log position stays where it was.
  if (running)
    lines = co_await app.runtime().run_blocking([&app, folder] { return take_new_console_lines(app, folder); });

  // Host and port are joined only when both are known, as in "host:25565"; otherwise the key is
  // null rather than half an address.
  auto joined = [&](const std::optional<std::string>& host) -> json::Value {
    if (!host || !local.port) return nullptr;
    return *host + ":" + std::to_string(*local.port);
  };
  json::Value report = json::Value::object();
  report["server_id"] = server_id;
  report["server_name"] = server_name_of(folder);
  report["running"] = running;
  report["players_online"] = players.online;
  report["players_max"] = players.max;
  report["player_names"] = players.names;
  report["new_console_lines"] = lines;
  report["platform"] = local.info.platform;
  // Both arms are spelled as json::Value because the conditional operator needs a common type for
  // the string and the null.
  report["version"] = local.info.version ? json::Value(*local.info.version) : json::Value(nullptr);
  report["cpu_percent"] = cpu;
  report["memory_mb"] = memory;
  report["ram_limit_mb"] = local.config.ram_mb;
  report["tps"] = tps;
  report["ip_address"] = joined(ip);
  report["domain_address"] = joined(local.domain);
  co_return BuiltReport{running, std::move(report)};
}

}  // namespace kw
