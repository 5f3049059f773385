#pragma once
// What happens to archives after they are made: listing, inspecting, deleting and restoring.
//
// A restore checks the whole archive first, refuses while the server runs, unpacks the world
// folders into a staging folder inside the server folder, and only then swaps them for the
// current ones, putting those back should anything fail: a damaged archive never costs the world.
// Only the folders a backup of the server holds (its world folders, or a Rust server's identity
// folder) are written.
#include <filesystem>
#include <string>

#include "lib/result.h"
#include "records/replies.h"

namespace kw {

class App;

// Replaces the server's backup folders with the archive's. Errors: the system's or the ZIP
// reader's text, "This archive holds no world folders of this server.", the busy message.
Status restore_archive(const std::string& folder, const std::filesystem::path& archive);

// Tidies what a restore that ended half-way (the program killed) left in the server folder, with
// the server stopped and its archive guard held by the caller: a swap that did not finish is rolled
// back (each world set aside goes back in its place; the archive's copy placed there goes), then
// the staging folder and the set-aside worlds of a restore that did finish are removed. A world set
// aside is never removed unless it was put back or the restore had finished; what can't be put
// back stays where it is.
void recover_interrupted_restore(const std::string& folder);

// ---- commands
Status delete_backup(const std::string& folder, const std::string& filename);
Result<BackupContents> get_backup_info(const std::string& folder, const std::string& filename);
Status restore_backup(App& app, const std::string& folder, const std::string& filename);
Status restore_snapshot(App& app, const std::string& folder, const std::string& filename);

}  // namespace kw
