#pragma once
// The server file browser: the page's operations on the files of a server folder's sub-folders
// (content folders such as mods or plugins, configuration files, archives to unpack, the server
// icon), and the "Save As..." writer.
//
// Every `subdir` and `filename` from the page goes through the path rule's text part
// (lib/safe_path.h: no root, drive, NUL or ".." component), and is then reached through the
// server folder's handle (lib/server_root.h), one step at a time without following a link: a link
// anywhere on the way, wherever it leads, is refused with "Refusing unsafe path: {}" naming the
// sub-folder or the file as given (the listing commands answer an empty list instead). A link at a
// file's own name is removed or renamed as itself and never read through. Files are written whole
// through a temporary file and a rename.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "records/replies.h"

namespace kw {

class App;

// The file's extension, lower-cased, is one whose saves are kept in the configuration history.
bool is_history_extension(std::string_view filename);

// The most files one listing holds: a folder of hundreds of thousands lists the first by name, and
// how many more it has.
inline constexpr size_t kMaxListedFiles = 5000;

// ---- commands
// The files directly in the sub-folder, by name byte for byte: the first kMaxListedFiles of them,
// with the count of the others in `more`. A link to a file is listed with the size of what it leads
// to. What the listing holds meanwhile is those first files, however many the folder has.
FileListing list_server_files(const std::string& folder, const std::string& subdir);
// Copies each source that is a file (a path the user picked, anywhere) into the sub-folder (made
// when missing) under its own name, replacing a file of that name; a link of that name is refused.
// Errors: "Failed to copy {source}: {cause}", the system's text.
Status add_server_files(const std::string& folder, const std::string& subdir,
                        const std::vector<std::string>& source_paths);
// Deletes a file (not a folder).
Status remove_server_file(const std::string& folder, const std::string& subdir, const std::string& filename);
// Renames a file in its sub-folder to `new_name` trimmed. Errors: "Enter a simple filename, with no
// slashes.", "\"{}\" already exists.", the system's text.
Status rename_server_file(const std::string& folder, const std::string& subdir, const std::string& filename,
                          const std::string& new_name);
// The whole file as text; "This file isn't plain text." when it is not UTF-8.
Result<std::string> read_server_file_text(const std::string& folder, const std::string& subdir,
                                          const std::string& filename);
// Records a revision first for configuration files (is_history_extension), then writes the file.
// A name not taken yet must pass the new-name rule (lib/safe_path.h), whose text is the error.
Status write_server_file_text(const std::string& folder, const std::string& subdir, const std::string& filename,
                              const std::string& contents);
// Unpacks the archive into a new folder beside it named after it without its extension; entries
// that are links or have no safe name are left out (and counted in the log). An archive with no
// entries makes no folder. Errors: "Invalid zip filename", "\"{}\" already exists.", "Nothing was
// unpacked from {}: each of its {} entries is a link or has a name leading outside its folder."
// ("its only entry" for one; every entry left out, nothing is made), those of ZipReader. The
// unpacking goes into a folder under a hidden name beside the new one (lib/pending_work.h), which
// takes the name only once whole; a failure or a name taken meanwhile leaves nothing.
Status extract_server_zip(App& app, const std::string& folder, const std::string& subdir, const std::string& filename);
// The configuration files at any depth under plugins, by relative path byte for byte; links are
// passed over.
std::vector<PluginConfigFile> list_plugin_configs(const std::string& folder);
// The folders directly in the server folder, byte for byte; a link to a folder is listed too (what
// is below it is refused by every command).
std::vector<std::string> list_server_folders(const std::string& folder);
// Errors: "Enter a simple folder name, with no slashes or dots.", "\"{}\" already exists.".
Status create_server_folder(const std::string& folder, const std::string& name);
Status write_server_icon(const std::string& folder, const std::vector<uint8_t>& bytes);
// Writes the text to a path the user chose in a save dialog.
Status write_text_file(const std::string& path, const std::string& contents);

// The exists message: "\"{name}\" already exists."
std::string exists_message(std::string_view name);

}  // namespace kw
