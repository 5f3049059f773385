#pragma once
// Backup archives of a server's world: backups in the folder "backups" of the server folder,
// snapshots in its sub-folder "snapshots". Each archive holds the world folders of a Minecraft
// server (the level name of server.properties, then with "_nether" and "_the_end") or the identity
// folder "server/kettleway" of a Rust server: their regular files, each read below its folder's
// descriptor and never through a link (links in a world are left out), since another process may
// swap a folder for a link at any moment. It is written under a temporary name created anew with a
// random part (never through a name someone else put there, and never one another backup takes:
// several servers may share a backups folder, and a backup removes no file but its own), marked
// with the server's id and given its own name
// ("backup-{unix}.zip", "snapshot-{unix}.zip") only when complete, then copied to the secondary
// folder and uploaded to cloud storage when those are set up, then old archives of this server
// are pruned. One archive operation (making, restoring) runs per
// server at a time; an upload is not one (it runs after the archive's lock is given back).
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/archive_marks.h"
#include "lib/beneath.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "records/replies.h"

namespace kw {

class App;

inline constexpr std::string_view kNoWorldMessage =
    "No world folder found to back up yet - start the server at least once first.";
inline constexpr size_t kSnapshotsKept = 5;

// A folder of the archive, open, and the prefix of its entries ("world", "server/kettleway").
struct BackupSource {
  std::string prefix;
  UniqueFd folder;
};
// The folders a backup takes, and the names of those left out.
struct BackupSources {
  std::vector<BackupSource> folders;
  std::vector<std::string> left_out;
};

std::filesystem::path backups_folder(std::string_view folder);
std::filesystem::path snapshots_folder(std::string_view folder);

// The names of the folders a backup of this server holds, whether or not they exist now. Error: a
// level name that names no world (level_name_problem), in words that name the setting.
Result<std::vector<std::string>> backup_folder_names(const std::string& folder);
// Of those, the ones that are folders now, opened, in order. A name that is a link (or passes a
// link on its way) is followed only to a folder inside the server folder; one that leads out of it
// is left out, and named in `left_out`, since a backup holds the server's worlds and nothing else.
// Errors as backup_folder_names.
Result<BackupSources> open_backup_sources(const std::string& folder);

// Whose archives in one archive folder (a server's backups or snapshots folder, opened as `dir`)
// are this server's. The mark keeps neighbours apart and never locks a server out of its own
// archives: an archive is another server's only when its mark names another known server, or when
// another known server puts archives in the same folder (its backups, snapshots or secondary
// folder, compared by device and inode) and the mark is not this server's. So an archive is this
// server's when it is marked with the server's id (find_server_id: it survives a lost
// configuration), or, in a folder no other known server uses, when it carries no mark (made by
// earlier versions) or a mark that names no known server. An archive with any other comment is
// not. What the decision needs beyond the server's id is looked up on the first archive that
// needs it.
class ArchiveOwnership {
 public:
  ArchiveOwnership(App& app, std::string folder, int dir);
  // Whether the archive whose comment (read_zip_comment) is `comment` is this server's.
  bool ours(const std::string& comment);

 private:
  bool shared();

  App& app_;
  std::string folder_;
  int dir_;
  std::optional<std::string> id_;
  std::optional<bool> shared_;
  std::optional<std::set<std::string>> others_;
};

// The server's own archives of kind `kind` in `archive_folder` (its backups or snapshots folder,
// which may be a link to anywhere, and hold anything): regular files with the program's names (a
// name that is a link is none) that ArchiveOwnership judges this server's. A file whose end record
// can't be read is no archive. Newest first: by the time of their last change, then by the numbers
// in their names. Never fails.
std::vector<BackupEntry> list_archives(App& app, const std::string& folder, const std::filesystem::path& archive_folder,
                                       std::string_view kind);
// Deletes all but the `keep` newest of those (as listed); nothing else in the folder is touched.
// Failures are ignored.
void prune_archives(App& app, const std::string& folder, const std::filesystem::path& archive_folder,
                    std::string_view kind, size_t keep);
// For tests: a function prune_archives calls with its archive folder's descriptor once it has
// judged which archives are the server's and before it deletes any, so that a test can put another
// file at an archive's name at exactly that moment. None in the program; set it only while no
// pruning runs.
using PruneJudgedHook = void (*)(int archive_folder);
void set_prune_judged_hook_for_tests(PruneJudgedHook hook);
void prune_backups(App& app, const std::string& folder, size_t keep);
void prune_snapshots(App& app, const std::string& folder);

// For tests: a function the making of an archive calls with its archive folder's descriptor and
// the name of the archive in progress, once it has that name and before anything is written, so
// that a test can see the name or put another file at it at exactly that moment. None in the
// program; set it only while no backup runs.
using PartialArchiveHook = void (*)(int archive_folder, const std::string& name);
void set_partial_archive_hook_for_tests(PartialArchiveHook hook);
// For tests: a function the making of an archive calls at its steps ("partial made": the archive in
// progress has just taken its name, nothing written to it yet; "archive named": the archive has its
// final name, its second copy not yet made), so that a test can stop the process exactly then. None
// in the program.
using BackupStepHook = void (*)(const char* step);
void set_backup_step_hook_for_tests(BackupStepHook hook);
// Makes one archive of kind `kind` ("backup" or "snapshot") in `archive_folder`, copies and
// uploads it; does not prune.
Task<Result<BackupResult>> create_backup_archive(App& app, std::string folder, std::filesystem::path archive_folder,
                                                 std::string kind);
// A backup, then pruning to `max_backups` (when set to 1 or more). The automation engine calls it.
Task<Result<BackupResult>> perform_backup(App& app, std::string folder);
// The scheduled loop's backup: made and pruned as perform_backup does, its cloud upload handed to a
// task of its own, so that a slow cloud service holds up no other server's backup. The archive's
// name; a failed upload is logged.
Task<Result<std::string>> perform_scheduled_backup(App& app, std::string folder);
// Removes the partial archives that backups stopped midway left (the program killed while writing
// them), from the records the backups keep in `app`'s data folder: a file goes only while its name
// still holds the file recorded (device and inode), and never one this process is writing now.
void remove_interrupted_archives(App& app);
// The same on the blocking pool, then the second copies a stop left due (finish_interrupted_copies,
// backup/second_copy.h): run once at start.
Task<void> remove_interrupted_archives_task(App& app);
// Whether what the name `name` of the folder `dir` holds itself (a link as the link) was made no
// earlier than `since`: by its birth time where the file system keeps one, else by its change time
// (never earlier than its birth). For the tidy of what a step made after its record named it: a
// thing older than the record is not the step's. False when it can't be looked at.
bool made_no_earlier_than(int dir, const std::string& name, const struct timespec& since);
// How many uploads handed off by scheduled backups are still running.
size_t background_uploads_running(App& app);

// ---- commands
Task<Result<BackupResult>> create_backup(App& app, std::string folder);
Task<Result<BackupResult>> create_snapshot(App& app, std::string folder);
std::vector<BackupEntry> list_backups(App& app, const std::string& folder);
std::vector<BackupEntry> list_snapshots(App& app, const std::string& folder);
std::optional<std::string> get_secondary_backup_dir(const std::string& folder);
Status set_secondary_backup_dir(const std::string& folder, const std::optional<std::string>& dir);

// ---- one archive operation per server
// Held while an archive of the server is made or restored. Released from any thread. Keyed by the
// server folder's identity (folder_key), so that the folder under another name (a link, a bind
// mount) is the same server. Within this process only: another program on the same server folder
// is not kept out.
class ArchiveGuard {
 public:
  ArchiveGuard() = default;
  explicit ArchiveGuard(std::string key) : key_(std::move(key)) {}
  ArchiveGuard(ArchiveGuard&& o) noexcept : key_(std::move(o.key_)) { o.key_.clear(); }
  ArchiveGuard& operator=(ArchiveGuard&&) = delete;
  ~ArchiveGuard();

 private:
  std::string key_;
};
// Waits until no other archive operation of the server runs.
ArchiveGuard lock_archives(const std::string& folder);
Task<ArchiveGuard> lock_archives_async(const std::string& folder);
// None when another archive operation of the server runs.
std::optional<ArchiveGuard> try_lock_archives(const std::string& folder);
inline constexpr std::string_view kArchiveBusyMessage =
    "Another backup or restore of this server is still running. Try again when it has finished.";

}  // namespace kw
