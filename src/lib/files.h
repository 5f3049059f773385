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
#include <utility>

#include "lib/beneath.h"
#include "lib/result.h"

namespace kw {

// "{system message} (os error {code})", the form every operating-system failure is reported in.
std::string os_error_text(int code);

// How write_file_atomically sets the new file's permission bits.
enum class FileMode {
  Keep,     // an existing file keeps its bits; a new one gets 0666 less the umask
  Private,  // 0600 whatever the file had: it holds a secret
};

// Replaces `path` with `content` as a whole, through a NewFile in its folder: a reader sees either
// the old or the new text, and a link or a second hard link at that name is replaced, never written
// through. The folder must exist (links along its path are followed).
Status write_file_atomically(const std::filesystem::path& path, std::string_view content,
                             FileMode mode = FileMode::Keep);
// The same for the file `name` of the folder `dir` (a descriptor): the folder reached once is the
// one written in.
Status write_file_atomically_at(int dir, std::string_view name, std::string_view content,
                                FileMode mode = FileMode::Keep);

// A file made to take a name in a folder. Its bytes go to a temporary file beside that name
// (".{name}.tmp-{pid}-{n}", created 0600 with O_CREAT | O_EXCL | O_NOFOLLOW: a file or a link
// already there is never written through, and a copy left by a killed write shows nobody its bytes),
// which `commit` renames over the name once it is whole; until then the name keeps what it had, and
// a NewFile dropped without a commit takes its temporary away again. The folder is held by a
// descriptor from the start, so a folder on its path swapped for a link later changes nothing of
// where the file goes. Temporary files that earlier writes into the folder left, whose writer is
// gone, are removed first (by name, never following a link).
class NewFile {
 public:
  // In the folder `dir`, for `name` (one component). Errors: the system's text.
  static Result<NewFile> create_at(int dir, std::string_view name);
  // In the folder of `target`, for its last name; links along the folder's path are followed.
  static Result<NewFile> create_beside(const std::filesystem::path& target);

  NewFile(NewFile&& o) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  ~NewFile();

  int fd() const { return fd_.get(); }
  int dir() const { return dir_.get(); }
  const std::string& name() const { return name_; }
  // The bits FileMode::Keep gives: those of the regular file at the name now (a link there is not
  // followed), else new_file_mode().
  mode_t kept_bits() const;
  // Writes all of `bytes`. Errors: the system's text.
  Status write(std::string_view bytes);
  // Flushes the file to disk, gives it `bits`, and renames it to the name: over what is there, or
  // with `replace` false only while the name is free (EEXIST's text otherwise); then flushes the
  // folder. With `flush` false nothing is flushed (a download spares its writer the wait for the
  // disk). On failure the temporary goes. Errors: the system's text.
  Status commit(mode_t bits, bool replace = true, bool flush = true);

 private:
  NewFile(UniqueFd dir, UniqueFd fd, std::string name, std::string temp)
      : dir_(std::move(dir)), fd_(std::move(fd)), name_(std::move(name)), temp_(std::move(temp)) {}
  void abandon();

  UniqueFd dir_;
  UniqueFd fd_;
  std::string name_;
  std::string temp_;  // empty once renamed or removed
};

// A download's body as it arrives, piece by piece: written to a NewFile beside `path`, made with
// the first piece, that takes the name only once the body is whole (commit), so a transfer that
// fails part way leaves the name as it was. An HTTP client's thread fills it during the transfer;
// the task takes it back afterwards.
class DownloadFile {
 public:
  explicit DownloadFile(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }
  // Whether the file was made: a piece of the body has come.
  bool started() const { return file_.has_value(); }
  // Writes the whole piece, making the file first when it is the first. Errors: the system's text,
  // kept in error() as well.
  Status write(std::string_view piece);
  // The file (an empty one when no piece came) takes its name with the bits a file there had (else
  // a new file's). Not flushed to disk: a download is not worth a wait for the disk.
  Status commit();
  // The file goes, unnamed.
  void abandon() { file_.reset(); }
  // The text of the last failure to make or write the file; empty when there was none.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path path_;
  std::optional<NewFile> file_;
  std::string error_;
};

// The bits a new file gets: 0666 less the process's umask.
mode_t new_file_mode();

// The name write_file_atomically gives a temporary file for `name`: ".{name}.tmp-{pid}-{n}".
bool is_atomic_write_temp_name(std::string_view name);
// Of such a name: the `name` it is for and the writer's pid; none for any other name.
std::optional<std::pair<std::string, pid_t>> atomic_write_temp_parts(std::string_view name);
// The `name` a temporary file `temp` in the folder open at `dir` was written for, when `temp` is such
// a name and a regular file there (a link is not followed); none otherwise. The start-up tidy takes
// such a file of a record the program writes, whatever pid it carries (pids come round again, and
// repeat from start to start in a container), unless this process writes that record now.
std::optional<std::string> atomic_write_temp_at(int dir, std::string_view temp);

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
// Reads the open file `fd` whole from where it stands, at most `limit` bytes (the caller judged
// what it is).
ReadOutcome read_whole_fd(int fd, uint64_t limit = kMaxWholeFileBytes);

// Opens a file for reading without ever blocking on it (a named pipe with no writer would hold the
// caller forever) and answers its descriptor only when it is a regular file: else -1 with errno
// (EISDIR for a folder, ENXIO-like refusal reported through `not_regular`).
int open_regular_file(const std::filesystem::path& path, bool& not_regular);
// The same for `relative` below the folder `dir`, reached as open_beneath reaches it: a link on the
// way or at the end is never followed (ELOOP).
int open_regular_file_beneath(int dir, std::string_view relative, bool& not_regular);
// The error text of a file that is not a regular file.
std::string not_regular_file_text(const std::filesystem::path& path);

// Moves a file that could not be read out of the way, to "{path}.unreadable-{unix seconds}" (a
// further "-2", "-3"… when that name is taken), and says so in one line on standard error. `why` is
// the reason given in that line. Answers the new path, or none when the move failed (also said).
std::optional<std::filesystem::path> move_unreadable_aside(const std::filesystem::path& path, std::string_view why);
// The same for the entry `name` of the folder `dir` (the entry itself, a link as the link), shown
// as `shown` in the line. Answers the entry's new name.
std::optional<std::string> move_unreadable_aside_at(int dir, const std::string& name,
                                                    const std::filesystem::path& shown, std::string_view why);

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
