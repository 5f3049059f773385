#pragma once
// What is mounted where. A folder of the user's may hold another disk or a folder of elsewhere
// mounted inside it (a shared plugins folder, a world on a network disk); what lies below such a
// mount point is not the folder's own, and a removal of the folder must never reach it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The mount points of this process (as /proc/self/mountinfo lists them, escapes decoded) that lie
// strictly inside the folder open at `dir`, in the order listed. Empty when none, and when the
// folder's path or the mount table can't be read (the walk's own check then stands alone).
std::vector<std::filesystem::path> mounts_inside(int dir);

// The mount points a mountinfo text lists (its fifth field, "\040" and the other octal escapes
// decoded) that lie strictly inside `folder` (absolute, normal).
std::vector<std::filesystem::path> mounts_inside(std::string_view mountinfo, const std::filesystem::path& folder);

// Which mount the file open at `fd` is on: its mount id where the system tells it, else its device.
// None when neither can be read.
std::optional<uint64_t> mount_of(int fd);

}  // namespace kw
