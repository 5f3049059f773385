#include "lib/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/line_reader.h"
#include "lib/utf8.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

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

// The lines of the file in order, but those longer than kMaxHistoryLineBytes (a "\r" before the
// line feed aside) and those that are not UTF-8.
HistoryRead read_history_lines(int fd, const std::function<void(std::string_view)>& line) {
  LineReader reader(fd, 0, kMaxHistoryLineBytes + 1, kBlockBytes);
  for (LineReader::Line l; reader.next(l);) {
    std::string_view text = l.text;
    if (l.cut) continue;
    if (!l.ended && text.ends_with('\r')) text.remove_suffix(1);
    if (text.size() <= kMaxHistoryLineBytes && is_valid_utf8(text)) line(text);
  }
  return reader.error() ? HistoryRead::Failed : HistoryRead::Read;
}

}  // namespace

HistoryRead for_each_history_line(const fs::path& path, const std::function<void(std::string_view)>& line) {
  UniqueFd fd;
  struct stat st {};
  const HistoryRead opened = open_history_file(AT_FDCWD, path.c_str(), fd, st);
  if (opened != HistoryRead::Read) return opened;
  return read_history_lines(fd.get(), line);
}

Status rewrite_history_file(const fs::path& path,
                            const std::function<std::optional<std::string>(std::string_view)>& keep,
                            std::string_view last) {
  // The server folder's lock: another program on the same folder rewrites the file too.
  auto lock = lock_server_folder(path.parent_path().string());
  if (!lock) return std::move(lock).take_error();

  // The new file and the present one are both reached through one descriptor of the folder.
  auto out = NewFile::create_beside(path);
  if (!out) return std::move(out).take_error();
  int write_error = 0;
  std::string buffer;
  auto put = [&](std::string_view text) {
    if (write_error) return;
    buffer.append(text);
    buffer.push_back('\n');
    if (buffer.size() >= kBlockBytes) {
      out->will_write(buffer.size());
      if (!write_all_fd(out->fd(), buffer)) write_error = errno ? errno : EIO;
      buffer.clear();
    }
  };
  UniqueFd present;
  struct stat st {};
  errno = 0;
  HistoryRead read = open_history_file(out->dir(), out->name().c_str(), present, st);
  if (read == HistoryRead::Failed) return err(errno ? os_error_text(errno) : not_regular_file_text(path.filename()));
  if (read == HistoryRead::Read) {
    read = read_history_lines(present.get(), [&](std::string_view line) {
      if (auto text = keep(line)) put(*text);
    });
    if (read == HistoryRead::Failed) return err("Could not read " + path.filename().string());
  }
  put(last);
  if (!write_error && !buffer.empty()) {
    out->will_write(buffer.size());
    if (!write_all_fd(out->fd(), buffer)) write_error = errno ? errno : EIO;
  }
  if (write_error) return err(os_error_text(write_error));
  return out->commit(read == HistoryRead::Read ? st.st_mode & 07777 : 0644);
}

}  // namespace kw
