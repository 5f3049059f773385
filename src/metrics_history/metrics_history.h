#pragma once
// Ticks per second and the metrics history: every 10 s the sampler records each running known
// server's CPU load, memory and TPS as one line of "kettleway-metrics.jsonl" in its folder; the
// Performance tab reads them back through get_metrics_history.
//
// The history file holds one compact MetricsSample per line, in the order sampled, each line ended
// by "\n"; an append keeps the samples no more than one day older than the new one. Lines that are
// not samples (damaged, not UTF-8) are skipped by readers and left out of the next rewrite; the rest
// of the file is kept.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/program_files.h"
#include "lib/runtime.h"
#include "records/json.h"

namespace kw {

class App;

// An append keeps the samples whose ts_unix is at least the new one's minus this.
inline constexpr std::uint64_t kMetricsWindowSeconds = 86400;

// One sample. `cpu_percent` and `tps` are written as null when not finite (such a cpu_percent
// makes the line unreadable later; such a tps reads back as none).
struct MetricsSample {
  std::uint64_t ts_unix = 0;
  float cpu_percent = 0;
  std::uint64_t memory_mb = 0;
  std::optional<float> tps;
  bool operator==(const MetricsSample&) const = default;
};
KW_RECORD(MetricsSample, "MetricsSample",
          KW_REQUIRED(ts_unix),
          KW_REQUIRED(cpu_percent),
          KW_REQUIRED(memory_mb),
          KW_OPTIONAL_DEFAULT_NONE(tps));

// The number after `marker` in a TPS reply: the first occurrence of the marker (exact case); the
// text after it, or after the first ':' that follows it when the marker does not itself end in ':';
// then the first run of digits and points that reads as a 32-bit decimal float ("20.0", "20.",
// ".5"; not "." nor "1.2.3"). A run too long for a float reads as infinity. None when nothing fits.
std::optional<float> parse_tps_after(std::string_view text, std::string_view marker);

// The server's TPS over RCON: "tps" (Paper and its kin) read after "TPS"; when that fails or gives
// no number, "forge tps" read after "Mean TPS:". None when neither gives one (vanilla servers).
Task<std::optional<float>> sample_tps(std::uint16_t port, std::string password);

// Rewrites the folder's history with the samples of the day before `sample` (see above), then
// `sample`. Blocking; reports nothing (a sample that cannot be written is lost, the file is left
// as it was).
void append_metrics_sample(const std::string& folder, const MetricsSample& sample);

// Command "get_metrics_history" (sync): every readable sample of the folder's history, stably
// sorted by ts_unix; empty for a missing or unreadable file. Never fails.
std::vector<MetricsSample> get_metrics_history(std::string folder);

// One pass of the background task "metrics_sampler_loop" (set-up runs it every 10 s): each known
// server that runs and has process statistics gets one sample, one server after another. Errors
// skip the server (or only its TPS) silently.
Task<void> metrics_sampler_loop(App& app);

}  // namespace kw
