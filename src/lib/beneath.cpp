#include "lib/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "lib/files.h"

namespace kw {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<UniqueFd> open_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return err(os_error_text(errno));
  return fd;
}

namespace {

// Whether openat2 may be tried: a kernel before 5.6, or a sandbox that filters the call, answers
// ENOSYS or EPERM once and the component walk is used from then on.
std::atomic<bool> openat2_usable{true};

// openat2's own limit on the text it resolves; longer paths go component by component.
constexpr size_t kOpenat2MaxPath = 4000;

// The components of a relative text, or none when one is "..", "." or the text is absolute.
bool split_components(std::string_view relative, std::vector<std::string_view>& out) {
  if (!relative.empty() && relative.front() == '/') return false;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part == ".." || part == ".") return false;
    if (!part.empty()) out.push_back(part);
    start = end + 1;
  }
  return true;
}

int open_by_components(int dir, const std::vector<std::string_view>& parts, int flags, mode_t mode) {
  if (parts.empty()) return ::openat(dir, ".", flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW), mode);
  UniqueFd here;
  int at = dir;
  std::string name;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    name.assign(parts[i]);
    UniqueFd next(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // O_PATH | O_NOFOLLOW opens a link as itself; O_DIRECTORY then refuses it with ENOTDIR. Say
      // what it is: a link in the way.
      const int e = errno;
      struct stat st {};
      errno = (e == ENOTDIR && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                  ? ELOOP
                  : e;
      return -1;
    }
    here = std::move(next);
    at = here.get();
  }
  name.assign(parts.back());
  return ::openat(at, name.c_str(), flags, mode);
}

}  // namespace

namespace {

int open_beneath_once(int dir, std::string_view relative, int flags, mode_t mode) {
  if (relative.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string_view> parts;
  if (!split_components(relative, parts)) {
    errno = EXDEV;
    return -1;
  }
  if (!parts.empty() && relative.size() < kOpenat2MaxPath && openat2_usable.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = uint64_t(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string text(relative);
    for (;;) {
      const long fd = ::syscall(SYS_openat2, dir, text.c_str(), &how, sizeof how);
      if (fd >= 0) return int(fd);
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
        openat2_usable.store(false, std::memory_order_relaxed);
        break;
      }
      return -1;
    }
  }
  return open_by_components(dir, parts, flags, mode);
}

}  // namespace

int open_beneath(int dir, std::string_view relative, int flags, mode_t mode) {
  flags |= O_CLOEXEC | O_NOFOLLOW;
  const int fd = open_beneath_once(dir, relative, flags, mode);
  if (fd >= 0 || errno != ENOTDIR || !(flags & O_DIRECTORY)) return fd;
  // O_DIRECTORY refuses a link at the end as "not a directory": looked at as itself (O_PATH opens a
  // link as the link), it is called what it is.
  UniqueFd end(open_beneath_once(dir, relative, O_PATH | O_CLOEXEC | O_NOFOLLOW, 0));
  struct stat st {};
  errno = end && ::fstat(end.get(), &st) == 0 && S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
  return -1;
}

std::vector<std::string> path_components(std::string_view relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (end > start) parts.emplace_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::vector<std::string> folder_names(int dir, int* error) {
  std::vector<std::string> out;
  if (error) *error = 0;
  const int list_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (!listing) {
    const int e = errno;
    if (list_fd >= 0) ::close(list_fd);
    if (error) *error = e;
    return out;
  }
  while (const dirent* e = ::readdir(listing))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
  ::closedir(listing);
  return out;
}

Result<ParentAndName> open_parent_beneath(int dir, std::string_view relative) {
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  if (relative.empty()) return err(os_error_text(EINVAL));
  const size_t slash = relative.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  if (last == "." || last == ".." || last.find('\0') != std::string_view::npos) return err(os_error_text(EXDEV));
  const std::string_view head = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  UniqueFd parent(open_beneath(dir, head, O_RDONLY | O_DIRECTORY));
  if (!parent) return err(os_error_text(errno));
  return ParentAndName{std::move(parent), std::string(last)};
}

fs::path path_of_open_file(int fd) { return fs::path("/proc/self/fd") / std::to_string(fd); }

int create_new_file_at(int dir, const char* name, mode_t mode) {
  return ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

namespace {

std::atomic<WalkLookHook> walk_look_hook{nullptr};

// How many folders of one walk are kept open at once: a deeper tree has the descriptors of its
// upper folders closed (their remaining names read first) and reopened through ".." on the way back,
// so that a tree thousands of levels deep needs no more descriptors than this.
constexpr size_t kOpenLevels = 64;

struct Level {
  UniqueFd fd;                                                        // -1 while the folder is closed for depth
  std::unique_ptr<DIR, int (*)(DIR*)> listing{nullptr, &::closedir};  // owns a duplicate of fd
  std::vector<std::string> rest;  // the names still to visit, once the listing was closed
  size_t next = 0;                // the next of `rest`
  dev_t dev = 0;
  ino_t ino = 0;
  size_t relative_size = 0;  // the length of the walk's relative text for this folder
};

class BeneathWalker {
 public:
  BeneathWalker(WalkErrors errors, const BeneathFn& on_file, const BeneathFn& on_link, const BeneathFn& on_folder)
      : errors_(errors), on_file_(on_file), on_link_(on_link), on_folder_(on_folder) {}

  Status run(int root) {
    UniqueFd fd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!fd) return err(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return err(os_error_text(ENOTDIR));
    if (Status s = enter(std::move(fd), st); !s) return s;
    while (!levels_.empty()) {
      std::string name;
      Status s = next_name(name);
      if (!s) return s;
      if (name.empty()) {
        if (Status up = leave(); !up) return up;
        continue;
      }
      if (Status v = visit(name); !v) return v;
    }
    return ok();
  }

 private:
  Status fail(int code) { return errors_ == WalkErrors::Stop ? err(os_error_text(code)) : ok(); }

  Status enter(UniqueFd fd, const struct stat& st) {
    if (!seen_.insert({st.st_dev, st.st_ino}).second) return ok();
    const int dup = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return fail(errno);
    DIR* d = ::fdopendir(dup);
    if (!d) {
      const int e = errno;
      ::close(dup);
      return fail(e);
    }
    if (levels_.size() >= kOpenLevels) close_for_depth(levels_[levels_.size() - kOpenLevels]);
    Level& level = levels_.emplace_back();
    level.fd = std::move(fd);
    level.listing.reset(d);
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    level.relative_size = relative_.size();
    return ok();
  }

  // Reads what is left of a folder's listing and closes it with its descriptor.
  void close_for_depth(Level& level) {
    if (!level.fd) return;
    if (level.listing) {
      while (dirent* e = ::readdir(level.listing.get())) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) level.rest.emplace_back(e->d_name);
      }
      level.listing.reset();
    }
    level.fd.reset();
  }

  // The next name of the innermost folder, or the empty text when it is done.
  Status next_name(std::string& name) {
    Level& level = levels_.back();
    if (level.listing) {
      for (;;) {
        errno = 0;
        dirent* e = ::readdir(level.listing.get());
        if (!e) {
          if (errno) return fail(errno);
          return ok();
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        name = e->d_name;
        return ok();
      }
    }
    if (level.next < level.rest.size()) name = std::move(level.rest[level.next++]);
    return ok();
  }

  // Done with the innermost folder: back up to its parent, reopened through ".." when it was closed
  // for depth, and only when it is still the folder the walk left.
  Status leave() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    relative_.resize(done.relative_size);
    if (levels_.empty()) return ok();
    Level& parent = levels_.back();
    relative_.resize(parent.relative_size);
    if (parent.fd) return ok();
    UniqueFd up(::openat(done.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!up || ::fstat(up.get(), &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino)
      return err("A folder was moved while it was being read: " + relative_);
    parent.fd = std::move(up);
    return ok();
  }

  Status visit(const std::string& name) {
    Level& level = levels_.back();
    const int dir = level.fd.get();
    const size_t base = level.relative_size;
    relative_.resize(base);
    if (!relative_.empty()) relative_ += '/';
    relative_ += name;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return ok();  // gone since it was listed
      return fail(errno);
    }
    if (WalkLookHook hook = walk_look_hook.load(std::memory_order_relaxed)) hook(dir, name.c_str());
    if (S_ISREG(st.st_mode)) return on_file_(BeneathEntry{dir, name.c_str(), relative_, st});
    if (S_ISLNK(st.st_mode)) return on_link_ ? on_link_(BeneathEntry{dir, name.c_str(), relative_, st}) : ok();
    if (!S_ISDIR(st.st_mode)) return ok();
    UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) {
      // Swapped for a link (ELOOP, ENOTDIR) or removed since it was listed: not a folder of this tree.
      if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) return ok();
      return fail(errno);
    }
    struct stat opened {};
    if (::fstat(sub.get(), &opened) != 0) return fail(errno);
    if (!S_ISDIR(opened.st_mode)) return ok();
    const size_t before = levels_.size();
    if (Status s = enter(std::move(sub), opened); !s) return s;
    if (levels_.size() == before || !on_folder_) return ok();  // seen already, or nobody asks
    return on_folder_(BeneathEntry{dir, name.c_str(), relative_, opened});
  }

  WalkErrors errors_;
  const BeneathFn& on_file_;
  const BeneathFn& on_link_;
  const BeneathFn& on_folder_;
  std::vector<Level> levels_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::string relative_;
};

}  // namespace

void set_walk_look_hook_for_tests(WalkLookHook hook) { walk_look_hook.store(hook, std::memory_order_relaxed); }

Status walk_beneath(int root, WalkErrors errors, const BeneathFn& on_file, const BeneathFn& on_link,
                    const BeneathFn& on_folder) {
  return BeneathWalker(errors, on_file, on_link, on_folder).run(root);
}

}  // namespace kw
