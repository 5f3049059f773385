#pragma once
// Reply records of the page's commands (written compact, every key always present, none as null)
// and `ConfigRevision`, which the configuration history also keeps in its index file. The record
// tables are in replies.cpp. `ServerInfo` is in records/settings_replies.h and `PropertyEntry` in
// records/player_lists.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"

namespace kw {

// ---- server state

struct RconStatus {
  bool configured = false;
  std::uint16_t port = 0;
  bool operator==(const RconStatus&) const = default;
};
KW_RECORD_DECL(RconStatus);

// `cpu_percent` is written as null when it is not finite.
struct ServerStats {
  float cpu_percent = 0;
  std::uint64_t memory_mb = 0;
  bool operator==(const ServerStats&) const = default;
};
KW_RECORD_DECL(ServerStats);

struct ServerPing {
  bool online = false;
  std::uint32_t players = 0;
  std::uint32_t max_players = 0;
  bool operator==(const ServerPing&) const = default;
};
KW_RECORD_DECL(ServerPing);

// Whether a server runs, and whether a restart of it is under way, in one answer.
struct ServerRunState {
  bool running = false;
  bool restarting = false;
  bool operator==(const ServerRunState&) const = default;
};
KW_RECORD_DECL(ServerRunState);

struct LogChunk {
  std::vector<std::string> lines;
  std::uint64_t next_offset = 0;
  bool operator==(const LogChunk&) const = default;
};
KW_RECORD_DECL(LogChunk);

struct LuckPermsInfo {
  bool installed = false;
  std::optional<std::string> web_editor_url;
  bool needs_command = false;
  bool operator==(const LuckPermsInfo&) const = default;
};
KW_RECORD_DECL(LuckPermsInfo);

// `line` is the text of the matching log line, not a line number.
struct DiagnosticFinding {
  std::string file;
  std::string code;
  std::string explanation;
  std::string line;
  std::vector<std::string> context;
  bool is_solution = false;
  bool operator==(const DiagnosticFinding&) const = default;
};
KW_RECORD_DECL(DiagnosticFinding);

// ---- server files, configuration and world

struct FileEntry {
  std::string name;
  std::uint64_t size_bytes = 0;
  bool operator==(const FileEntry&) const = default;
};
KW_RECORD_DECL(FileEntry);

// The files of a folder as one listing holds them: the first ones by name, and how many more the
// folder holds past them.
struct FileListing {
  std::vector<FileEntry> files;
  std::uint64_t more = 0;
  bool operator==(const FileListing&) const = default;
};
KW_RECORD_DECL(FileListing);

struct PluginConfigFile {
  std::string relative_path;
  std::uint64_t size_bytes = 0;
  bool operator==(const PluginConfigFile&) const = default;
};
KW_RECORD_DECL(PluginConfigFile);

// An entry of a folder listed for the relay's remote `list_dir`.
struct RemoteFileEntry {
  std::string name;
  bool is_dir = false;
  std::uint64_t size_bytes = 0;
  bool operator==(const RemoteFileEntry&) const = default;
};
KW_RECORD_DECL(RemoteFileEntry);

// One revision of the configuration history; also the element of the history's index.json (an
// indented array of them, read back with every key required).
struct ConfigRevision {
  std::string id;
  std::string file_path;
  std::uint64_t saved_unix = 0;
  std::string snapshot_file;
  bool operator==(const ConfigRevision&) const = default;
};
KW_RECORD_DECL(ConfigRevision);

// A restore the program rolled back at start, after it was stopped midway: the server's folder
// and the archive's file name.
struct RolledBackRestore {
  std::string folder;
  std::string archive;
  bool operator==(const RolledBackRestore&) const = default;
};
KW_RECORD_DECL(RolledBackRestore);

// `line` is the setting's line number in its file, counting from 1.
struct ConfigIndexEntry {
  std::string file;
  std::string key;
  std::string value;
  std::uint32_t line = 0;
  bool operator==(const ConfigIndexEntry&) const = default;
};
KW_RECORD_DECL(ConfigIndexEntry);

struct WorldInfo {
  std::string level_name;
  std::optional<std::string> seed;
  std::uint64_t world_size_bytes = 0;
  std::vector<std::string> dimensions;
  std::uint64_t mods_count = 0;
  std::uint64_t plugins_count = 0;
  bool operator==(const WorldInfo&) const = default;
};
KW_RECORD_DECL(WorldInfo);

struct LiveMapInfo {
  std::string plugin;
  std::string url;
  bool operator==(const LiveMapInfo&) const = default;
};
KW_RECORD_DECL(LiveMapInfo);

// ---- backups

struct BackupEntry {
  std::string filename;
  std::uint64_t size_bytes = 0;
  std::uint64_t created_unix = 0;
  bool operator==(const BackupEntry&) const = default;
};
KW_RECORD_DECL(BackupEntry);

// One top-level folder inside a backup archive.
struct BackupDimension {
  std::string name;
  std::uint64_t uncompressed_size_bytes = 0;
  std::uint64_t file_count = 0;
  bool operator==(const BackupDimension&) const = default;
};
KW_RECORD_DECL(BackupDimension);

// `dimensions` in ascending byte order of `name`; `total_size_bytes` their sum.
struct BackupContents {
  std::vector<BackupDimension> dimensions;
  std::uint64_t total_size_bytes = 0;
  bool operator==(const BackupContents&) const = default;
};
KW_RECORD_DECL(BackupContents);

// `left_out_warning` names the world folders left out as links to folders outside the server.
struct BackupResult {
  std::string filename;
  std::optional<std::string> secondary_copy_warning;
  std::optional<std::string> cloud_upload_warning;
  std::optional<std::string> left_out_warning;
  bool operator==(const BackupResult&) const = default;
};
KW_RECORD_DECL(BackupResult);

// ---- others

// `platform` is "paper", "fabric", "forge", "vanilla" or "unknown"; `confidence` "high" or "low".
struct InstallScan {
  std::string platform;
  std::optional<std::string> mc_version;
  std::optional<std::string> jar_path;  // or the argument file of a Forge or NeoForge layout
  bool has_world = false;
  std::string confidence;
  bool eula_accepted = false;  // eula.txt already says eula=true
  bool operator==(const InstallScan&) const = default;
};
KW_RECORD_DECL(InstallScan);

struct UpnpGateway {
  std::string control_url;
  std::string service_type;
  std::string local_ip;
  bool operator==(const UpnpGateway&) const = default;
};
KW_RECORD_DECL(UpnpGateway);

struct PluginUpdateInfo {
  std::string filename;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  std::optional<std::string> installed_version;
  std::optional<std::string> latest_version;
  bool update_available = false;
  std::string match_confidence;
  std::optional<std::string> error;
  bool operator==(const PluginUpdateInfo&) const = default;
};
KW_RECORD_DECL(PluginUpdateInfo);

// A plugin's Java source from the AI assistant: `warning` is the sanity check's message, none when
// it found no problem.
struct GeneratedPlugin {
  std::string filename;
  std::string code;
  std::optional<std::string> warning;
  bool operator==(const GeneratedPlugin&) const = default;
};
KW_RECORD_DECL(GeneratedPlugin);

struct RelayStatus {
  bool ok = false;
  std::string message;
  std::uint64_t at_unix = 0;
  bool operator==(const RelayStatus&) const = default;
};
KW_RECORD_DECL(RelayStatus);

}  // namespace kw
