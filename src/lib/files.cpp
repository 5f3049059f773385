#include "lib/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "lib/hex.h"
#include "lib/log.h"

namespace kw {

namespace fs = std::filesystem;

using write_records::begin_record;
using write_records::birth_time;
using write_records::end_record;
using write_records::kHiddenPrefix;
using write_records::random_tag;
using write_records::state_line;
using write_records::step;
using write_records::write_all;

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

}  // namespace

namespace {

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

Result<NewFile> NewFile::create_at(int dir, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return err(os_error_text(EINVAL));
  // A descriptor of its own: the caller's may go, and its listing position is not ours to move.
  UniqueFd own(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return err(os_error_text(errno));
  NewFile f(std::move(own), UniqueFd(), std::string(name));
  const int unnamed = open_unnamed_file(f.dir_.get(), 0600);
  if (unnamed >= 0) {
    f.fd_.reset(unnamed);
    f.unnamed_ = true;
    step("made");
    return f;
  }
  // Made under a hidden name instead where there are no unnamed files.
  if (errno != EOPNOTSUPP) return err(os_error_text(errno));
  // A random part: a file already at the name (someone else's) is never taken for ours; another
  // is drawn.
  int error = EEXIST;
  for (int attempt = 0; attempt < 8 && !f.fd_ && error == EEXIST; ++attempt) {
    const std::string tag = random_tag();
    if (tag.empty()) return err("OS RNG unavailable");
    const std::string temp = std::string(kHiddenPrefix) + tag;
    f.record_ = begin_record(f.dir_.get(), temp, {}, f.record_fd_, f.record_at_);
    const int made = create_new_file_at(f.dir_.get(), temp.c_str(), 0600);
    error = errno;
    f.fd_.reset(made);
    if (f.fd_) f.temp_ = temp;
    else end_record(f.record_, f.record_fd_);
  }
  if (!f.fd_) return err(os_error_text(error));
  struct stat st {};
  if (::fstat(f.fd_.get(), &st) != 0) {
    error = errno;
    (void)::unlinkat(f.dir_.get(), f.temp_.c_str(), 0);  // made just now by this very call
    f.temp_.clear();
    return err(os_error_text(error));
  }
  f.dev_ = st.st_dev;
  f.ino_ = st.st_ino;
  f.born_ = birth_time(f.fd_.get());
  f.record_state(&st);
  step("made");
  return f;
}

Result<NewFile> NewFile::create_beside(const fs::path& target) {
  const fs::path folder = target.parent_path();
  auto dir = open_folder(folder.empty() ? fs::path(".") : folder);
  if (!dir) return std::move(dir).take_error();
  return create_at(dir->get(), target.filename().string());
}

NewFile::NewFile(NewFile&& o) noexcept
    : dir_(std::move(o.dir_)),
      fd_(std::move(o.fd_)),
      name_(std::move(o.name_)),
      unnamed_(o.unnamed_),
      temp_(std::exchange(o.temp_, std::string())),
      record_(std::exchange(o.record_, std::string())),
      record_fd_(std::move(o.record_fd_)),
      record_at_(o.record_at_),
      dev_(o.dev_),
      ino_(o.ino_),
      born_(o.born_),
      size_(o.size_) {}

NewFile::~NewFile() { abandon(); }

void NewFile::abandon() {
  fd_.reset();  // an unnamed file goes with its last descriptor
  drop_hidden_name();
}

void NewFile::drop_hidden_name() {
  struct stat st {};
  if (!temp_.empty() && dir_ && ::fstatat(dir_.get(), temp_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == dev_ && st.st_ino == ino_)
    (void)::unlinkat(dir_.get(), temp_.c_str(), 0);
  temp_.clear();
  end_record(record_, record_fd_);
}

void NewFile::record_state(const struct stat* st, uint64_t up_to) {
  if (!record_fd_) return;
  struct stat id {};
  id.st_dev = dev_;
  id.st_ino = ino_;
  const std::string line = st ? state_line(*st, true, uint64_t(st->st_size), uint64_t(st->st_size), born_)
                              : state_line(id, false, size_, std::max(size_, up_to), born_);
  (void)::pwrite(record_fd_.get(), line.data(), line.size(), record_at_);
}

int NewFile::link_as(const std::string& at) { return link_unnamed_file(fd_.get(), dir_.get(), at.c_str()); }

mode_t NewFile::kept_bits() const {
  struct stat st {};
  if (::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    return st.st_mode & 07777;
  return new_file_mode();
}

void NewFile::will_write(uint64_t bytes) {
  // Under its hidden name the file changes in ways the record must allow for; the change time
  // of each piece is not looked up (on a network share that would wait for the piece to reach the
  // server), so a write under way is known by its sizes alone.
  record_state(nullptr, size_ + bytes);
  size_ += bytes;
}

Status NewFile::write(std::string_view bytes) {
  if (!fd_) return err(os_error_text(EBADF));
  will_write(bytes.size());
  if (!write_all(fd_.get(), bytes)) return err(os_error_text(errno));
  return ok();
}

Status NewFile::commit(mode_t bits, bool replace, bool flush, bool flush_folder) {
  auto fail = [this](int code) -> Status {
    abandon();
    return err(os_error_text(code));
  };
  if (!fd_) return fail(EBADF);
  struct stat st {};
  if (bits != 0600) {
    if (!unnamed_) record_state(nullptr, size_);  // a change of the bits changes the file's change time
    if (::fchmod(fd_.get(), bits) != 0) return fail(errno);
  }
  // As the file is left under its hidden name while the disk catches up and it takes the name.
  if (!unnamed_ && ::fstat(fd_.get(), &st) == 0) record_state(&st);
  if (flush) {
    if (const int e = flush_to_disk(fd_.get())) return fail(e);
  }
  if (unnamed_) {
    // Straight at the name while it is free; `replace` false wants nothing else.
    int e = link_as(name_);
    if (e == EEXIST && replace) {
      // A hidden name first, recorded with the file's identity before it exists, then renamed over
      // the name in one step. The link changes the file's change time: recorded by its size until
      // it is made, then as it is.
      if (::fstat(fd_.get(), &st) != 0) return fail(errno);
      dev_ = st.st_dev;
      ino_ = st.st_ino;
      size_ = uint64_t(st.st_size);
      born_ = birth_time(fd_.get());
      for (int attempt = 0; attempt < 8 && e == EEXIST; ++attempt) {
        const std::string tag = random_tag();
        if (tag.empty()) return fail(EIO);
        const std::string temp = std::string(kHiddenPrefix) + tag;
        record_ = begin_record(dir_.get(), temp, state_line(st, false, size_, size_, born_), record_fd_, record_at_);
        e = link_as(temp);
        if (e == 0) temp_ = temp;
        else end_record(record_, record_fd_);
      }
      if (e != 0) return fail(e);
      if (::fstat(fd_.get(), &st) == 0) record_state(&st);
      step("hidden");
      if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) return fail(errno);
      temp_.clear();
      end_record(record_, record_fd_);
    } else if (e != 0) {
      return fail(e);
    }
    fd_.reset();
  } else {
    if (::close(fd_.release()) != 0) return fail(errno);
    const int rc = replace ? ::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str())
                           : rename_no_replace(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str());
    if (rc != 0) return fail(errno);
    temp_.clear();
    end_record(record_, record_fd_);
  }
  if (flush && flush_folder) ::fsync(dir_.get());
  return ok();
}

namespace {

Status write_new_file(Result<NewFile> file, std::string_view content, FileMode mode, Flush flush = Flush::All) {
  if (!file) return std::move(file).take_error();
  // Private while it is written, then given its final bits just before the rename: a new file the
  // usual 0666 less the umask, a replaced one its old bits, a private one 0600.
  const mode_t bits = mode == FileMode::Keep ? file->kept_bits() : 0600;
  if (Status s = file->write(content); !s) return s;
  return file->commit(bits, true, flush != Flush::None, flush == Flush::All);
}

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view content, FileMode mode) {
  return write_new_file(NewFile::create_beside(path), content, mode);
}

Status write_file_atomically_at(int dir, std::string_view name, std::string_view content, FileMode mode, Flush flush) {
  return write_new_file(NewFile::create_at(dir, name), content, mode, flush);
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
    if (rename_no_replace(dir, name.c_str(), dir, target.c_str()) == 0) {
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
