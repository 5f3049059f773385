#pragma once
// The write path, shared by the settings code and every subsystem that keeps a file of its own in a
// server folder: whole-file atomic writes, a file made to take a name (NewFile), whole-file reads,
// moving an unreadable file aside. It stands on the layer that knows what each file system lacks
// (lib/file_system.h) and on the records of what a kill leaves (lib/write_records.h); the text of
// operating-system failures is lib/os_error.h. This header hands all of them on.
#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/beneath.h"
#include "lib/file_system.h"
#include "lib/folder_lock.h"
#include "lib/os_error.h"
#include "lib/result.h"
#include "lib/write_records.h"

namespace kw {

// How write_file_atomically sets the new file's permission bits.
enum class FileMode {
  Keep,     // an existing file keeps its bits; a new one gets 0666 less the umask
  Private,  // 0600 whatever the file had: it holds a secret
};

// What a write has on the disk when it answers: its file and the folder's new name (All), or its
// file only (FileOnly), for a file of a folder whose next write, flushed whole, makes both names
// lasting at once: a name is lasting only once its folder is flushed after it. With None nothing
// is flushed: for a file that only marks a place, whose text a power cut may lose unharmed.
enum class Flush { All, FileOnly, None };

// Replaces `path` with `content` as a whole, through a NewFile in its folder: a reader sees either
// the old or the new text, and a link or a second hard link at that name is replaced, never written
// through. The folder must exist (links along its path are followed).
Status write_file_atomically(const std::filesystem::path& path, std::string_view content,
                             FileMode mode = FileMode::Keep);
// The same for the file `name` of the folder `dir` (a descriptor): the folder reached once is the
// one written in.
Status write_file_atomically_at(int dir, std::string_view name, std::string_view content,
                                FileMode mode = FileMode::Keep, Flush flush = Flush::All);

// A file made to take a name in a folder. Its bytes go to a file of its own that has no name at
// all while it is written (O_TMPFILE, 0600): a kill at any moment leaves nothing behind, and the
// name keeps what it had. `commit` links the file into place once it is whole: straight at the name
// when the name is free, else under a hidden name with a random part (".kettleway-write-{16 hex}")
// that is then renamed over the name, so that a reader sees either the old or the new file. On a
// file system without unnamed files, the file is made under such a hidden name from the start
// (O_CREAT | O_EXCL | O_NOFOLLOW, 0600: a file or a link already there is never written through).
// A hidden name is recorded first in the program's own data folder (set_write_records_folder), with
// the folder it is in and, once made, the file's device and inode and what the file is as the
// program leaves it at each step (its size, or the sizes a write under way goes between, and its
// change time once no write is under way), so that the next start takes away what a kill left there
// by that identity, and only while the file is still as it was left (tidy_interrupted_writes);
// nothing is ever removed for its name. A NewFile dropped without a commit takes its file away
// again. The folder is held by a descriptor from the start, so a folder on its path swapped for a
// link later changes nothing of where the file goes.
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
  // Says that up to `bytes` more are about to be written through fd() itself (a copy by the
  // kernel), so that what a kill leaves of them is still known as this file.
  void will_write(uint64_t bytes);
  // Flushes the file to disk, gives it `bits`, and renames it to the name: over what is there, or
  // with `replace` false only while the name is free (EEXIST's text otherwise); then flushes the
  // folder. With `flush` false nothing is flushed (a download spares its writer the wait for the
  // disk); with `flush_folder` false the file is and the folder is not (several files of one folder
  // written in turn share the flush of the folder after the last: see Flush). On failure the
  // temporary goes. Errors: the system's text.
  Status commit(mode_t bits, bool replace = true, bool flush = true, bool flush_folder = true);

 private:
  NewFile(UniqueFd dir, UniqueFd fd, std::string name)
      : dir_(std::move(dir)), fd_(std::move(fd)), name_(std::move(name)) {}
  void abandon();
  // Gives the unnamed file the name `at` (EEXIST when it is taken): 0, else the error number.
  int link_as(const std::string& at);
  // Takes the hidden name away, when it still holds this file, and ends its record.
  void drop_hidden_name();
  // Records what the file is now (`st`), or, with `st` null, that it is about to change from size_
  // to at most `up_to` bytes.
  void record_state(const struct stat* st, uint64_t up_to = 0);

  UniqueFd dir_;
  UniqueFd fd_;
  std::string name_;
  bool unnamed_ = false;  // made without a name (O_TMPFILE)
  std::string temp_;      // the hidden name the file has now; empty while it has none, and once renamed
  std::string record_;    // the file that records the hidden name; empty when none
  UniqueFd record_fd_;    // ... open for its state line, rewritten in place at record_at_
  off_t record_at_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::optional<std::pair<int64_t, int64_t>> born_;  // when the file was made, where that is kept
  uint64_t size_ = 0;  // the bytes written to the file so far, as far as this object knows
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

// The canonical path of a server folder, the key of every per-server table. (The folder's lock,
// lock_server_folder, is keyed by its identity: lib/folder_lock.h.)
std::string server_folder_key(std::string_view folder);

// Seconds since the Unix epoch (0 before 1970).
uint64_t unix_now();
// Milliseconds since the Unix epoch (0 before 1970).
uint64_t unix_millis_now();

}  // namespace kw
