#include "lib/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/utf8.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

// Hands complete lines to `emit`, dropping a "\r" before "\n", skipping overlong and non-UTF-8 lines.
class LineSplitter {
 public:
  explicit LineSplitter(const std::function<void(std::string_view)>& emit) : emit_(emit) {}

  void feed(std::string_view block) {
    while (!block.empty()) {
      const auto nl = block.find('\n');
      const std::string_view part = block.substr(0, nl);
      if (!overlong_) {
        if (pending_.size() + part.size() > kMaxHistoryLineBytes + 1) {  // +1: a "\r" may still go
          overlong_ = true;
          pending_.clear();
        } else {
          pending_.append(part);
        }
      }
      if (nl == std::string_view::npos) return;
      end_line();
      block.remove_prefix(nl + 1);
    }
  }
  void finish() {
    if (overlong_ || !pending_.empty()) end_line();
  }

 private:
  void end_line() {
    if (!overlong_) {
      std::string_view l = pending_;
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (l.size() <= kMaxHistoryLineBytes && is_valid_utf8(l)) emit_(l);
    }
    pending_.clear();
    overlong_ = false;
  }

  const std::function<void(std::string_view)>& emit_;
  std::string pending_;
  bool overlong_ = false;
};

bool write_all_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string lock_key(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec) p = fs::absolute(path, ec).lexically_normal();
  return p.string();
}

// Opens a history file for reading at `name` in the folder `dir` without following a link (one
// planted in its place is not the program's file) and without blocking on a pipe: the descriptor,
// Missing when there is none, Failed when it cannot be opened or is no regular file.
HistoryRead open_history_file(int dir, const char* name, UniqueFd& out, struct stat& st) {
  out.reset(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!out) return errno == ENOENT ? HistoryRead::Missing : HistoryRead::Failed;
  if (::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode)) return HistoryRead::Failed;
  const int flags = ::fcntl(out.get(), F_GETFL);
  if (flags >= 0) ::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK);
  return HistoryRead::Read;
}

HistoryRead read_history_lines(int fd, const std::function<void(std::string_view)>& line) {
  LineSplitter splitter(line);
  std::unique_ptr<char[]> buf(new char[kBlockBytes]);
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), kBlockBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return HistoryRead::Failed;
    }
    if (n == 0) break;
    splitter.feed(std::string_view(buf.get(), static_cast<std::size_t>(n)));
  }
  splitter.finish();
  return HistoryRead::Read;
}

}  // namespace

HistoryRead for_each_history_line(const fs::path& path, const std::function<void(std::string_view)>& line) {
  UniqueFd fd;
  struct stat st {};
  const HistoryRead opened = open_history_file(AT_FDCWD, path.c_str(), fd, st);
  if (opened != HistoryRead::Read) return opened;
  return read_history_lines(fd.get(), line);
}

std::unique_lock<std::mutex> lock_history_file(const fs::path& path) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> table;
  std::mutex* m = nullptr;
  {
    std::lock_guard guard(table_mutex);
    auto& slot = table[lock_key(path)];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  return std::unique_lock<std::mutex>(*m);
}

bool rewrite_history_file(const fs::path& path, const std::function<std::optional<std::string>(std::string_view)>& keep,
                          std::string_view last) {
  auto lock = lock_history_file(path);

  // The new file and the present one are both reached through one descriptor of the folder.
  auto out = NewFile::create_beside(path);
  if (!out) return false;
  bool ok = true;
  std::string buffer;
  auto put = [&](std::string_view text) {
    if (!ok) return;
    buffer.append(text);
    buffer.push_back('\n');
    if (buffer.size() >= kBlockBytes) {
      ok = write_all_fd(out->fd(), buffer);
      buffer.clear();
    }
  };
  UniqueFd present;
  struct stat st {};
  HistoryRead read = open_history_file(out->dir(), out->name().c_str(), present, st);
  if (read == HistoryRead::Read)
    read = read_history_lines(present.get(), [&](std::string_view line) {
      if (auto text = keep(line)) put(*text);
    });
  if (read == HistoryRead::Failed) return false;
  put(last);
  if (ok && !buffer.empty()) ok = write_all_fd(out->fd(), buffer);
  if (!ok) return false;
  return out->commit(read == HistoryRead::Read ? st.st_mode & 07777 : 0644).ok();
}

}  // namespace kw
