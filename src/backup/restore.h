#pragma once
// What happens to archives after they are made: listing, inspecting, deleting and restoring.
//
// A restore checks the whole archive first, refuses while the server runs, unpacks the world
// folders into a staging folder inside the server folder, and only then swaps them for the
// current ones, putting those back should anything fail: a damaged archive never costs the world.
// Only the folders a backup of the server holds (its world folders, or a Rust server's identity
// folder) are written, each reached once below the server folder with no link on its way, and
// every rename and removal made through the descriptors found then. Before it moves anything, a
// restore records in the program's data folder what it made and what it moves (names with a random
// part, devices and inodes): a restore that ended half-way is tidied from that record only, never
// from names found in the server folder, which anyone writing there can make.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "records/replies.h"

namespace kw {

class App;

// Replaces the server's backup folders with the archive's, keeping its record in `app`'s data
// folder. Errors: the system's or the ZIP reader's text, "This archive holds no world folders of
// this server.", a level name that names no world (level_name_problem), a world reached through a
// link, a record that can't be kept, the busy message. `name` is the archive's own file name, kept
// in the record for telling of a restore rolled back; empty: the last name of `archive` (which may
// be a path that reaches an open file, and names nothing a person knows).
Status restore_archive(App& app, const std::string& folder, const std::filesystem::path& archive,
                       const std::string& name = {});

// Tidies what a restore of `folder` that ended half-way (the program killed) left, with the server
// stopped and its archive guard held by the caller, from the restores' records in `app`'s data
// folder, acting only on what carries the names, devices and inodes recorded: a swap that did not
// finish is undone (each world set aside goes back in its place; the archive's copy placed there
// goes), then the working folders go (with the worlds a finished swap replaced). What can't be put
// back stays, with its record, for the next tidy. Anything else (a folder named like a restore's
// that no record names, a record that can't be read) is left where it is, with a log line.
void recover_interrupted_restore(App& app, const std::string& folder);

// The restores that recover_interrupted_restore rolled back (the server's world put back as it was
// before a restore that was stopped midway), not yet taken: each is answered once. Every tidy that
// rolls one back also emits kRestoreRolledBackEvent with {"folder"}, for the page to take them.
std::vector<RolledBackRestore> take_rolled_back_restores(App& app);
inline constexpr std::string_view kRestoreRolledBackEvent = "restore-rolled-back";

// For tests: called at the steps of a restore ("staging made" and "working folders made" as its two
// working folders are made; "unpacked"; "set aside {n}" and "placed {n}" for the n-th world folder;
// "swapped"; "removing {name}" as a working folder found to be the restore's goes) so that a test
// acts at a moment of its choosing, or throws to stand for the program killed there. None by default.
void set_restore_step_hook(std::function<void(const std::string& step)> hook);

// ---- commands
Status delete_backup(App& app, const std::string& folder, const std::string& filename);
Result<BackupContents> get_backup_info(const std::string& folder, const std::string& filename);
Status restore_backup(App& app, const std::string& folder, const std::string& filename);
Status restore_snapshot(App& app, const std::string& folder, const std::string& filename);

}  // namespace kw
