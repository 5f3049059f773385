#include "lib/files.h"

#include "lib/log.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>

namespace kw {

namespace fs = std::filesystem;

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::atomic<uint64_t> temp_counter{0};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void sync_folder(const fs::path& folder) {
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view content) {
  const fs::path folder = path.parent_path();
  struct stat st {};
  const bool keep_mode = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);

  // A new file gets the usual 0666 less the umask; a replaced one keeps its bits. A name that is
  // taken was left by a killed process that had our pid (pids come round again, and repeat from
  // start to start in a container): the next number is tried.
  fs::path tmp;
  Fd fd(-1);
  for (int attempt = 0; attempt < 100 && fd.fd < 0; ++attempt) {
    tmp = folder / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(temp_counter.fetch_add(1)));
    fd.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd.fd < 0 && errno != EEXIST) break;
  }
  if (fd.fd < 0) return err(os_error_text(errno));

  auto fail = [&](int code) -> Status {
    ::close(fd.release());
    ::unlink(tmp.c_str());
    return err(os_error_text(code));
  };
  if (keep_mode && ::fchmod(fd.fd, st.st_mode & 07777) != 0) return fail(errno);
  if (!write_all(fd.fd, content)) return fail(errno);
  if (::fsync(fd.fd) != 0) return fail(errno);
  if (::close(fd.release()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(os_error_text(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(os_error_text(e));
  }
  sync_folder(folder);
  return ok();
}

ReadOutcome read_whole_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return {std::nullopt, errno};
  struct stat st {};
  if (::fstat(fd.fd, &st) == 0 && S_ISDIR(st.st_mode)) return {std::nullopt, EISDIR};
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {std::nullopt, errno};
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return {std::move(out), 0};
}

std::optional<fs::path> move_unreadable_aside(const fs::path& path, std::string_view why) {
  const std::string base = path.string() + ".unreadable-" + std::to_string(unix_now());
  for (int n = 1; n < 1000; ++n) {
    fs::path target = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      log_line("kettleway: " + path.string() + " could not be read (" + std::string(why) + "); moved it aside to " +
               target.string());
      return target;
    }
    if (errno == EEXIST) continue;
    log_line("kettleway: " + path.string() + " could not be read (" + std::string(why) +
             ") nor moved aside: " + os_error_text(errno));
    return std::nullopt;
  }
  log_line("kettleway: " + path.string() + " could not be read (" + std::string(why) + ") nor moved aside");
  return std::nullopt;
}

std::string server_folder_key(std::string_view folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(folder), ec);
  if (ec) p = fs::absolute(fs::path(folder), ec).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

FolderLock lock_server_folder(std::string_view folder) {
  static std::mutex table_mu;
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>, std::less<>> table;
  std::recursive_mutex* mu;
  {
    std::lock_guard lock(table_mu);
    auto& slot = table[server_folder_key(folder)];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    mu = slot.get();
  }
  return FolderLock(*mu);
}

uint64_t unix_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

uint64_t unix_millis_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  if (d.count() < 0) return 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // Whole seconds times 1000 plus the sub-second nanoseconds divided by 1,000,000.
  return static_cast<uint64_t>(ns / 1'000'000'000) * 1000 + static_cast<uint64_t>(ns % 1'000'000'000) / 1'000'000;
}

}  // namespace kw
