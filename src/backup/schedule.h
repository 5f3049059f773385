#pragma once
// The schedule that makes backups by itself: its settings in the server's configuration and the
// loop that follows them.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/settings_replies.h"

namespace kw {

class App;

// Whether a scheduled backup is due: never made, or `interval_hours` since the last.
bool scheduled_backup_due(std::optional<uint64_t> last_backup_unix, uint64_t interval_hours, uint64_t now);
// One pass of the backup loop (the first at start-up): every known server that is stopped has what
// an interrupted restore left tidied; every known server whose backups are on and due is backed up,
// one after another. The pass waits for each archive, not for its cloud upload.
Task<void> backup_loop(App& app);

// ---- commands
BackupSettings get_backup_settings(const std::string& folder);
// An interval of 0 is stored as 1; a limit of 0 as none.
Status set_backup_settings(const std::string& folder, bool enabled, uint64_t interval_hours,
                           std::optional<uint32_t> max_backups);

}  // namespace kw
