#pragma once
// Trees deeper than the system's path limit, for the code that must walk, archive and restore them:
// made and removed one step at a time through descriptors, since no path names their bottom.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kw::test {

// Makes `levels` nested folders named `name` below `root` and writes `file_text` to a file
// `file_name` in the deepest. Answers whether it all worked. The relative path of the file is
// `name` repeated `levels` times, joined by "/", then the file's name.
inline bool make_deep_tree(const std::filesystem::path& root, int levels, const std::string& name,
                           const std::string& file_name, std::string_view file_text) {
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return false;
  for (int i = 0; i < levels; ++i) {
    if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) break;
    const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(at);
    at = next;
    if (at < 0) return false;
  }
  const int fd = ::openat(at, file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::close(at);
  if (fd < 0) return false;
  const bool written = ::write(fd, file_text.data(), file_text.size()) == ssize_t(file_text.size());
  ::close(fd);
  return written;
}

// The relative path make_deep_tree's file has.
inline std::string deep_tree_file(int levels, const std::string& name, const std::string& file_name) {
  std::string rel;
  for (int i = 0; i < levels; ++i) rel += name + "/";
  return rel + file_name;
}

// Reads the file at a relative path below `root` of any length, step by step; "" when it can't.
inline std::string read_deep_file(const std::filesystem::path& root, std::string_view relative) {
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (at >= 0) {
    const size_t slash = relative.find('/');
    const std::string part(relative.substr(0, slash));
    const int flags = slash == std::string_view::npos ? O_RDONLY : O_RDONLY | O_DIRECTORY;
    const int next = ::openat(at, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    ::close(at);
    at = next;
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  if (at < 0) return {};
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(at, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(at);
  return out;
}

// Removes everything below the folder `dir` (a descriptor), however deep, with two descriptors at
// a time: a sub-folder's own folders are moved up beside it before it is emptied and removed.
inline void remove_tree_contents(int dir) {
  for (unsigned moved = 0;;) {
    std::vector<std::string> names;
    const int listing_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return;
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
      ::close(listing_fd);
      return;
    }
    while (dirent* e = ::readdir(listing))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(listing);
    if (names.empty()) return;
    bool progress = false;
    for (const auto& name : names) {
      if (::unlinkat(dir, name.c_str(), 0) == 0 || ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) {
        progress = true;
        continue;
      }
      const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      if (DIR* inner = ::fdopendir(::dup(sub))) {
        std::vector<std::string> inside;
        while (dirent* e = ::readdir(inner))
          if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) inside.emplace_back(e->d_name);
        ::closedir(inner);
        for (const auto& child : inside) {
          if (::unlinkat(sub, child.c_str(), 0) == 0) continue;
          const std::string up = ".moved-" + std::to_string(++moved);
          ::renameat(sub, child.c_str(), dir, up.c_str());
        }
      }
      ::close(sub);
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) progress = true;
    }
    if (!progress) return;
  }
}

// For its life, the soft limit on open files lowered to `headroom` above those open now: a walk that
// holds a descriptor for each level cannot get to the bottom of a tree deeper than that.
class FewOpenFiles {
 public:
  explicit FewOpenFiles(rlim_t headroom = 64) {
    if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    rlim_t open_now = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd"), end; it != end; ++it) ++open_now;
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, open_now + headroom);
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~FewOpenFiles() {
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  FewOpenFiles(const FewOpenFiles&) = delete;
  FewOpenFiles& operator=(const FewOpenFiles&) = delete;
  bool lowered() const { return lowered_; }

 private:
  rlimit old_{};
  bool lowered_ = false;
};

}  // namespace kw::test
