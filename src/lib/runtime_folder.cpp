#include "lib/runtime_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "lib/log.h"
#include "lib/os_error.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// Links followed on the way to one folder before it is refused, as the system does (ELOOP).
constexpr int kMaxLinks = 40;

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

bool trusted_owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Why another user could change what the folder open at `fd` holds: one they own, or one they may
// write in that is not sticky (in a sticky one, as /tmp, they can't move or remove what is not
// theirs; each entry passed there is checked to be root's or this user's). Empty when none can.
std::string changeable_by_others(int fd, const fs::path& at) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return at.string() + ": " + os_error_text(errno);
  if (!trusted_owner(st.st_uid))
    return at.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
    return at.string() + " may be changed by other users (mode " + mode_text(st.st_mode) + ")";
  return {};
}

struct Opened {
  int fd;
  fs::path path;
};

// Opens the folder at the absolute `path` one step at a time from the root, never following a link
// or passing a folder that another user owns or may change; a link of root's or this user's in a
// folder only they can change is followed (its target checked the same way). `make`: its last step
// is made 0700 when missing. Answers it open for reading, with its path free of links.
Result<Opened> open_through_trusted_steps(const fs::path& path, bool make) {
  if (!path.is_absolute()) return err(path.string() + " is not an absolute path");
  auto steps_of = [](const fs::path& p) {
    std::deque<std::string> out;
    for (const fs::path& part : p.relative_path())
      if (!part.empty() && part != ".") out.push_back(part.string());
    return out;
  };
  std::deque<std::string> steps = steps_of(path);
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err("/: " + os_error_text(errno));
  fs::path at = "/";
  int links = 0;
  auto fail = [&fd](std::string why) -> Result<Opened> {
    ::close(fd);
    return err(std::move(why));
  };
  while (!steps.empty()) {
    const std::string step = std::move(steps.front());
    steps.pop_front();
    if (step == "..") {
      // Back up into a folder already passed on the way here.
      const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (up < 0) return fail(at.string() + "/..: " + os_error_text(errno));
      ::close(fd);
      fd = up;
      at = at.parent_path();
      continue;
    }
    if (std::string why = changeable_by_others(fd, at); !why.empty()) return fail(path.string() + ": " + why);
    const fs::path next = at / step;
    struct stat st {};
    if (::fstatat(fd, step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !make || !steps.empty()) return fail(next.string() + ": " + os_error_text(errno));
      if (::mkdirat(fd, step.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(next.string() + ": " + os_error_text(errno));
      if (::fstatat(fd, step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(next.string() + ": " + os_error_text(errno));
    }
    if (!trusted_owner(st.st_uid))
      return fail(path.string() + ": " + next.string() + (S_ISLNK(st.st_mode) ? " is a link of" : " belongs to") +
                  " another user (uid " + std::to_string(st.st_uid) + ")");
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return fail(path.string() + ": " + os_error_text(ELOOP));
      std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
      const ssize_t n = ::readlinkat(fd, step.c_str(), target.data(), target.size());
      if (n < 0 || size_t(n) >= target.size())
        return fail(next.string() + ": " + os_error_text(n < 0 ? errno : ENAMETOOLONG));
      const fs::path to(std::string(target.data(), size_t(n)));
      std::deque<std::string> more = steps_of(to);
      steps.insert(steps.begin(), more.begin(), more.end());
      if (to.is_absolute()) {
        ::close(fd);
        fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return err("/: " + os_error_text(errno));
        at = "/";
      }
      continue;
    }
    const int in = ::openat(fd, step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return fail(next.string() + ": " + os_error_text(errno));
    ::close(fd);
    fd = in;
    at = next;
  }
  const int readable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int e = errno;
  ::close(fd);
  if (readable < 0) return err(at.string() + ": " + os_error_text(e));
  return Opened{readable, at};
}

// The folder at `path`, reached through trusted steps, for folders of this user's to be made in.
Result<Opened> open_trusted_parent(const fs::path& path, bool make) {
  auto opened = open_through_trusted_steps(path, make);
  if (!opened) return opened;
  if (std::string why = changeable_by_others(opened->fd, opened->path); !why.empty()) {
    ::close(opened->fd);
    return err(std::move(why));
  }
  return opened;
}

}  // namespace

Result<int> open_private_folder_at(int parent, const fs::path& path, bool make) {
  // Below `parent` by its own name; at the top by its whole path.
  const std::string name = parent == AT_FDCWD ? path.string() : path.filename().string();
  if (make && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
    return err(path.string() + ": " + os_error_text(errno));
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return err(path.string() + " is not a private folder of this user");
    return err(path.string() + ": " + os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return err(path.string() + ": " + os_error_text(e));
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return err(path.string() + " is not a private folder of this user (owner uid " + std::to_string(st.st_uid) +
               ", mode " + mode_text(st.st_mode) + ")");
  }
  return fd;
}

RuntimePlaces RuntimePlaces::of_this_process() {
  RuntimePlaces p;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR")) p.runtime_dir = run;
  p.fallback_parent = "/tmp";
  // The account's home, not $HOME: every program of this user finds the same folder.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    p.home = found->pw_dir;
  return p;
}

Result<RuntimeFolder> open_runtime_folder(const RuntimePlaces& places) {
  std::string passed_over;
  auto pass = [&passed_over](const std::string& why) { passed_over += (passed_over.empty() ? "" : "; ") + why; };
  if (!places.runtime_dir.empty()) {
    if (!places.runtime_dir.starts_with('/')) {
      pass("$XDG_RUNTIME_DIR (" + places.runtime_dir + ") is not an absolute path");
    } else if (auto run = open_through_trusted_steps(places.runtime_dir, false); !run) {
      pass(run.error());
    } else {
      struct stat st {};
      if (::fstat(run->fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        return RuntimeFolder{run->fd, run->path, {}};
      ::close(run->fd);
      pass(run->path.string() + " is not a private folder of this user (owner uid " + std::to_string(st.st_uid) +
           ", mode " + mode_text(st.st_mode) + ")");
    }
  }
  auto private_below = [&](const fs::path& parent_path, bool make_parent,
                           const std::string& name) -> Result<RuntimeFolder> {
    auto parent = open_trusted_parent(parent_path, make_parent);
    if (!parent) return std::move(parent).take_error();
    const fs::path path = parent->path / name;
    Result<int> fd = open_private_folder_at(parent->fd, path, true);
    ::close(parent->fd);
    if (!fd) return std::move(fd).take_error();
    return RuntimeFolder{*fd, path, passed_over};
  };
  // The stand-in the XDG rules allow for a missing runtime folder; then one in the user's home,
  // which no other user can make first.
  auto stand_in = private_below(places.fallback_parent, false, "kettleway-runtime-" + std::to_string(::geteuid()));
  if (stand_in) return stand_in;
  pass(stand_in.error());
  if (places.home.empty()) return err(passed_over + "; this user has no home folder");
  auto in_home = private_below(places.home / ".cache", true, "kettleway-runtime");
  if (in_home) return in_home;
  pass(in_home.error());
  return err(std::move(passed_over));
}

const Result<RuntimeFolder>& this_process_runtime_folder() {
  static const Result<RuntimeFolder> folder = [] {
    Result<RuntimeFolder> f = open_runtime_folder(RuntimePlaces::of_this_process());
    if (f && !f->passed_over.empty())
      log_line("kettleway: the runtime folder is " + f->path.string() + ": " + f->passed_over);
    return f;
  }();
  return folder;
}

}  // namespace kw
