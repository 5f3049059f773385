/*
 * Scans the known servers one after another for plugin updates and stores what it finds. For each
 * folder a blocking step decides whether a scan is due and reads the server's details, the scan
 * itself is awaited, and a second blocking step stores the result.
 */
#include "plugin_updates/digest.h"

#include "lib/app.h"
#include "lib/files.h"
#include "plugin_updates/update_check.h"
#include "settings/detection.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"
#include "settings/server_settings.h"

namespace kw {

std::vector<UpdateDigestEntry> keep_matched_updates(const std::vector<PluginUpdateInfo>& records) {
  std::vector<UpdateDigestEntry> out;
  for (const auto& r : records)
    if (r.update_available && r.match_confidence != "none")
      out.push_back(UpdateDigestEntry{r.filename, r.project_name, r.latest_version});
  return out;
}

Task<void> run_update_digest_tick(App& app, std::uint64_t now_unix) {
  auto folders = co_await app.runtime().run_blocking([&app] { return get_known_servers(app); });
  if (!folders) co_return;
  for (const std::string& folder : *folders) {
    struct Due {
      bool due = false;
      ServerInfo info;
    };
    const Due due = co_await app.runtime().run_blocking([folder, now_unix] {
      Due d;
      const ServerConfig config = load_server_config(folder);
      if (!config.update_digest_enabled) return d;
      if (config.last_update_digest_check_unix) {
        const std::uint64_t last = *config.last_update_digest_check_unix;
        // A `last` in the future, after the clock was set back, counts as 0 seconds elapsed rather
        // than wrapping to a huge age. With `last` at 1000, the server is due from 605800 on.
        if ((now_unix > last ? now_unix - last : 0) < kUpdateDigestIntervalSeconds) return d;
      }
      d.info = get_server_info(folder);
      // Being due implies a known version, which is what allows the dereference in the scan call.
      d.due = d.info.version.has_value();
      return d;
    });
    if (!due.due) continue;
    auto scan = co_await scan_plugin_updates(app, folder, *due.info.version, due.info.platform);
    // Leaving before the store keeps the old check time, so the server stays due.
    if (!scan || scan->transient_failures) continue;
    auto entries = keep_matched_updates(scan->records);
    co_await app.runtime().run_blocking([folder, now_unix, entries = std::move(entries)]() mutable {
      store_update_digest(folder, now_unix, std::move(entries));
    });
  }
}

Task<void> plugin_update_digest_loop(App& app) { co_await run_update_digest_tick(app, unix_now()); }

}  // namespace kw
