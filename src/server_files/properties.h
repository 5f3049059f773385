#pragma once
// A Minecraft server's server.properties: one "key=value" pair per line, read and changed in place.
//
// Reading rule of one line: trimmed of white space; empty or starting with "#" is no property; else
// split at the first "=" (none: no property), key and value each trimmed. Lines end in "\n" or
// "\r\n"; the last line may lack an ending. Nothing is escaped or unescaped.
//
// Writing changes the lines of the listed keys in place ("key=value", the key as the line had it),
// appends missing keys in the given order, keeps every other line (comments, blank lines, other
// keys, bytes that are not UTF-8) as it was, and always ends the file with "\n" ("\n" endings only).
//
// The file is reached through the server folder's handle (lib/server_root.h): a link at its name is
// never read through (it reads as no properties), and a change refuses it with the path rule's
// "Refusing unsafe path: server.properties".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "records/player_lists.h"  // PropertyEntry

namespace kw {

inline constexpr std::string_view kServerPropertiesFileName = "server.properties";

// ---- on text
// The reading rule of one line: its key and value, or none.
std::optional<std::pair<std::string_view, std::string_view>> parse_property_line(std::string_view line);
// Every property line of the text, in order, duplicates included.
std::vector<PropertyEntry> parse_properties(std::string_view text);
// The text with the entries set (rules above). A key listed twice takes its last value in place of
// an existing line, its first when appended.
std::string set_properties_in_text(std::string_view text, const std::vector<PropertyEntry>& entries);

// ---- on the folder's file
// The value of the first line with exactly this key; none when the file is missing, unreadable or
// not UTF-8, or has no such line.
std::optional<std::string> read_server_property(const std::string& folder, std::string_view key);
// All pairs of the file in file order; empty when it is missing, unreadable or not UTF-8.
std::vector<PropertyEntry> get_server_properties(const std::string& folder);
// Rewrites the file with the entries set (atomically, through a temporary file, mode 0600: the file
// holds the RCON password). A missing file
// counts as empty. A file that exists but cannot be read is left untouched and its read error
// returned. A key or value holding a line break (which would add a line of its own, another
// property) is refused before anything is read. Errors: "{message} (os error {code})", or
// "Line breaks aren't allowed in server.properties: {key}".
Status write_server_properties(const std::string& folder, const std::vector<PropertyEntry>& entries);
// The same for settings the game must read as written (the RCON keys): every line that sets one of
// the keys as the game reads the file (a key ends at "=", ":" or white space; a line ending in an
// odd number of backslashes goes on in the next) is replaced by "key=value", so that no earlier or
// later duplicate overrides it.
Status write_server_properties_everywhere(const std::string& folder, const std::vector<PropertyEntry>& entries);
// Command "set_server_properties": records a configuration-history revision of the file (a
// failure to record does not stop the save), then write_server_properties. A save that fails takes
// its revision back, and says what could not be saved ("Couldn't save Alpha's server.properties: …").
Status set_server_properties(const std::string& folder, const std::vector<PropertyEntry>& entries);

// A port number as the settings files hold it: an optional "+", then one or more decimal digits and
// nothing else, at most 65535.
std::optional<uint16_t> parse_port_value(std::string_view text);

}  // namespace kw
