#include "lib/archive_marks.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

#include "lib/beneath.h"
#include "lib/zip_reader.h"

namespace kw {

std::string archive_mark(std::string_view server_id) {
  return std::string(kArchiveMarkPrefix) + std::string(server_id);
}

std::optional<std::string> marked_id(std::string_view comment) {
  if (!comment.starts_with(kArchiveMarkPrefix) || comment.size() == kArchiveMarkPrefix.size()) return std::nullopt;
  return std::string(comment.substr(kArchiveMarkPrefix.size()));
}

bool is_own_archive_name(std::string_view name, std::string_view kind) {
  // "{kind}-{unix}.zip" or "{kind}-{unix}-{n}.zip": numbers as the program writes them.
  auto number = [](std::string_view digits) {
    return !digits.empty() && digits.size() <= 20 && digits[0] != '0' &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!name.starts_with(kind) || name.substr(kind.size(), 1) != "-" || !name.ends_with(".zip")) return false;
  const std::string_view middle = name.substr(kind.size() + 1, name.size() - kind.size() - 5);
  const size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return number(middle);
  const std::string_view n = middle.substr(dash + 1);
  return number(middle.substr(0, dash)) && number(n) && n != "1";
}

namespace {

// One version of one file: a file written again, renamed over, or replaced by another that got
// the same inode differs in its size or its times of change (which no one can set back).
struct Version {
  off_t size;
  int64_t ctime_sec, ctime_nsec, mtime_sec, mtime_nsec;
  bool operator==(const Version&) const = default;
};

struct Cached {
  Version version;
  std::optional<std::string> comment;
};

struct CommentCache {
  std::mutex mu;
  std::map<std::pair<dev_t, ino_t>, Cached> files;
  std::atomic<uint64_t> reads{0};
};

CommentCache& cache() {
  static CommentCache c;
  return c;
}

// How long ago a file must have changed for what was read of it to be kept: well past the
// granularity of the times the file system records.
constexpr int64_t kSettledMillis = 100;

Version version_of(const struct stat& st) {
  return {st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

}  // namespace

std::optional<std::string> archive_comment(int fd, const struct stat& st) {
  CommentCache& c = cache();
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  const Version version = version_of(st);
  {
    std::lock_guard lock(c.mu);
    if (auto it = c.files.find(key); it != c.files.end() && it->second.version == version) return it->second.comment;
  }
  ++c.reads;
  std::optional<std::string> comment = read_zip_comment(fd);
  // Kept only when the file is still the version looked at: one written meanwhile is read again.
  struct stat after {};
  if (::fstat(fd, &after) != 0 || !(version_of(after) == version)) return comment;
  if (comment && comment->size() > kLongestCachedComment) return comment;
  // A file changed within the clock's granularity of now may change again with the same times:
  // kept only once its last change lies safely in the past.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t changed_ms = int64_t(st.st_ctim.tv_sec) * 1000 + st.st_ctim.tv_nsec / 1000000;
  if (changed_ms > int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000 - kSettledMillis) return comment;
  std::lock_guard lock(c.mu);
  if (c.files.size() >= kCachedComments && !c.files.count(key)) c.files.erase(c.files.begin());
  c.files[key] = Cached{version, comment};
  return comment;
}

uint64_t archive_comment_reads() { return cache().reads.load(); }

void collect_marked_ids(const std::filesystem::path& dir, std::set<std::string>& ids) {
  auto folder = open_folder(dir);
  if (!folder) return;
  for (const std::string& name : folder_names(folder->get())) {
    if (!is_own_archive_name(name, "backup") && !is_own_archive_name(name, "snapshot")) continue;
    UniqueFd fd(::openat(folder->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (auto comment = archive_comment(fd.get(), st))
      if (auto id = marked_id(*comment)) ids.insert(std::move(*id));
  }
}

}  // namespace kw
