/*
 * Defines the record tables that replies.h declares, tying a struct to its name text and its keys.
 * The key lists follow the order of the struct's members, and a std::optional member is listed
 * with KW_OPTIONAL, the others with KW_REQUIRED. A member added in the header therefore needs its
 * entry here too, of the matching kind.
 */
#include "records/replies.h"

namespace kw {

KW_RECORD_DEF(RconStatus, "RconStatus", KW_REQUIRED(configured), KW_REQUIRED(port));

KW_RECORD_DEF(ServerStats, "ServerStats", KW_REQUIRED(cpu_percent), KW_REQUIRED(memory_mb));

KW_RECORD_DEF(ServerPing, "ServerPing", KW_REQUIRED(online), KW_REQUIRED(players), KW_REQUIRED(max_players));

KW_RECORD_DEF(ServerRunState, "ServerRunState", KW_REQUIRED(running), KW_REQUIRED(restarting));

KW_RECORD_DEF(LogChunk, "LogChunk", KW_REQUIRED(lines), KW_REQUIRED(next_offset));

KW_RECORD_DEF(LuckPermsInfo, "LuckPermsInfo",
              KW_REQUIRED(installed),
              KW_OPTIONAL(web_editor_url),
              KW_REQUIRED(needs_command));

// The key `line` carries a text here, while ConfigIndexEntry uses the same key for a number.
KW_RECORD_DEF(DiagnosticFinding, "DiagnosticFinding",
              KW_REQUIRED(file),
              KW_REQUIRED(code),
              KW_REQUIRED(explanation),
              KW_REQUIRED(line),
              KW_REQUIRED(context),
              KW_REQUIRED(is_solution));

KW_RECORD_DEF(FileEntry, "FileEntry", KW_REQUIRED(name), KW_REQUIRED(size_bytes));

// The folder's total is files.size() + more: with 500 entries listed out of 700, `more` is 200.
KW_RECORD_DEF(FileListing, "FileListing", KW_REQUIRED(files), KW_REQUIRED(more));

KW_RECORD_DEF(PluginConfigFile, "PluginConfigFile", KW_REQUIRED(relative_path), KW_REQUIRED(size_bytes));

KW_RECORD_DEF(RemoteFileEntry, "RemoteFileEntry", KW_REQUIRED(name), KW_REQUIRED(is_dir), KW_REQUIRED(size_bytes));

// These keys are a stored format as well as a reply. A further required key would be absent from
// an index.json saved earlier, whose entries would then no longer read.
KW_RECORD_DEF(ConfigRevision, "ConfigRevision",
              KW_REQUIRED(id),
              KW_REQUIRED(file_path),
              KW_REQUIRED(saved_unix),
              KW_REQUIRED(snapshot_file));

KW_RECORD_DEF(RolledBackRestore, "RolledBackRestore", KW_REQUIRED(folder), KW_REQUIRED(archive));

KW_RECORD_DEF(ConfigIndexEntry, "ConfigIndexEntry",
              KW_REQUIRED(file),
              KW_REQUIRED(key),
              KW_REQUIRED(value),
              KW_REQUIRED(line));

// `seed` is a text, so a 64-bit seed keeps all its digits; a JavaScript number is exact only up to
// 2^53 and would turn 9007199254740993 into 9007199254740992.
KW_RECORD_DEF(WorldInfo, "WorldInfo",
              KW_REQUIRED(level_name),
              KW_OPTIONAL(seed),
              KW_REQUIRED(world_size_bytes),
              KW_REQUIRED(dimensions),
              KW_REQUIRED(mods_count),
              KW_REQUIRED(plugins_count));

KW_RECORD_DEF(LiveMapInfo, "LiveMapInfo", KW_REQUIRED(plugin), KW_REQUIRED(url));

KW_RECORD_DEF(BackupEntry, "BackupEntry", KW_REQUIRED(filename), KW_REQUIRED(size_bytes), KW_REQUIRED(created_unix));

KW_RECORD_DEF(BackupDimension, "BackupDimension",
              KW_REQUIRED(name),
              KW_REQUIRED(uncompressed_size_bytes),
              KW_REQUIRED(file_count));

// The total travels beside the list and the table does not compute it, so the code that fills the
// record must keep them in step: dimensions of 300 and 200 bytes need a total of 500.
KW_RECORD_DEF(BackupContents, "BackupContents", KW_REQUIRED(dimensions), KW_REQUIRED(total_size_bytes));

// The warnings have separate keys, so one result can name its archive and still carry several of
// them.
KW_RECORD_DEF(BackupResult, "BackupResult",
              KW_REQUIRED(filename),
              KW_OPTIONAL(secondary_copy_warning),
              KW_OPTIONAL(cloud_upload_warning),
              KW_OPTIONAL(left_out_warning));

KW_RECORD_DEF(InstallScan, "InstallScan",
              KW_REQUIRED(platform),
              KW_OPTIONAL(mc_version),
              KW_OPTIONAL(jar_path),
              KW_REQUIRED(has_world),
              KW_REQUIRED(confidence),
              KW_REQUIRED(eula_accepted));

KW_RECORD_DEF(UpnpGateway, "UpnpGateway", KW_REQUIRED(control_url), KW_REQUIRED(service_type), KW_REQUIRED(local_ip));

KW_RECORD_DEF(PluginUpdateInfo, "PluginUpdateInfo",
              KW_REQUIRED(filename),
              KW_OPTIONAL(project_id),
              KW_OPTIONAL(project_name),
              KW_OPTIONAL(installed_version),
              KW_OPTIONAL(latest_version),
              KW_REQUIRED(update_available),
              KW_REQUIRED(match_confidence),
              KW_OPTIONAL(error));

KW_RECORD_DEF(GeneratedPlugin, "GeneratedPlugin", KW_REQUIRED(filename), KW_REQUIRED(code), KW_OPTIONAL(warning));

KW_RECORD_DEF(RelayStatus, "RelayStatus", KW_REQUIRED(ok), KW_REQUIRED(message), KW_REQUIRED(at_unix));

}  // namespace kw
