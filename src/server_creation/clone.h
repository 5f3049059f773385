#pragma once
// Copying a stopped server into a new folder that can run beside it: everything but the backups,
// the logs and the pid file (and, for a fresh world, the world folders), with its own identity and
// the next free game and query ports.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// Copies `source_folder` to `parent_folder`/`name` (see above) and answers the new folder. Refuses
// a running source ("Stop the server before cloning it."), a name that is not one plain folder
// name, a target where anything exists, and a target inside the source ("Can't clone a server into
// its own folder."), each before anything is made. The copy is made under a hidden name beside the
// target and takes its name only when whole (a name taken meanwhile: "{} already exists. Choose a
// different name or location."); a failure removes that folder alone (the message then may end
// with the "partially-cloned folder" clean-up text). The page
// registers and selects the new folder afterwards.
Task<Result<std::string>> clone_server(App& app, std::string source_folder, std::string parent_folder, std::string name,
                                       bool clone_world);

// Copies a directory tree: real folders are descended into, files are copied (replacing what is
// there), a link that resolves inside `source` is made again pointing at the same place in the copy
// (relative to where it stands), and links that lead out of it or nowhere are left out, as are pipes,
// sockets and devices. Nothing from outside `source` is ever copied: the tree is walked and read
// below a descriptor of `source` and written below one of `destination`, no link followed on either
// side, so a tree deeper than the path limit is copied whole. Folders are made as the files and
// links they hold need them. Stops at the first failure with the system's text.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// The first port from `start` up that is not used; none when every port up to 65535 is.
std::optional<std::uint16_t> next_free_port(std::uint16_t start, const std::set<std::uint16_t>& used);

}  // namespace kw
