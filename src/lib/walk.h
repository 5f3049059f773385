#pragma once
// Walking a folder tree depth first, each folder in the order the system lists it, following links
// to folders but walking each real folder once (so a link back up the tree ends nothing endlessly).
// For totals and searches of the user's own files; a walk that must not leave the tree (an archive,
// a copy, a remote read) goes below a folder descriptor instead (lib/beneath.h).
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "lib/result.h"

namespace kw {

enum class WalkErrors {
  Skip,  // a folder that can't be listed or an entry that can't be read is passed over
  Stop,  // ... ends the walk with the system's error text
};

// Calls `on_file` for every regular file (links followed) below `root`, with its path, its path
// relative to `root` ("/" between the names, the names' bytes as they are) and its status.
// Entries that are neither folders nor regular files (sockets, pipes, devices), and links that lead
// nowhere, are passed over. A failure answered by `on_file` ends the walk with it.
using WalkFileFn =
    std::function<Status(const std::filesystem::path& path, const std::string& relative, const struct stat& st)>;
Status walk_files(const std::filesystem::path& root, WalkErrors errors, const WalkFileFn& on_file);

}  // namespace kw
