#pragma once
// Each server's configuration file, "kettleway-server-config.json" in the server folder: the
// whole `ServerConfig` record (records/server_config.h), written with two-space indentation.
//
// How to change a server's configuration from any subsystem:
//
//   Status s = update_server_config(folder, [&](ServerConfig& c) { c.last_backup_unix = now; });
//
// update_server_config holds the folder's lock across load, change and save, so changes made by
// other threads (page commands, background loops) and other programs are never lost; it answers the
// lock's refusal when another program holds it too long. For a sequence that decides whether to
// save, hold the lock yourself:
//
//   auto lock = lock_server_folder(folder);
//   if (!lock) return std::move(lock).take_error();
//   ServerConfig c = load_server_config(folder);
//   if (...) { ...; return save_server_config(folder, c); }
//
// Code that only reads calls load_server_config and does not save: it waits for no lock.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/files.h"
#include "lib/program_files.h"
#include "lib/result.h"
#include "records/server_config.h"

namespace kw {

// The folder joined with the file name.
std::filesystem::path server_config_path(std::string_view folder);

// The record of a new server.
ServerConfig default_server_config();

// The server's record. Never fails: a missing file gives the default record. A file that exists but
// cannot be read (a link, not UTF-8, not JSON, a field of the wrong type, …) also gives the default record,
// and is first moved aside to "kettleway-server-config.json.unreadable-{unix}" with one line on
// standard error, so that no later save overwrites it. A DNS token found in a file written by an
// older version is moved into the credential store and the file rewritten without it.
ServerConfig load_server_config(std::string_view folder);

// The configuration file of `folder` read as it stands, through the folder's handle (a link at its
// name is not read: ELOOP): nothing moved aside, no lock taken. ENOENT when the folder can't be
// opened.
ReadOutcome read_server_config_file(std::string_view folder);

// The refusal of a record whose file would be larger than load_server_config reads.
inline constexpr std::string_view kServerConfigTooLarge =
    "This change would make the server's configuration file larger than 8 MB, the most that is read back, so it "
    "wasn't saved.";

// Writes the whole record to the file (atomically, through a temporary file in the folder). The
// folder must exist. Fails with "Couldn't save {server}'s settings: {message} (os error {code})"
// (the folder's last name, the system's text), or, leaving the file as it was, with
// kServerConfigTooLarge when the text would be past kMaxWholeFileBytes.
Status save_server_config(std::string_view folder, const ServerConfig& config);
// The same for a change the person knows by another name than the server's settings (a ban, say): a
// failure of the system is told as "Couldn't save {folder's name}'s {what}: ...".
Status save_server_config(std::string_view folder, const ServerConfig& config, std::string_view what);

// Load, change, save, with the folder's lock held throughout; a refused save leaves the file as it
// was.
Status update_server_config(std::string_view folder, const std::function<void(ServerConfig&)>& change);
// The same for a setting saved with what may be its value already: when the file, read as it
// stands (no lock), is a record load_server_config reads as it is, with the bits save_server_config
// gives, and `change` leaves that record as it is, nothing is written and no lock is waited for.
// `change` may be called twice, so it only sets fields of the record.
Status update_server_config_unless_same(std::string_view folder, const std::function<void(ServerConfig&)>& change);

}  // namespace kw
