#pragma once
// File handling shared by the settings code and every subsystem that keeps a file of its own in a
// server folder: whole-file atomic writes, one lock per server folder, moving an unreadable file
// aside, and the text of operating-system failures.
#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kw {

// "{system message} (os error {code})", the form every operating-system failure is reported in.
std::string os_error_text(int code);

// How write_file_atomically sets the new file's permission bits.
enum class FileMode {
  Keep,     // an existing file keeps its bits; a new one gets 0666 less the umask
  Private,  // 0600 whatever the file had: it holds a secret
};

// Replaces `path` with `content` as a whole: written to a temporary file in the same folder
// (created 0600, so a copy left by a killed write shows nobody its text), flushed to disk and
// renamed over the old file, so a reader sees either the old or the new text. The folder must
// exist. Temporary files of earlier writes into the same folder whose writer is gone are removed
// first.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content,
                             FileMode mode = FileMode::Keep);

// The bits a new file gets: 0666 less the process's umask.
mode_t new_file_mode();

// The name write_file_atomically gives a temporary file for `name`: ".{name}.tmp-{pid}-{n}".
bool is_atomic_write_temp_name(std::string_view name);

// The most read_whole_file reads unless told otherwise: every settings, list and configuration file
// the program reads whole is far below it.
inline constexpr uint64_t kMaxWholeFileBytes = 8ull << 20;

// Reads a whole file. Failure: the errno of the failed call (ENOENT for a missing file); a file that
// is not a regular file (a pipe, a device, a socket, a folder) or is larger than the limit is not
// read at all.
struct ReadOutcome {
  std::optional<std::string> text;
  int error = 0;
  enum class Refused { No, NotRegular, TooLarge } refused = Refused::No;
  uint64_t limit = 0;
  // The failure as a user reads it: "not a regular file", "larger than 8 MB", or the system's text.
  std::string error_text() const;
};
ReadOutcome read_whole_file(const std::filesystem::path& path, uint64_t limit = kMaxWholeFileBytes);

// Opens a file for reading without ever blocking on it (a named pipe with no writer would hold the
// caller forever) and answers its descriptor only when it is a regular file: else -1 with errno
// (EISDIR for a folder, ENXIO-like refusal reported through `not_regular`).
int open_regular_file(const std::filesystem::path& path, bool& not_regular);
// The error text of a file that is not a regular file.
std::string not_regular_file_text(const std::filesystem::path& path);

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
