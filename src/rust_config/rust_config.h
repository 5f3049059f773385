#pragma once
// The Rust dedicated server's settings file cfg/server.cfg, and the game port of any server.
//
// A setting line is the key, white space and the value, with or without double quotes. A line
// holds key K when, trimmed, it begins with K followed by white space (for reading, a line that is
// only K holds it too, with an empty value).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "records/game_type.h"

namespace kw {

// Sets one setting: every line holding the key becomes `key "value"` (nothing escaped); with none,
// that line is appended. Other lines keep their bytes; the file is written with "\n" endings and a
// final "\n"; the cfg folder is created when missing; a missing file counts as empty. A file that
// exists but cannot be read is left untouched and its read error returned. Errors are the system's
// text "{message} (os error {code})", and "Refusing unsafe path: cfg/server.cfg" when the file or
// the cfg folder is a link (never read or written through).
Status set_rust_cfg_value(const std::string& folder, std::string_view key, std::string_view value);

// The value of one setting of cfg/server.cfg (the first line holding the key; double quotes around
// the value stripped), or none when the file, the key or a readable UTF-8 text is missing, or the
// file or the cfg folder is a link.
std::optional<std::string> read_rust_cfg_value(const std::string& folder, std::string_view key);

// The game port of a server of game `game`: `server.port` of cfg/server.cfg for Rust (quotes around
// the value stripped), else `server-port` of server.properties; none when the file or key is
// missing or the value is no port (parse_port_value). Never fails; no default.
std::optional<uint16_t> read_game_port(const std::string& folder, GameType game);
// The same for the game of the server's configuration (loaded now).
std::optional<uint16_t> read_server_port(const std::string& folder);

}  // namespace kw

namespace kw {

// The Rust game server's identity: passed to every launch, and the folder "server/kettleway" of the
// server folder holds its saves.
inline constexpr std::string_view kRustIdentity = "kettleway";
// ("server/kettleway", its path) when that is a folder of the server folder; else nothing.
std::vector<std::pair<std::string, std::filesystem::path>> rust_identity_folder(const std::string& folder);

}  // namespace kw
