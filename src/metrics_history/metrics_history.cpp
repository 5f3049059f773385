/*
 * Parses TPS figures out of console replies and keeps a rolling file of samples in each server
 * folder. A sampler pass takes the known folders one by one, drops those not running or without
 * process statistics, adds TPS when the RCON parameters load, and passes the sample to the append,
 * which rewrites the file. Append and read-back parse lines with the same helper, so a line the
 * reader skips is also one the next append drops. The sampler hands its file work to run_blocking
 * instead of doing it in the coroutine.
 */
#include "metrics_history/metrics_history.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <system_error>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/history_file.h"
#include "rcon/rcon.h"
#include "server_process/process_stats.h"
#include "server_process/status.h"
#include "settings/known_servers.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// Signs and exponents end a run, so "-5" reads as 5 and "1e3" as 1.
bool is_tps_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// A piece of digits and points as a 32-bit float: digits with at most one point, at least one digit.
std::optional<float> read_float_piece(std::string_view piece) {
  if (piece.empty() || piece.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
  if (std::count(piece.begin(), piece.end(), '.') > 1) return std::nullopt;
  float value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value, std::chars_format::fixed);
  if (end != piece.data() + piece.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large rounds to infinity, too small to zero, as a decimal reading of a float does.
    const std::string_view whole = piece.substr(0, piece.find('.'));
    // from_chars reports both extremes with one error and leaves the value unset, so the digits
    // before the point decide: a number of 1 or more can only have overflowed.
    return whole.find_first_not_of('0') != std::string_view::npos ? std::numeric_limits<float>::infinity() : 0.0f;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

fs::path metrics_path(const std::string& folder) { return fs::path(folder) / kMetricsFileName; }

std::optional<MetricsSample> read_sample(std::string_view line) {
  auto s = json::from_text<MetricsSample>(line);
  if (!s.ok()) return std::nullopt;
  return std::move(*s);
}

}  // namespace

std::optional<float> parse_tps_after(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  // A marker that ends in ':' has its figure right after it; a later ':' (another line of a reply
  // of several lines, a dimension name) must not move the reading past it.
  if (marker.empty() || marker.back() != ':') {
    // In "TPS from last 1m, 5m: 19.8" this skips the window labels; without it the result would be
    // 1.
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) rest.remove_prefix(colon + 1);
  }
  std::size_t start = 0;
  // Runs one step past the end so that a number ending the text is tried too.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && is_tps_char(rest[i])) continue;
    if (auto v = read_float_piece(rest.substr(start, i - start))) return v;
    start = i + 1;
  }
  return std::nullopt;
}

Task<std::optional<float>> sample_tps(std::uint16_t port, std::string password) {
  Result<std::string> paper = co_await run_rcon_command(port, password, "tps");
  if (paper.ok()) {
    if (auto tps = parse_tps_after(*paper, "TPS")) co_return tps;
  }
  Result<std::string> forge = co_await run_rcon_command(port, password, "forge tps");
  if (!forge.ok()) co_return std::nullopt;
  co_return parse_tps_after(*forge, "Mean TPS:");
}

void append_metrics_sample(const std::string& folder, const MetricsSample& sample) {
  // The subtraction is unsigned: without the test, a ts_unix of 100 would wrap to a huge cutoff
  // and drop every old sample. With 100000 the cutoff is 13600, and a sample at exactly 13600
  // stays.
  const std::uint64_t cutoff = sample.ts_unix >= kMetricsWindowSeconds ? sample.ts_unix - kMetricsWindowSeconds : 0;
  (void)rewrite_history_file(
      metrics_path(folder),
      [cutoff](std::string_view line) -> std::optional<std::string> {
        auto s = read_sample(line);
        if (!s || s->ts_unix < cutoff) return std::nullopt;
        return json::to_compact(*s);
      },
      json::to_compact(sample));
}

std::vector<MetricsSample> get_metrics_history(std::string folder) {
  std::vector<MetricsSample> out;
  const HistoryRead read = for_each_history_line(metrics_path(folder), [&](std::string_view line) {
    if (auto s = read_sample(line)) out.push_back(std::move(*s));
  });
  // A read that fails midway discards the lines already collected.
  if (read == HistoryRead::Failed) return {};
  std::stable_sort(out.begin(), out.end(),
                   [](const MetricsSample& a, const MetricsSample& b) { return a.ts_unix < b.ts_unix; });
  return out;
}

Task<void> metrics_sampler_loop(App& app) {
  auto list_known = [&app]() -> std::optional<std::vector<std::string>> {
    auto r = get_known_servers(app);
    if (!r.ok()) return std::nullopt;
    return std::move(*r);
  };
  std::optional<std::vector<std::string>> known = co_await app.runtime().run_blocking(std::move(list_known));
  if (!known) co_return;
  ServerState& state = app.state();
  for (const std::string& folder : *known) {
    Result<bool> running = co_await is_server_running_async(app, state, folder);
    if (!running.ok() || !*running) continue;
    Result<ServerStats> stats = co_await get_server_stats(state, folder);
    if (!stats.ok()) continue;
    // Stamped before the RCON query, so a slow reply doesn't shift the time away from the CPU and
    // memory figures.
    MetricsSample sample{unix_now(), stats->cpu_percent, stats->memory_mb, std::nullopt};
    Result<RconParams> rcon = co_await load_rcon_params(app, folder);
    if (rcon.ok()) sample.tps = co_await sample_tps(rcon->port, rcon->password);
    // Captures copies, so the blocking job doesn't depend on the loop's variables.
    auto append = [folder, sample] { append_metrics_sample(folder, sample); };
    co_await app.runtime().run_blocking(std::move(append));
  }
}

}  // namespace kw
