#pragma once
// The file operations the remote relay runs on a server folder for the website: list a folder,
// read a text file, replace a text configuration file. Paths pass the path rule's text part, and
// are then reached through the server folder's handle (lib/server_root.h) without following a link
// at any step (a link on the way refuses the path with the unsafe-path message); what was reached
// is judged on the opened descriptor. Files are at most 512 KB each way; the program's own files
// (kettleway-*, .kettleway*, user_jvm_args.txt) and what decides what runs (libraries/, jars,
// *args.txt, start scripts) are neither read nor written, judged by the names along the path
// (lib/program_files.h).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/result.h"
#include "records/replies.h"

namespace kw {

inline constexpr uint64_t kRemoteFileLimit = 524288;

// Folders first, then files, each by name byte for byte.
Result<std::vector<RemoteFileEntry>> remote_list_directory(const std::string& folder, const std::string& relative);
// A file with more than one hard link is never read (its other name may be anywhere), nor one that
// is, by device and inode, one of the program's own files in `program_folder` (its data folder).
// Errors: the unsafe-path message, "That file belongs to Kettleway and can't be read remotely.",
// "That file decides what the server runs and can't be read remotely.", the system's text,
// "That's a directory, not a file.", "That file has more than one link and can't be read remotely.",
// "File is too large to open remotely ({} KB, limit 512 KB).", "This file isn't plain text.".
Result<std::string> remote_read_file(const std::string& folder, const std::string& relative,
                                     const std::filesystem::path& program_folder = {});
// Replaces an existing file by a new one beside it, renamed over its name (never written through
// an existing name). Errors: "Content is too large to write remotely (limit 512 KB)." (tested
// first), the unsafe-path message, "That file belongs to Kettleway and can't be changed remotely.",
// "That file decides what the server runs and can't be changed remotely.", "That file doesn't
// exist.", "That's a directory, not a file.", "Only text configuration files can be changed
// remotely.", the system's text.
Status remote_write_file(const std::string& folder, const std::string& relative, const std::string& content);

}  // namespace kw
