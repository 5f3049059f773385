#include "lib/files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>

#include "lib/log.h"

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

}  // namespace

namespace {

// ".{name}.tmp-{pid}-{n}" split: the pid, or none when `name` is not such a name.
std::optional<pid_t> temp_name_pid(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  const size_t tag = name.rfind(".tmp-");
  if (tag == std::string_view::npos || tag < 2) return std::nullopt;
  std::string_view rest = name.substr(tag + 5);
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  uint64_t pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9' || pid > 0x7FFFFFFF) return std::nullopt;
    pid = pid * 10 + uint64_t(c - '0');
  }
  for (char c : rest.substr(dash + 1))
    if (c < '0' || c > '9') return std::nullopt;
  return static_cast<pid_t>(pid);
}

// A temporary file this old was left by a killed write even when its pid has come round again.
constexpr int64_t kStaleTempSeconds = 3600;

// Removes the temporary files earlier writes left in the folder `dir`: those whose writer is no
// longer running, and any older than an hour. A write in progress (its writer alive, its file fresh)
// is left alone.
void remove_stale_temp_files(int dir) {
  const int64_t now = static_cast<int64_t>(unix_now());
  for (const std::string& name : folder_names(dir)) {
    auto pid = temp_name_pid(name);
    if (!pid) continue;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool writer_gone = *pid <= 0 || (::kill(*pid, 0) != 0 && errno == ESRCH);
    const bool old = now - static_cast<int64_t>(st.st_mtim.tv_sec) > kStaleTempSeconds;
    if (writer_gone || old) ::unlinkat(dir, name.c_str(), 0);
  }
}

// The process's file mode creation mask, read without changing it (umask() sets it, which another
// thread creating a file at that moment would see).
mode_t process_umask() {
  static const mode_t mask = [] {
    ReadOutcome r = read_whole_file("/proc/self/status", 1 << 16);
    if (r.text) {
      const size_t at = r.text->find("\nUmask:");
      if (at != std::string::npos) {
        const unsigned long v = std::strtoul(r.text->c_str() + at + 7, nullptr, 8);
        return static_cast<mode_t>(v & 0777);
      }
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

}  // namespace

mode_t new_file_mode() { return 0666 & ~process_umask(); }

Status DownloadFile::write(std::string_view piece) {
  if (!file_) {
    auto made = NewFile::create_beside(path_);
    if (!made) {
      error_ = made.error();
      return err(error_);
    }
    file_.emplace(std::move(*made));
  }
  if (Status s = file_->write(piece); !s) {
    error_ = s.error();
    return s;
  }
  return ok();
}

Status DownloadFile::commit() {
  if (!file_) {
    if (Status s = write({}); !s) return s;
  }
  Status s = file_->commit(file_->kept_bits(), true, false);
  file_.reset();
  return s;
}

bool is_atomic_write_temp_name(std::string_view name) { return temp_name_pid(name).has_value(); }

std::optional<std::pair<std::string, pid_t>> atomic_write_temp_parts(std::string_view name) {
  const auto pid = temp_name_pid(name);
  if (!pid) return std::nullopt;
  return std::make_pair(std::string(name.substr(1, name.rfind(".tmp-") - 1)), *pid);
}

std::optional<std::string> atomic_write_temp_at(int dir, std::string_view temp) {
  auto parts = atomic_write_temp_parts(temp);
  if (!parts) return std::nullopt;
  struct stat st {};
  if (::fstatat(dir, std::string(temp).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return std::move(parts->first);
}

Result<NewFile> NewFile::create_at(int dir, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return err(os_error_text(EINVAL));
  // A descriptor of its own: the caller's may go, and its listing position is not ours to move.
  UniqueFd own(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return err(os_error_text(errno));
  remove_stale_temp_files(own.get());
  // A name that is taken was left by a killed process that had our pid (pids come round again, and
  // repeat from start to start in a container), or was put there by someone else: the next number
  // is tried.
  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temp = "." + std::string(name) + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(temp_counter.fetch_add(1));
    fd.reset(create_new_file_at(own.get(), temp.c_str(), 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return err(os_error_text(errno));
  return NewFile(std::move(own), std::move(fd), std::string(name), std::move(temp));
}

Result<NewFile> NewFile::create_beside(const fs::path& target) {
  const fs::path folder = target.parent_path();
  auto dir = open_folder(folder.empty() ? fs::path(".") : folder);
  if (!dir) return std::move(dir).take_error();
  return create_at(dir->get(), target.filename().string());
}

NewFile::NewFile(NewFile&& o) noexcept
    : dir_(std::move(o.dir_)), fd_(std::move(o.fd_)), name_(std::move(o.name_)), temp_(std::move(o.temp_)) {
  o.temp_.clear();
}

NewFile::~NewFile() { abandon(); }

void NewFile::abandon() {
  fd_.reset();
  if (!temp_.empty() && dir_) ::unlinkat(dir_.get(), temp_.c_str(), 0);
  temp_.clear();
}

mode_t NewFile::kept_bits() const {
  struct stat st {};
  if (::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    return st.st_mode & 07777;
  return new_file_mode();
}

Status NewFile::write(std::string_view bytes) {
  if (!fd_ || !write_all(fd_.get(), bytes)) return err(os_error_text(fd_ ? errno : EBADF));
  return ok();
}

Status NewFile::commit(mode_t bits, bool replace, bool flush) {
  auto fail = [this](int code) -> Status {
    abandon();
    return err(os_error_text(code));
  };
  if (!fd_) return fail(EBADF);
  if (flush && ::fsync(fd_.get()) != 0) return fail(errno);
  if (bits != 0600 && ::fchmod(fd_.get(), bits) != 0) return fail(errno);
  if (::close(fd_.release()) != 0) return fail(errno);
  const int rc = replace ? ::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str())
                         : ::renameat2(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str(), RENAME_NOREPLACE);
  if (rc != 0) return fail(errno);
  temp_.clear();
  if (flush) ::fsync(dir_.get());
  return ok();
}

namespace {

Status write_new_file(Result<NewFile> file, std::string_view content, FileMode mode) {
  if (!file) return std::move(file).take_error();
  // Private while it is written, then given its final bits just before the rename: a new file the
  // usual 0666 less the umask, a replaced one its old bits, a private one 0600.
  const mode_t bits = mode == FileMode::Keep ? file->kept_bits() : 0600;
  if (Status s = file->write(content); !s) return s;
  return file->commit(bits);
}

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view content, FileMode mode) {
  return write_new_file(NewFile::create_beside(path), content, mode);
}

Status write_file_atomically_at(int dir, std::string_view name, std::string_view content, FileMode mode) {
  return write_new_file(NewFile::create_at(dir, name), content, mode);
}

namespace {

// The descriptor `fd` (just opened, non-blocking) when it is a regular file, made blocking; else
// closed, and -1 with errno as open_regular_file says.
int keep_if_regular(int fd, bool& not_regular) {
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    not_regular = !S_ISDIR(st.st_mode);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // Reads of a regular file never block on O_NONBLOCK; cleared all the same, for plain reads.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int open_regular_file(const fs::path& path, bool& not_regular) {
  not_regular = false;
  // O_NONBLOCK: opening a named pipe for reading waits for a writer otherwise.
  return keep_if_regular(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY), not_regular);
}

int open_regular_file_beneath(int dir, std::string_view relative, bool& not_regular) {
  not_regular = false;
  return keep_if_regular(open_beneath(dir, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY), not_regular);
}

std::string not_regular_file_text(const fs::path& path) {
  return path.filename().string() + " is not a regular file (a pipe, device or socket is never read)";
}

std::string ReadOutcome::error_text() const {
  switch (refused) {
    case Refused::NotRegular: return "not a regular file (a pipe, device or socket is never read)";
    case Refused::TooLarge: return "the file is larger than " + std::to_string(limit >> 20) + " MB";
    case Refused::No: break;
  }
  return os_error_text(error);
}

ReadOutcome read_whole_fd(int fd, uint64_t limit) {
  auto too_large = [&] {
    ReadOutcome r{std::nullopt, EFBIG};
    r.refused = ReadOutcome::Refused::TooLarge;
    r.limit = limit;
    return r;
  };
  struct stat st {};
  if (::fstat(fd, &st) == 0 && uint64_t(st.st_size) > limit) return too_large();
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {std::nullopt, errno};
    }
    if (n == 0) break;
    // A file that grows while it is read (or one of /proc, whose size reads 0) is bounded too.
    if (out.size() + uint64_t(n) > limit) return too_large();
    out.append(buf, static_cast<size_t>(n));
  }
  return {std::move(out), 0};
}

ReadOutcome read_whole_file(const fs::path& path, uint64_t limit) {
  bool not_regular = false;
  Fd fd(open_regular_file(path, not_regular));
  if (fd.fd < 0) {
    ReadOutcome r{std::nullopt, errno};
    if (not_regular) r.refused = ReadOutcome::Refused::NotRegular;
    return r;
  }
  return read_whole_fd(fd.fd, limit);
}

std::optional<fs::path> move_unreadable_aside(const fs::path& path, std::string_view why) {
  auto moved = move_unreadable_aside_at(AT_FDCWD, path.string(), path, why);
  if (!moved) return std::nullopt;
  return fs::path(*moved);
}

std::optional<std::string> move_unreadable_aside_at(int dir, const std::string& name, const fs::path& shown,
                                                    std::string_view why) {
  const std::string suffix = ".unreadable-" + std::to_string(unix_now());
  const std::string failed = "kettleway: " + shown.string() + " could not be read (" + std::string(why) + ")";
  for (int n = 1; n < 1000; ++n) {
    const std::string tail = n == 1 ? suffix : suffix + "-" + std::to_string(n);
    const std::string target = name + tail;
    if (::renameat2(dir, name.c_str(), dir, target.c_str(), RENAME_NOREPLACE) == 0) {
      log_line(failed + "; moved it aside to " + shown.string() + tail);
      return target;
    }
    if (errno == EEXIST) continue;
    log_line(failed + " nor moved aside: " + os_error_text(errno));
    return std::nullopt;
  }
  log_line(failed + " nor moved aside");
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
