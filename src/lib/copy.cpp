#include "lib/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "lib/beneath.h"
#include "lib/files.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int copy_bytes(int in, int out) {
  // The kernel copies where it can; plain reads and writes otherwise. Before its first byte any
  // refusal sends the copy to reads and writes: besides the file systems and systems without it
  // (EXDEV, ENOSYS, EINVAL, EOPNOTSUPP), some FUSE and NFS mounts answer EIO and mean the same.
  // Afterwards only a refusal of that kind does; anything else is the copy's failure.
  bool copied = false;
  for (;;) {
    ssize_t n = copy_range(in, out, size_t(1) << 30);
    if (n > 0) {
      copied = true;
      continue;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (!copied || errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return errno;
  }
  std::vector<char> buf(size_t(1) << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
}

}  // namespace

Status copy_file_whole(const fs::path& source, const fs::path& target, CopyMode mode) {
  bool not_regular = false;
  Fd in{open_regular_file(source, not_regular)};
  if (in.fd < 0) return err(not_regular ? not_regular_file_text(source) : os_error_text(errno));
  const fs::path folder = target.parent_path();
  auto dir = open_folder(folder.empty() ? fs::path(".") : folder);
  if (!dir) return std::move(dir).take_error();
  return copy_open_file_at(in.fd, dir->get(), target.filename().string(), mode);
}

Status copy_open_file_at(int source, int dir, std::string_view name, CopyMode mode) {
  struct stat st {};
  if (::fstat(source, &st) != 0) return err(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
  if (mode == CopyMode::KeepExisting) {
    struct stat existing {};
    if (::fstatat(dir, std::string(name).c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
      return err(os_error_text(EEXIST));
  }
  auto out = NewFile::create_at(dir, name);
  if (!out) return std::move(out).take_error();
  out->will_write(uint64_t(st.st_size));
  if (int e = copy_bytes(source, out->fd())) return err(os_error_text(e));
  // The copy is private while it is made, then as open as a new file is, and never more than its
  // source: a private file stays private.
  return out->commit(new_file_mode() & st.st_mode & 0777, mode == CopyMode::Replace);
}

}  // namespace kw
