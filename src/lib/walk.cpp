/*
 * Recurses with one open directory stream per level, stats each entry through links and hands
 * regular files to the callback. The set of device and inode pairs, shared by the whole recursion,
 * is what stops a cycle of links, so walk_files enters the root before the first folder is read.
 * System errors go through one helper that ends the walk or passes them over, while a failure from
 * the callback goes up unchanged in either mode.
 */
#include "lib/walk.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "lib/files.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

struct Walker {
  WalkErrors errors;
  const WalkFileFn& on_file;
  std::set<std::pair<dev_t, ino_t>> seen;

  // With Skip this answers ok, so a folder that returns it is left early and its parent carries on
  // with the next entry.
  Status fail(int code) { return errors == WalkErrors::Stop ? err(os_error_text(code)) : ok(); }

  Status folder(const fs::path& dir, const std::string& relative) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return fail(errno);
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{d};
    for (;;) {
      // readdir answers null both at the end and on an error; only an errno cleared before each
      // call tells them apart.
      errno = 0;
      dirent* e = ::readdir(d);
      if (!e) {
        if (errno) return fail(errno);
        return ok();
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      const fs::path path = dir / e->d_name;
      const std::string rel = relative.empty() ? std::string(e->d_name) : relative + "/" + e->d_name;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        const int code = errno;
        struct stat link {};
        // A link that leads nowhere holds nothing: passed over.
        if ((code == ENOENT || code == ELOOP) && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) continue;
        if (code == ENOENT) continue;  // gone since it was listed
        if (Status s = fail(code); !s) return s;
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        // A folder reached again by another path is skipped, so its files are reported under the
        // first path only.
        if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
        if (Status s = folder(path, rel); !s) return s;
      } else if (S_ISREG(st.st_mode)) {
        if (Status s = on_file(path, rel, st); !s) return s;
      }
    }
  }
};

}  // namespace

Status walk_files(const fs::path& root, WalkErrors errors, const WalkFileFn& on_file) {
  Walker w{errors, on_file, {}};
  struct stat st {};
  if (::stat(root.c_str(), &st) == 0) w.seen.insert({st.st_dev, st.st_ino});
  return w.folder(root, "");
}

}  // namespace kw
