#pragma once
// Opening what was checked. Another process of the same user can swap a folder or a file for a link
// between the moment the program looks at a path and the moment it opens it; a check made on a path
// says nothing about what a later open of that path reaches. So a folder the program reads or
// writes on someone's behalf is opened once, and everything below it is reached through that
// descriptor, one step at a time, never following a link; and every decision about what was
// reached (a regular file or not, its link count, its device and inode, its size) is made on the
// opened descriptor with fstat.
//
// Paths below a folder are "/"-separated, relative, without "." or ".." components; their length
// is not bounded by the system's path limit (a tree deeper than PATH_MAX is reached step by step).
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lib/walk.h"

namespace kw {

// A file descriptor that is closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens a folder as the root of what follows. Links along `folder` itself are followed: the folder
// is whatever that path names now (a server folder may well be reached through a link the user
// made). Errors: the system's text.
Result<UniqueFd> open_folder(const std::filesystem::path& folder);

// Opens `relative` below the folder `dir` with `flags` (O_CLOEXEC and O_NOFOLLOW are added; with
// O_CREAT, `mode`), following no link at any step: a link anywhere along the way or at the end fails
// with ELOOP (with O_DIRECTORY too, which alone would call a link at the end "not a directory"), a
// ".." or absolute text with EXDEV. The empty text opens `dir` itself again. Answers
// the descriptor, or -1 with errno set. Uses openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS
// where the kernel has it, else openat one component at a time.
int open_beneath(int dir, std::string_view relative, int flags, mode_t mode = 0);

// The components of a "/"-separated relative path, empty ones (a doubled or trailing "/") left out.
std::vector<std::string> path_components(std::string_view relative);

// The names in the folder `dir`, "." and ".." aside, in the order the system lists them. Listed
// through a descriptor of its own, so `dir`'s position is left as it was. A folder that can't be
// listed has none, and the system's error number goes to `error` when given (else it is 0).
std::vector<std::string> folder_names(int dir, int* error = nullptr);

// Opens the folder that holds `relative`'s last component (as open_beneath does), and answers it
// with that last name: the pair an openat, unlinkat, renameat or mkdirat below `dir` takes. Fails as
// open_beneath does; EINVAL for the empty text.
struct ParentAndName {
  UniqueFd parent;
  std::string name;
};
Result<ParentAndName> open_parent_beneath(int dir, std::string_view relative);

// Creates a new file `name` in the folder `dir` for writing: O_CREAT | O_EXCL | O_NOFOLLOW, so a
// name that is taken (by a file or by a link planted there) fails with EEXIST instead of being
// written through. Answers the descriptor, or -1 with errno set.
int create_new_file_at(int dir, const char* name, mode_t mode = 0600);

// A path that names the file open at `fd` itself, for this process only ("/proc/self/fd/{fd}"):
// opening it reaches that very file, whatever has been renamed or swapped at the file's name since,
// for as long as `fd` stays open. For code that takes a path (a copy, an upload) given a file the
// program checked through a descriptor. (Opened with O_NOFOLLOW it fails: it is a link of the
// system's own.)
std::filesystem::path path_of_open_file(int fd);

// One entry met by walk_beneath. `dir` is the descriptor of the folder that holds it, valid for the
// call only: open the entry with openat(dir, name, flags | O_NOFOLLOW) and decide on what fstat says
// of the opened file, since `st` (lstat's answer when the entry was listed) is only a claim.
struct BeneathEntry {
  int dir;
  const char* name;
  const std::string& relative;  // "/"-joined below the walk's root, the names' bytes as they are
  const struct stat& st;
};
using BeneathFn = std::function<Status(const BeneathEntry&)>;

// Walks the tree below the folder descriptor `root` depth first, each folder in the order the
// system lists it, following no link: folders are entered through descriptors opened with
// O_NOFOLLOW (a folder swapped for a link after it was listed is not entered), each real folder
// once. Calls `on_file` for every regular file and `on_link` (when given; else links are passed
// over) for every symbolic link; other entries (sockets, pipes, devices) are passed over. With
// WalkErrors::Skip a folder that can't be opened or listed is passed over; with Stop it ends the
// walk with the system's text. A folder that is no longer where the walk left it when the walk
// comes back up to it (only in trees deeper than the walk keeps open at once) ends the walk.
// `on_folder`, when given, is called for every folder below the root as the walk enters it (before
// what it holds; `st` is then fstat's answer on the opened folder). A failure answered by a callback
// ends the walk with it.
Status walk_beneath(int root, WalkErrors errors, const BeneathFn& on_file, const BeneathFn& on_link = {},
                    const BeneathFn& on_folder = {});

// For tests: a function walk_beneath calls with each entry's folder and name right after it looked
// at the entry (lstat) and before it opens it or hands it on, so that a test can swap the entry for
// a link at exactly that moment. None in the program; set it only while no walk runs.
using WalkLookHook = void (*)(int dir, const char* name);
void set_walk_look_hook_for_tests(WalkLookHook hook);

}  // namespace kw
