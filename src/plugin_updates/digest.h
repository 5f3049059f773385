#pragma once
// The weekly update digest: every 6 hours, each known server whose weekly scan is on and whose last
// completed scan is at least a week old is scanned for plugin and mod updates, and the updates
// found are kept in its configuration for the Updates view. It only reports; it installs nothing.
#include <cstdint>
#include <vector>

#include "lib/runtime.h"
#include "records/replies.h"
#include "records/server_config.h"

namespace kw {

class App;

inline constexpr std::uint64_t kUpdateDigestIntervalSeconds = 604800;

// The records that are updates (`update_available`, identified), reduced to the digest's entries.
std::vector<UpdateDigestEntry> keep_matched_updates(const std::vector<PluginUpdateInfo>& records);

// One tick at `now_unix`. A server whose version is unknown, whose folders cannot be listed, or
// whose scan met failures that may pass (Modrinth unreachable, 429, 5xx) keeps its old findings
// and check time, and is tried again at the next tick.
Task<void> run_update_digest_tick(App& app, std::uint64_t now_unix);

// The background task's pass (the clock read at its start).
Task<void> plugin_update_digest_loop(App& app);

}  // namespace kw
