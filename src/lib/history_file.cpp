#include "lib/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>

#include "lib/files.h"
#include "lib/utf8.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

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

}  // namespace

HistoryRead for_each_history_line(const fs::path& path, const std::function<void(std::string_view)>& line) {
  bool not_regular = false;
  int fd = open_regular_file(path, not_regular);
  if (fd < 0) return errno == ENOENT && !not_regular ? HistoryRead::Missing : HistoryRead::Failed;
  FdCloser closer{fd};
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

  static std::atomic<unsigned> counter{0};
  fs::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  // Private until it is whole: a copy left by a killed rewrite shows nobody its lines.
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return false;
  FdCloser closer{out};
  bool ok = true;
  auto fail = [&] {
    ::unlink(temp.c_str());
    return false;
  };

  std::string buffer;
  auto put = [&](std::string_view text) {
    if (!ok) return;
    buffer.append(text);
    buffer.push_back('\n');
    if (buffer.size() >= kBlockBytes) {
      ok = write_all_fd(out, buffer);
      buffer.clear();
    }
  };
  const HistoryRead read = for_each_history_line(path, [&](std::string_view line) {
    if (auto text = keep(line)) put(*text);
  });
  if (read == HistoryRead::Failed) return fail();
  put(last);
  if (ok && !buffer.empty()) ok = write_all_fd(out, buffer);
  if (!ok) return fail();

  struct stat st {};
  if (read == HistoryRead::Read && ::stat(path.c_str(), &st) == 0) ::fchmod(out, st.st_mode & 07777);
  else ::fchmod(out, 0644);
  if (::fsync(out) != 0) return fail();
  closer.fd = -1;
  if (::close(out) != 0) return fail();
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail();
  return true;
}

}  // namespace kw
