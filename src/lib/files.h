#pragma once
// File handling shared by the settings code and every subsystem that keeps a file of its own in a
// server folder: whole-file atomic writes, one lock per server folder, moving an unreadable file
// aside, and the text of operating-system failures.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kw {

// "{system message} (os error {code})", the form every operating-system failure is reported in.
std::string os_error_text(int code);

// Replaces `path` with `content` as a whole: written to a temporary file in the same folder,
// flushed to disk and renamed over the old file, so a reader sees either the old or the new text.
// The folder must exist. An existing file keeps its permission bits.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

// Reads a whole file. Failure: the errno of the failed call (ENOENT for a missing file).
struct ReadOutcome {
  std::optional<std::string> text;
  int error = 0;
};
ReadOutcome read_whole_file(const std::filesystem::path& path);

// Moves a file that could not be read out of the way, to "{path}.unreadable-{unix seconds}" (a
// further "-2", "-3"… when that name is taken), and says so in one line on standard error. `why` is
// the reason given in that line. Answers the new path, or none when the move failed (also said).
std::optional<std::filesystem::path> move_unreadable_aside(const std::filesystem::path& path, std::string_view why);

// The process-wide lock of one server folder. Every load-change-save of a file the program owns in
// that folder holds it; the key is the folder's canonical path, so two spellings of one folder
// share a lock. The lock is recursive: code that holds it may call functions that take it again.
using FolderLock = std::unique_lock<std::recursive_mutex>;
// The canonical path of a server folder, the key of every per-server table.
std::string server_folder_key(std::string_view folder);
FolderLock lock_server_folder(std::string_view folder);

// Seconds since the Unix epoch (0 before 1970).
uint64_t unix_now();
// Milliseconds since the Unix epoch (0 before 1970).
uint64_t unix_millis_now();

}  // namespace kw
