#pragma once
// What happens to archives after they are made: listing, inspecting, deleting, restoring, and the
// schedule that makes backups by itself.
//
// A restore checks the whole archive first, refuses while the server runs, unpacks the world
// folders into a staging folder inside the server folder, and only then swaps them for the
// current ones, putting those back should anything fail: a damaged archive never costs the world.
// Only the folders a backup of the server holds (its world folders, or a Rust server's identity
// folder) are written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/replies.h"
#include "records/settings_replies.h"

namespace kw {

class App;

// Replaces the server's backup folders with the archive's. Errors: the system's or the ZIP
// reader's text, "This archive holds no world folders of this server.", the busy message.
Status restore_archive(const std::string& folder, const std::filesystem::path& archive);

// Whether a scheduled backup is due: never made, or `interval_hours` since the last.
bool scheduled_backup_due(std::optional<uint64_t> last_backup_unix, uint64_t interval_hours, uint64_t now);
// One pass of the backup loop: every known server whose backups are on and due, one after another;
// the pass waits for each archive, not for its cloud upload.
Task<void> backup_loop(App& app);

// ---- commands
Status delete_backup(const std::string& folder, const std::string& filename);
Result<BackupContents> get_backup_info(const std::string& folder, const std::string& filename);
Status restore_backup(App& app, const std::string& folder, const std::string& filename);
Status restore_snapshot(App& app, const std::string& folder, const std::string& filename);
BackupSettings get_backup_settings(const std::string& folder);
Status set_backup_settings(const std::string& folder, bool enabled, uint64_t interval_hours,
                           std::optional<uint32_t> max_backups);

}  // namespace kw
