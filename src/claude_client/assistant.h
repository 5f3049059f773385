#pragma once
// The page's AI assistant commands: a starter plugin or a server.properties file written for a
// server, a log explained, a server's class list rebuilt, and a generated file saved into the
// server folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/replies.h"  // GeneratedPlugin

namespace kw {

class App;

Task<Result<GeneratedPlugin>> generate_plugin(App& app, std::string description,
                                              std::optional<std::string> server_folder);
// The model's answer exactly as received.
Task<Result<std::string>> generate_config(App& app, std::string description, std::optional<std::string> server_folder);
// The last 12000 characters of the excerpt are sent.
Task<Result<std::string>> analyze_log(App& app, std::string excerpt);
// Deletes the folder's context cache and builds it again; the number of classes listed (0-200).
// Error: "Could not find a server jar in this folder."
Result<std::uint64_t> rescan_server_context(std::string folder);

// Writes the text as the named file inside the folder, reached through the folder's handle
// (lib/server_root.h) without following a link: the path rule refuses a name that leaves it, and a
// link on the way. The text comes from a model's reply, so the program's own files and folders and
// those that decide what the server runs (lib/program_files.h) are refused whatever the name's
// case. The server's own server.properties is written only as a valid properties file (see below),
// after a revision of the old one is recorded. Errors: the new-name rule's, the path rule's,
// "That file belongs to Kettleway and can't be written by the assistant.", "That file decides what
// the server runs and can't be written by the assistant.", the system's text alone.
Status write_generated_file(std::string folder, std::string filename, std::string contents);

// Keys the program sets in server.properties itself (RCON and the game port): a generated file
// never changes them; the page asks the user about each before setting one.
bool is_managed_property(std::string_view key);

// The server.properties a model wrote, made fit to save over `current` (the file's text now):
// markdown fences dropped; every other line must be blank, a comment ("#" or "!") or "key=value"
// with a plain key, each key once; managed keys keep their current lines (a generated value for
// one is dropped). Errors name the first bad line; a text without any property is refused.
Result<std::string> merge_generated_properties(std::string_view generated, std::string_view current);

}  // namespace kw
