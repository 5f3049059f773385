#include "lib/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/files.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// A field of mountinfo with its octal escapes ("\040" for a space, "\134" for a backslash) decoded.
std::string unescaped(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto octal = [](char c) { return c >= '0' && c <= '7'; };
      if (octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
        out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Whether `inner` lies strictly inside `outer` (both absolute and normal), component by component.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) continue;  // the trailing separator of "/a/"
    if (i == inner.end() || *i != *o) return false;
    ++i;
  }
  for (; i != inner.end(); ++i)
    if (!i->empty()) return true;
  return false;
}

}  // namespace

std::vector<fs::path> mounts_inside(std::string_view mountinfo, const fs::path& folder) {
  std::vector<fs::path> out;
  size_t start = 0;
  while (start < mountinfo.size()) {
    size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::string_view line = mountinfo.substr(start, end - start);
    start = end + 1;
    // "36 35 98:0 /root-in-its-fs /mount/point options ... - type source options": the fifth field.
    size_t at = 0;
    std::string_view field;
    for (int k = 0; k < 5 && at <= line.size(); ++k) {
      const size_t space = line.find(' ', at);
      field = line.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
      at = space == std::string_view::npos ? line.size() + 1 : space + 1;
    }
    if (field.empty() || field.front() != '/') continue;
    fs::path point = fs::path(unescaped(field)).lexically_normal();
    if (strictly_inside(point, folder)) out.push_back(std::move(point));
  }
  return out;
}

std::vector<fs::path> mounts_inside(int dir) {
  // The folder's path as this process's namespace names it: what the mount table's points are
  // written against.
  std::string target(4096, '\0');
  const std::string link = "/proc/self/fd/" + std::to_string(dir);
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size() || target.front() != '/') return {};
  target.resize(static_cast<size_t>(n));
  if (target.ends_with(" (deleted)")) return {};
  UniqueFd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!table) return {};
  // The table is made as it is read: read it whole, with no size claimed beforehand.
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(table.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, static_cast<size_t>(got));
  }
  return mounts_inside(text, fs::path(target).lexically_normal());
}

std::optional<uint64_t> mount_of(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) return sx.stx_mnt_id;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // Told apart from mount ids by the top bit: a device never compares equal to an id.
  return uint64_t(st.st_dev) | (uint64_t(1) << 63);
}

}  // namespace kw
