#include "lib/copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "lib/files.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> copy_counter{0};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int copy_bytes(int in, int out) {
  // The kernel copies where it can; plain reads and writes otherwise.
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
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
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return err(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
  if (mode == CopyMode::KeepExisting) {
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) return err(os_error_text(EEXIST));
  }

  fs::path tmp;
  Fd out;
  for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
    tmp = target.parent_path() / ("." + target.filename().string() + ".copy-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(copy_counter.fetch_add(1)));
    out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out.fd < 0 && errno != EEXIST) break;
  }
  if (out.fd < 0) return err(os_error_text(errno));
  auto fail = [&](int code) {
    ::close(out.fd);
    out.fd = -1;
    ::unlink(tmp.c_str());
    return err(os_error_text(code));
  };
  if (int e = copy_bytes(in.fd, out.fd)) return fail(e);
  if (::fsync(out.fd) != 0) return fail(errno);
  // The copy is private while it is made (a copy left by a killed process shows nobody its bytes),
  // then as open as a new file is, and never more than its source: a private file stays private.
  if (::fchmod(out.fd, new_file_mode() & st.st_mode & 0777) != 0) return fail(errno);
  if (::close(out.fd) != 0) {
    out.fd = -1;
    int e = errno;
    ::unlink(tmp.c_str());
    return err(os_error_text(e));
  }
  out.fd = -1;
  const int rc = mode == CopyMode::Replace
                     ? ::rename(tmp.c_str(), target.c_str())
                     : ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(os_error_text(e));
  }
  return ok();
}

}  // namespace kw
