#pragma once
// Copying a file into place whole: the bytes go to a new temporary file beside the target (a
// NewFile), which is then renamed to the target's name, so that a reader never sees half a file and
// a link or a second hard link at the target's name is replaced, never written through.
#include <filesystem>
#include <string_view>

#include "lib/result.h"

namespace kw {

enum class CopyMode { Replace, KeepExisting };

// Copies `source` (links followed) to `target`. With KeepExisting an existing target is left alone
// and the copy fails with EEXIST's text. Errors: the system's text.
Status copy_file_whole(const std::filesystem::path& source, const std::filesystem::path& target, CopyMode mode);
// The same from the open regular file `source` (read from where it stands) to the entry `name` of
// the folder `dir` (a descriptor).
Status copy_open_file_at(int source, int dir, std::string_view name, CopyMode mode);

}  // namespace kw
