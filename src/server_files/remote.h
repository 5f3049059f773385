#pragma once
// The file operations the remote relay runs on a server folder for the website: list a folder,
// read a text file, replace a text file. Paths go through the path rule; files are at most 512 KB
// each way; the program's own files (kettleway-*, .kettleway*, user_jvm_args.txt) are never written.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.h"
#include "records/replies.h"

namespace kw {

inline constexpr uint64_t kRemoteFileLimit = 524288;

// Folders first, then files, each by name byte for byte.
Result<std::vector<RemoteFileEntry>> remote_list_directory(const std::string& folder, const std::string& relative);
// Errors: the unsafe-path message, the system's text, "That's a directory, not a file.",
// "File is too large to open remotely ({} KB, limit 512 KB).", "This file isn't plain text.".
Result<std::string> remote_read_file(const std::string& folder, const std::string& relative);
// Replaces an existing file. Errors: "Content is too large to write remotely (limit 512 KB)." (tested
// first), the unsafe-path message, "That file belongs to Kettleway and can't be changed remotely.",
// "That file doesn't exist.", "That's a directory, not a file.", the system's text.
Status remote_write_file(const std::string& folder, const std::string& relative, const std::string& content);

}  // namespace kw
