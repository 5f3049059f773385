#pragma once
// The one way into a server folder. A server folder is shared: the game, its plugins, a container
// that mounts it and remote admins write there too, and any of them can swap a folder or a file for
// a link between the moment the program looks at a path and the moment it uses it. So the folder is
// opened once, as a ServerRoot, and everything the program does below it (open, read, write, list,
// rename, remove) goes through this handle's methods: each reaches its target one step at a time
// below the root's descriptor, never following a link (lib/beneath.h), and each decision about
// what was reached is made on what was opened.
//
// Paths given to the methods are "/"-separated and relative to the root, with no "." or ".."
// component; the empty text names the root itself. A link anywhere along a path (its last name
// included, except where a method says it acts on the name itself) fails with ELOOP, a path that
// would leave the root with EXDEV.
//
// Methods that fail answer the system's error number (0 for success, or -1 with errno for those
// answering a descriptor), so that callers can tell a link in the way (ELOOP, EXDEV) from a missing
// file (ENOENT) and put either in their own words; os_error_text (lib/files.h) gives the system's.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/result.h"

namespace kw {

class ServerRoot {
 public:
  // Opens `folder` as the root. Links along the folder's own path are followed: the folder is
  // whatever that path names now (a server folder may well be reached through a link the user made).
  // Errors: the system's text.
  static Result<ServerRoot> open(const std::filesystem::path& folder);

  ServerRoot(ServerRoot&&) noexcept = default;
  ServerRoot& operator=(ServerRoot&&) noexcept = default;

  // The path it was opened by: for messages and logs only, never to reach a file.
  const std::filesystem::path& path() const { return path_; }
  // The root's descriptor, for code below lib that takes one (a walk, an unpacking). Valid while the
  // handle lives.
  int fd() const { return fd_.get(); }
  // The root's device and inode, as opened.
  const struct stat& identity() const { return identity_; }

  // Opens `relative` with `flags` (O_CLOEXEC and O_NOFOLLOW are added). -1 with errno on failure.
  UniqueFd open_at(std::string_view relative, int flags, mode_t mode = 0) const;
  // Opens the folder `relative` (ENOTDIR when it is something else, ELOOP when a link).
  UniqueFd open_folder_at(std::string_view relative) const;
  // Opens the folder `relative`, making it and the folders on its way where missing (0777 less the
  // umask). A link on the way is never followed: ELOOP.
  UniqueFd make_folders(std::string_view relative) const;
  // Makes the one folder `relative` (0777 less the umask) in a folder that exists: EEXIST when the
  // name is taken, by anything (a link there is not followed). 0, or the system's error number.
  int make_folder(std::string_view relative) const;
  // The folder that holds `relative`'s last name, opened, and that name: the pair the *at calls
  // take. EINVAL for the empty text.
  int open_parent(std::string_view relative, ParentAndName& out) const;

  // What the last name of `relative` is, itself (a link is described as a link): lstat below the root.
  int stat_at(std::string_view relative, struct stat& st) const;
  // Whether `relative` is a folder, itself and the folders on its way no link (stat_at's answer).
  bool is_folder(std::string_view relative) const;
  // Reads the regular file `relative` whole, at most `limit` bytes: a link, a folder, a pipe or a
  // device is never read (see ReadOutcome).
  ReadOutcome read(std::string_view relative, uint64_t limit = kMaxWholeFileBytes) const;
  // Replaces `relative` as a whole through a new file beside it renamed over the name (lib/files.h's
  // NewFile): what stands at the name (a link, another name of some other file) is replaced, never
  // written through. The folder that holds it must exist. Errors: the system's text.
  Status write(std::string_view relative, std::string_view content, FileMode mode = FileMode::Keep,
               Flush flush = Flush::All) const;

  // One name of a folder, with lstat's answer on it.
  struct Entry {
    std::string name;
    struct stat st;
  };
  // The entries of the folder `relative`, in the order the system lists them. Entries gone between
  // the listing and their lstat are left out.
  int list(std::string_view relative, std::vector<Entry>& out) const;

  // Renames `from` to `to` (both below the root; the last names themselves are moved, a link as the
  // link). With `replace` false an existing `to` fails with EEXIST.
  int rename(std::string_view from, std::string_view to, bool replace) const;
  // Removes the name `relative` when it is not a folder (a link is removed as itself).
  int remove_file(std::string_view relative) const;

 private:
  ServerRoot(std::filesystem::path path, UniqueFd fd, const struct stat& st)
      : path_(std::move(path)), fd_(std::move(fd)), identity_(st) {}

  std::filesystem::path path_;
  UniqueFd fd_;
  struct stat identity_ {};
};

// A path from outside (the page, a remote request, a model's reply) as the methods take it: "/" and
// "\" both separate, empty and "." components are dropped. None when the path rule (lib/safe_path.h)
// refuses its text: a root, a drive, a NUL or a ".." component.
std::optional<std::string> root_relative(std::string_view text);
// The components of a path from outside as root_relative takes them ("/" and "\" both separate,
// empty and "." components dropped), the text not judged.
std::vector<std::string> outside_path_components(std::string_view text);

// A method's failure in words: a link in the way (ELOOP) or a path that would leave the root (EXDEV)
// is the path rule's "Refusing unsafe path: {as_given}", anything else the system's text.
Error root_error(int code, std::string_view as_given);

// Removes the entry `name` of the folder `dir` and, when it is a folder, everything below it: reached
// through descriptors without following links (a link inside, or at `name`, is removed as itself)
// and needing only a few of them whatever the depth. It never crosses into another mount: a tree
// that is a mount point or holds one (lib/mounts.h) is refused before anything goes, and a folder
// found on another mount during the walk ends it, left whole; both answer EXDEV. ENOENT when nothing
// is there; 0, or the system's error number.
int remove_tree_at(int dir, const std::string& name);
// The same for the last name of `path`, reached through the folder that holds it (links on the way
// to that folder followed, the name itself never): for the program's own folders and those a
// failed creation or install just made, where no handle is held. ENOENT when nothing is there.
int remove_tree_at_path(const std::filesystem::path& path);

// For tests: a function remove_tree_at calls with the descriptor of a folder it has just emptied,
// right before it goes back up through that folder's "..", so that a test can move the folder away
// at exactly that moment. None in the program; set it only while no removal runs.
using RemoveTreeUpHook = void (*)(int emptied);
void set_remove_tree_up_hook_for_tests(RemoveTreeUpHook hook);
// For tests: a function remove_tree_at calls with a folder's descriptor and the name of a folder in
// it that is not empty, right before it opens that folder to empty it, so that a test can mount
// something there at exactly that moment. None in the program; set it only while no removal runs.
using RemoveTreeEnterHook = void (*)(int dir, const char* name);
void set_remove_tree_enter_hook_for_tests(RemoveTreeEnterHook hook);

}  // namespace kw
