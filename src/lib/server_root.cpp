#include "lib/server_root.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "lib/mounts.h"
#include "lib/safe_path.h"

namespace kw {

namespace fs = std::filesystem;

Result<ServerRoot> ServerRoot::open(const fs::path& folder) {
  auto fd = open_folder(folder);
  if (!fd) return std::move(fd).take_error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return err(os_error_text(errno));
  return ServerRoot(folder, std::move(*fd), st);
}

UniqueFd ServerRoot::open_at(std::string_view relative, int flags, mode_t mode) const {
  return UniqueFd(open_beneath(fd_.get(), relative, flags, mode));
}

UniqueFd ServerRoot::open_folder_at(std::string_view relative) const {
  return open_at(relative, O_RDONLY | O_DIRECTORY);
}

UniqueFd ServerRoot::make_folders(std::string_view relative) const {
  if (relative.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return UniqueFd();
  }
  UniqueFd at(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  for (const std::string& name : path_components(relative)) {
    if (!at) return at;
    if (name == "." || name == "..") {
      errno = EXDEV;
      return UniqueFd();
    }
    if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return UniqueFd();
    UniqueFd next(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // What stands there is not a folder: a link (never followed) or a file.
      const int e = errno;
      struct stat st {};
      errno = ::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? (S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR)
                                                                               : e;
      return UniqueFd();
    }
    at = std::move(next);
  }
  return at;
}

namespace {

// The folder part and the last name of a relative text; false for the empty text or a last name
// that is "." or "..".
bool split_last(std::string_view relative, std::string_view& head, std::string& last, int& error) {
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  if (relative.empty()) {
    error = EINVAL;
    return false;
  }
  const size_t slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  if (name == "." || name == "..") {
    error = EXDEV;
    return false;
  }
  if (name.find('\0') != std::string_view::npos) {
    error = EINVAL;
    return false;
  }
  head = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  last.assign(name);
  return true;
}

}  // namespace

int ServerRoot::open_parent(std::string_view relative, ParentAndName& out) const {
  std::string_view head;
  int error = 0;
  if (!split_last(relative, head, out.name, error)) return error;
  out.parent = open_folder_at(head);
  return out.parent ? 0 : errno;
}

int ServerRoot::make_folder(std::string_view relative) const {
  ParentAndName at;
  if (int e = open_parent(relative, at)) return e;
  return ::mkdirat(at.parent.get(), at.name.c_str(), 0777) == 0 ? 0 : errno;
}

int ServerRoot::stat_at(std::string_view relative, struct stat& st) const {
  ParentAndName at;
  if (relative.empty()) return ::fstat(fd_.get(), &st) == 0 ? 0 : errno;
  if (int e = open_parent(relative, at)) return e;
  return ::fstatat(at.parent.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

bool ServerRoot::is_folder(std::string_view relative) const {
  struct stat st {};
  return stat_at(relative, st) == 0 && S_ISDIR(st.st_mode);
}

ReadOutcome ServerRoot::read(std::string_view relative, uint64_t limit) const {
  // O_NONBLOCK: a named pipe with no writer would hold the caller forever.
  UniqueFd in = open_at(relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!in) return {std::nullopt, errno};
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return {std::nullopt, errno};
  if (!S_ISREG(st.st_mode)) {
    ReadOutcome r{std::nullopt, S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
    if (!S_ISDIR(st.st_mode)) r.refused = ReadOutcome::Refused::NotRegular;
    return r;
  }
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
  return read_whole_fd(in.get(), limit);
}

Status ServerRoot::write(std::string_view relative, std::string_view content, FileMode mode, Flush flush) const {
  ParentAndName at;
  if (int e = open_parent(relative, at)) return err(os_error_text(e));
  return write_file_atomically_at(at.parent.get(), at.name, content, mode, flush);
}

int ServerRoot::list(std::string_view relative, std::vector<Entry>& out) const {
  out.clear();
  UniqueFd dir = open_folder_at(relative);
  if (!dir) return errno;
  int error = 0;
  std::vector<std::string> names = folder_names(dir.get(), &error);
  if (error) return error;
  out.reserve(names.size());
  for (std::string& name : names) {
    Entry e{std::move(name), {}};
    if (::fstatat(dir.get(), e.name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) == 0) out.push_back(std::move(e));
  }
  return 0;
}

int ServerRoot::rename(std::string_view from, std::string_view to, bool replace) const {
  ParentAndName a, b;
  if (int e = open_parent(from, a)) return e;
  if (int e = open_parent(to, b)) return e;
  const int rc = replace ? ::renameat(a.parent.get(), a.name.c_str(), b.parent.get(), b.name.c_str())
                         : rename_no_replace(a.parent.get(), a.name.c_str(), b.parent.get(), b.name.c_str());
  return rc == 0 ? 0 : errno;
}

int ServerRoot::remove_file(std::string_view relative) const {
  ParentAndName at;
  if (int e = open_parent(relative, at)) return e;
  return ::unlinkat(at.parent.get(), at.name.c_str(), 0) == 0 ? 0 : errno;
}

std::vector<std::string> outside_path_components(std::string_view text) {
  std::string slashed(text);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::vector<std::string> parts = path_components(slashed);
  std::erase(parts, ".");
  return parts;
}

std::optional<std::string> root_relative(std::string_view text) {
  if (!is_safe_relative_text(text)) return std::nullopt;
  std::string out;
  for (const std::string& part : outside_path_components(text)) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Error root_error(int code, std::string_view as_given) {
  if (code == ELOOP || code == EXDEV) return unsafe_path_error(as_given);
  return err(os_error_text(code));
}

namespace {
std::atomic<RemoveTreeUpHook> remove_tree_up_hook{nullptr};
std::atomic<RemoveTreeEnterHook> remove_tree_enter_hook{nullptr};
}  // namespace

void set_remove_tree_enter_hook_for_tests(RemoveTreeEnterHook hook) {
  remove_tree_enter_hook.store(hook, std::memory_order_relaxed);
}

void set_remove_tree_up_hook_for_tests(RemoveTreeUpHook hook) {
  remove_tree_up_hook.store(hook, std::memory_order_relaxed);
}

int remove_tree_at(int dir, const std::string& name) {
  // A name that is no folder (a file, a link: never followed) goes as itself.
  UniqueFd top(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) {
    if (errno != ENOTDIR && errno != ELOOP) return errno;
    return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
  }
  // What is mounted inside is not the tree's own (a shared folder, another disk): a tree that holds
  // a mount point, or is one, is left whole. The mount table is read before anything goes; the walk
  // then checks each folder it enters against the one above, for a mount made meanwhile.
  {
    struct stat above {};
    if (::fstat(dir, &above) != 0) return errno;
    const std::optional<uint64_t> outer = mount_of(dir), here = mount_of(top.get());
    if (!outer || !here) return errno ? errno : EIO;
    if (*outer != *here || !mounts_inside(top.get()).empty()) return EXDEV;
  }
  // Depth first, holding the descriptor of the folder being emptied only: each level keeps its
  // identity and the names still to look at, and the walk goes back up through ".." after checking
  // that it reaches the folder it came from (one moved meanwhile ends the removal).
  struct Level {
    dev_t dev;
    ino_t ino;
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Level> levels;
  auto enter = [&](UniqueFd fd) -> int {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    int error = 0;
    std::vector<std::string> names = folder_names(fd.get(), &error);
    if (error) return error;
    levels.push_back({st.st_dev, st.st_ino, std::move(names)});
    top = std::move(fd);
    return 0;
  };
  if (int e = enter(std::move(top))) return e;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.names.size()) {
      const std::string& child = level.names[level.next++];
      if (::unlinkat(top.get(), child.c_str(), 0) == 0 || errno == ENOENT) continue;
      if (errno != EISDIR && errno != EPERM) return errno;
      const int as_file = errno;  // EPERM is a file that may not go (immutable, say) as well as a folder
      if (::unlinkat(top.get(), child.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
      if (errno == ENOTDIR) return as_file;
      if (errno != ENOTEMPTY && errno != EEXIST) return errno;
      if (RemoveTreeEnterHook hook = remove_tree_enter_hook.load(std::memory_order_relaxed))
        hook(top.get(), child.c_str());
      UniqueFd sub(::openat(top.get(), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return errno;
      // Never into another mount: what is there is not the tree's.
      if (mount_of(sub.get()) != mount_of(top.get())) return EXDEV;
      --level.next;  // removed once emptied, on the way back
      if (int e = enter(std::move(sub))) return e;
      continue;
    }
    levels.pop_back();
    if (levels.empty()) break;
    if (RemoveTreeUpHook hook = remove_tree_up_hook.load(std::memory_order_relaxed)) hook(top.get());
    UniqueFd up(::openat(top.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!up || ::fstat(up.get(), &st) != 0) return errno ? errno : ESTALE;
    if (st.st_dev != levels.back().dev || st.st_ino != levels.back().ino) return ESTALE;
    top = std::move(up);
    Level& parent = levels.back();
    const std::string& child = parent.names[parent.next++];
    if (::unlinkat(top.get(), child.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  }
  top.reset();
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

int remove_tree_at_path(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path unslashed(text);
  const std::string name = unslashed.filename().string();
  if (name.empty() || name == "." || name == "..") return EINVAL;
  const fs::path parent = unslashed.has_parent_path() ? unslashed.parent_path() : fs::path(".");
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  return remove_tree_at(dir.get(), name);
}

}  // namespace kw
